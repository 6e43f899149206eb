// tile_grid.cpp - see tile_grid.h.
#include "station-window/tile_grid.h"

#include <algorithm>

#include "station-window/position_tile.h"

namespace drovik::stationwindow {

namespace {
constexpr int kSpacing = 8;
// A tile reads best about this much wider than high.
constexpr double kTileAspect = 1.8;
// Below this width a tile's lines would be mostly ellipses.
constexpr int kMinTileWidth = 150;
}  // namespace

int ChooseColumns(int nTiles, QSize area, QSize minTile, int spacing) {
    if (nTiles <= 1) return 1;
    int nBest = 0;
    double dBestSide = -1;
    int nBestEmpty = 0;
    int nWidest = 1;  // the most columns that still fit across
    for (int nColumns = 1; nColumns <= nTiles; ++nColumns) {
        const int nRows = (nTiles + nColumns - 1) / nColumns;
        const int nWidth = (area.width() - (nColumns - 1) * spacing) / nColumns;
        const int nHeight = (area.height() - (nRows - 1) * spacing) / nRows;
        if (nWidth < minTile.width()) break;
        nWidest = nColumns;
        if (nHeight < minTile.height()) continue;
        // The tile's size at its usual proportions; fewer empty cells win a tie.
        const double dSide = std::min<double>(nWidth, nHeight * kTileAspect);
        const int nEmpty = nRows * nColumns - nTiles;
        if (dSide > dBestSide + 0.5 || (dSide > dBestSide - 0.5 && nEmpty < nBestEmpty)) {
            nBest = nColumns;
            dBestSide = dSide;
            nBestEmpty = nEmpty;
        }
    }
    // Nothing fits in the height: as few rows as the width allows.
    return nBest > 0 ? nBest : nWidest;
}

TileGrid::TileGrid(QWidget* parent) : QWidget(parent) {}

void TileGrid::SetTiles(const std::vector<PositionTile*>& tiles) {
    for (PositionTile* tile : m_Tiles) delete tile;
    m_Tiles = tiles;
    for (PositionTile* tile : m_Tiles) {
        tile->setParent(this);
        tile->show();
    }
    setMinimumSize(0, 0);
    updateGeometry();
    Place();
}

void TileGrid::SetColumns(std::optional<int> columns) {
    m_FixedColumns = columns;
    Place();
}

QSize TileGrid::MinTile() const {
    QSize size(kMinTileWidth, 0);
    for (const PositionTile* tile : m_Tiles) size = size.expandedTo(tile->minimumSizeHint());
    return size;
}

QSize TileGrid::minimumSizeHint() const { return MinTile(); }

QSize TileGrid::sizeHint() const { return MinTile() * 2; }

void TileGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Place();
}

void TileGrid::Place() {
    if (m_Tiles.empty()) return;
    const QSize minTile = MinTile();
    const int nTiles = static_cast<int>(m_Tiles.size());
    m_nColumns = ChooseColumns(nTiles, size(), minTile, kSpacing);
    // The fixture's rows, while they fit across.
    if (m_FixedColumns) {
        const int nFixed = std::clamp(*m_FixedColumns, 1, nTiles);
        if ((width() - (nFixed - 1) * kSpacing) / nFixed >= minTile.width()) m_nColumns = nFixed;
    }
    const int nRows = (nTiles + m_nColumns - 1) / m_nColumns;
    const int nWidth = std::max(minTile.width(), (width() - (m_nColumns - 1) * kSpacing) / m_nColumns);
    const int nHeight = std::max(minTile.height(), (height() - (nRows - 1) * kSpacing) / nRows);
    // The height the grid needs at this width, with as many columns as fit
    // across: more than the window has makes it scroll the grid. It depends
    // on the width alone, so setting it never changes the columns back.
    const int nAcross = m_FixedColumns && m_nColumns == std::clamp(*m_FixedColumns, 1, nTiles)
                            ? m_nColumns
                            : std::clamp((width() + kSpacing) / (minTile.width() + kSpacing), 1, nTiles);
    const int nMostRows = (nTiles + nAcross - 1) / nAcross;
    const int nNeeded = nMostRows * minTile.height() + (nMostRows - 1) * kSpacing;
    if (minimumHeight() != nNeeded) setMinimumHeight(nNeeded);
    for (int i = 0; i < nTiles; ++i) {
        const int nRow = i / m_nColumns;
        const int nColumn = i % m_nColumns;
        m_Tiles[static_cast<std::size_t>(i)]->setGeometry(nColumn * (nWidth + kSpacing),
                                                          nRow * (nHeight + kSpacing), nWidth, nHeight);
    }
}

}  // namespace drovik::stationwindow
