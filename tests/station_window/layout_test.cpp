// The window's fit at the sizes of a station's screen: 8 positions at
// 1366x768 and 16 at 1920x1080, with long labels and every adapter missing
// (the longest lines a tile shows), with and without unit ids (the scan's
// line on every tile): every tile whole and in view, no two
// overlapping, none below its minimum, and no label cut without an ellipsis
// and the whole text in its tooltip.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <iostream>

#include "station-window/elided_label.h"
#include "station-window/position_tile.h"
#include "station-window/tile_grid.h"
#include "tests/station_window/station_window_fixture.h"
#include "tests/support/test_image.h"
#include "tests/ui_support/ui_support.h"

namespace drovik::stationwindow::test {
namespace {

struct Fit {
    int nPositions;
    int nWidth;
    int nHeight;
    int nColumns;  // the station file's; 0: none given
    bool bShifts = false;  // the station file names its shifts: the counts have the shift's rows too
    bool bUnitIds = false;  // the station knows its modules by scanned ids: each tile has its scan line
};

class Layout : public StationWindowFixture, public ::testing::WithParamInterface<Fit> {};

// Every label's text as drawn fits its width; one that was cut says so with
// an ellipsis and carries the whole text in its tooltip.
void ExpectNoLabelCutSilently(QWidget* window) {
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window)) continue;
        SCOPED_TRACE(label->objectName().toStdString() + ": " + label->text().toStdString());
        const QFontMetrics metrics(label->font());
        const QStringList lines = label->text().split(u'\n');
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width() - 2 * label->margin())
                << line.toStdString();
        EXPECT_GE(label->contentsRect().height(),
                  metrics.height() + (lines.size() - 1) * metrics.lineSpacing())
            << "cut at the bottom";
        if (auto* elided = dynamic_cast<ElidedLabel*>(label); elided != nullptr && elided->Elided()) {
            EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
            EXPECT_TRUE(label->toolTip().contains(elided->FullText()));
        }
    }
}

TEST_P(Layout, EveryTileWholeInViewAndNoTextCutSilently) {
    const Fit fit = GetParam();
    std::vector<Position> positions;
    for (int n = 1; n <= fit.nPositions; ++n) {
        // Every other label is long; the devices are adapters not plugged in.
        const std::string label =
            (n % 2 == 0 ? "fixture-left-bank-upper-row-position-" : "A") + std::to_string(n);
        positions.push_back(
            {label, Folder() + "/pci-0000:00:14.0-usb-0:1." + std::to_string(n) + ":1.0-port0"});
    }
    StationWindow& window =
        OpenWindow(WriteStationFile("line2-station3",
                                    WriteFile("camera.pmx", drovik::test::PatternBytes(9000, 1)), positions, "",
                                    "\"records.sqlite\"",
                                    (fit.nColumns > 0 ? "columns = " + std::to_string(fit.nColumns) + "\n" : "") +
                                        (fit.bShifts ? "shifts = [\"06:00\", \"14:00\", \"22:00\"]\n" : "") +
                                        (fit.bUnitIds ? "unit_id = \"optional\"\n" : "")),
                   fit.nWidth, fit.nHeight);
    window.StartStation();
    ASSERT_TRUE(WaitFor([&] {
        for (int n = 0; n < fit.nPositions; ++n)
            if (PhaseOf(n) != QStringLiteral("adapter missing")) return false;
        return true;
    }));
    QTest::qWait(50);  // the layout settles after the last texts

    EXPECT_EQ(window.size(), QSize(fit.nWidth, fit.nHeight));
    const std::vector<PositionTile*>& tiles = window.Tiles();
    ASSERT_EQ(tiles.size(), static_cast<std::size_t>(fit.nPositions));
    const QRect view = window.GridArea()->viewport()->rect();
    EXPECT_FALSE(window.GridArea()->verticalScrollBar()->isVisible())
        << "every tile in view without scrolling";
    EXPECT_FALSE(window.Counters()->horizontalScrollBar()->isVisible()) << "the counts fit across";
    {
        QTableWidget* counters = window.Counters();
        const int nLast = counters->rowCount() - 1;
        EXPECT_LE(counters->rowViewportPosition(nLast) + counters->rowHeight(nLast), counters->viewport()->height())
            << "every row of the counts in view";
    }
    EXPECT_EQ(window.Counters()->rowCount(), fit.bShifts ? 8 : 4);
    if (fit.nColumns > 0) {
        EXPECT_EQ(window.Grid()->Columns(), fit.nColumns) << "the fixture's rows";
    }
    // What a glance from 2 m reads: the label's and the phase's cap heights.
    std::cout << fit.nPositions << " positions at " << fit.nWidth << "x" << fit.nHeight << ": label cap "
              << QFontMetrics(tiles[0]->Label()->font()).capHeight() << " px, phase cap "
              << QFontMetrics(tiles[0]->Phase()->font()).capHeight() << " px, tile " << tiles[0]->width() << "x"
              << tiles[0]->height() << "\n";
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(i);
        const QRect tile(tiles[i]->mapTo(window.GridArea()->viewport(), QPoint(0, 0)), tiles[i]->size());
        EXPECT_TRUE(view.contains(tile)) << "tile " << tile.x() << "," << tile.y() << " " << tile.width()
                                         << "x" << tile.height() << " outside the view";
        EXPECT_GE(tile.width(), tiles[i]->minimumSizeHint().width());
        EXPECT_GE(tile.height(), tiles[i]->minimumSizeHint().height());
        for (std::size_t j = i + 1; j < tiles.size(); ++j)
            EXPECT_FALSE(tiles[i]->geometry().intersects(tiles[j]->geometry()))
                << "tiles " << i << " and " << j;
        // The label reads from a step away.
        EXPECT_GE(tiles[i]->Label()->font().pointSizeF(), 1.5 * window.font().pointSizeF());
        // The scan's line shows only with unit ids, inside its tile; where it
        // shares the detail's line, one of the two shows.
        const bool bScanShown = tiles[i]->Scan()->isVisibleTo(tiles[i]);
        if (!fit.bUnitIds) {
            EXPECT_FALSE(bScanShown);
        }
        if (bScanShown) {
            EXPECT_TRUE(tiles[i]->rect().contains(tiles[i]->Scan()->geometry())) << "the scan's line in its tile";
        }
        EXPECT_TRUE(bScanShown || tiles[i]->Detail()->isVisibleTo(tiles[i]));
    }
    ExpectNoLabelCutSilently(&window);
    // The counts' columns are named by the labels: too long for a column,
    // a label ends in an ellipsis there and is whole in the column's tooltip.
    QHeaderView* header = window.Counters()->horizontalHeader();
    const QFontMetrics headerMetrics(header->font());
    for (int n = 0; n < fit.nPositions; ++n) {
        const QTableWidgetItem* item = window.Counters()->horizontalHeaderItem(n);
        ASSERT_NE(item, nullptr);
        const std::string& label = positions[static_cast<std::size_t>(n)].label;
        EXPECT_EQ(item->toolTip().toStdString(), label);
        EXPECT_LE(headerMetrics.horizontalAdvance(item->text()), header->sectionSize(n)) << label;
        EXPECT_TRUE(item->text().toStdString() == label || item->text().endsWith(QChar(0x2026))) << label;
    }
    uitest::SaveScreenshot(&window, QStringLiteral("station-window-%1-positions").arg(fit.nPositions));
    // The long labels and the missing adapters' reasons did not fit whole.
    EXPECT_TRUE(tiles[1]->Detail()->Elided() || tiles[1]->Label()->Elided())
        << tiles[1]->Detail()->FullText().toStdString();

    StopAndWait();
    ExpectNoLabelCutSilently(&window);
}

INSTANTIATE_TEST_SUITE_P(StationScreens, Layout, ::testing::Values(Fit{8, 1366, 768, 0}, Fit{16, 1920, 1080, 8}, Fit{8, 1920, 1080, 4},
                                                         Fit{16, 1366, 768, 8}, Fit{32, 1366, 768, 8},
                                                         Fit{32, 1920, 1080, 8}, Fit{32, 1366, 768, 8, true},
                                                         Fit{16, 1920, 1080, 8, true},
                                                         Fit{8, 1366, 768, 0, false, true},
                                                         Fit{16, 1920, 1080, 8, false, true},
                                                         Fit{8, 1920, 1080, 4, false, true},
                                                         Fit{16, 1366, 768, 8, false, true},
                                                         Fit{32, 1366, 768, 8, false, true},
                                                         Fit{32, 1920, 1080, 8, false, true},
                                                         Fit{32, 1366, 768, 8, true, true},
                                                         Fit{16, 1920, 1080, 8, true, true}),
                         [](const ::testing::TestParamInfo<Fit>& param) {
                             return std::to_string(param.param.nPositions) + "PositionsAt" +
                                    std::to_string(param.param.nWidth) + "x" +
                                    std::to_string(param.param.nHeight) + "In" +
                                    std::to_string(param.param.nColumns) + "Columns" +
                                    (param.param.bShifts ? "WithShifts" : "") +
                                    (param.param.bUnitIds ? "WithUnitIds" : "");
                         });

}  // namespace
}  // namespace drovik::stationwindow::test
