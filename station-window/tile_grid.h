// tile_grid.h - the tiles in a grid that follows the space it is given: as
// many columns as keep the tiles largest at a tile's usual proportions, no
// tile smaller than its minimum; or the fixture's rows, when the station file
// gives them. When even the best grid needs more height
// than there is, the grid asks for that height (the window scrolls it)
// rather than letting tiles overlap or cut their text.
//
// Thread rules: the window's thread. Nothing fails.
#pragma once

#include <QSize>
#include <QWidget>

#include <optional>
#include <vector>

namespace drovik::stationwindow {

class PositionTile;

// The number of columns for nTiles tiles in area, tiles at least minTile,
// spacing pixels apart. Pure.
int ChooseColumns(int nTiles, QSize area, QSize minTile, int spacing);

class TileGrid : public QWidget {
public:
    explicit TileGrid(QWidget* parent = nullptr);

    // Takes the tiles (they become children of the grid), in order.
    void SetTiles(const std::vector<PositionTile*>& tiles);
    // Tiles per row as in the fixture (the station file's columns); nullopt:
    // as the space suits.
    void SetColumns(std::optional<int> columns);
    int Columns() const { return m_nColumns; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize MinTile() const;
    void Place();

    std::vector<PositionTile*> m_Tiles;
    int m_nColumns = 1;
    std::optional<int> m_FixedColumns;
};

}  // namespace drovik::stationwindow
