// station_window.cpp - see station_window.h.
#include "station-window/station_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "station-window/elided_label.h"
#include "station-window/position_tile.h"
#include "station-window/release_dialog.h"
#include "station-window/scan_typing.h"
#include "station-window/tile_grid.h"
#include "station/image.h"
#include "station/text_format.h"

namespace drovik::stationwindow {

namespace {

// Builds the station's main window and keeps it in step with m_Controller, which holds the station
// and its run. Buttons, menus, tiles and scans lead to calls on the controller, and its signals
// lead back to the Refresh methods, which draw what it holds then. OnStationChanged builds tiles
// and columns anew; the other methods match tiles, columns and the controller's list by index. One
// timer holds back frequent updates, one moves the clocks while a module is flashed, and one waits
// for the next day or shift. Closing during a run first stops it.
constexpr const char* kProgramName = "Drovik Station";
constexpr const char* kLastStationKey = "stationFile";
// The clocks on the tiles move every half second.
constexpr int kClockMs = 500;
// The run's updates are drawn at most this often.
constexpr qint64 kRefreshMs = 250;
// The list below the tiles shows this many of the last units.
constexpr std::size_t kUnitsShown = 100;

// The rows of one block of counts, in the order of the names in NameCounterRows. kCounterRows is
// their number, 4, and also the offset of the shift's block: its failed row is 4 + 1 = 5.
enum CounterRow { kDoneRow, kFailedRow, kStoppedRow, kYieldRow, kCounterRows };

QString Text(const std::string& text) { return QString::fromStdString(text); }

// The core's messages are lines that begin in lower case, to follow
// "drovik-cli: "; a message box shows them as sentences.
QString Sentence(const std::string& text) {
    // An empty message stays empty: there is no first character to raise then.
    QString sentence = Text(text);
    if (!sentence.isEmpty()) sentence[0] = sentence[0].toUpper();
    return sentence;
}

QFont Scaled(QFont font, double dScale) {
    font.setPointSizeF(font.pointSizeF() * dScale);
    font.setBold(true);
    return font;
}

// "75 %", "66.7 %": to a tenth as `drovik-cli yield` rounds it (printf's
// rounding), a whole number without its ".0".
QString YieldText(const station::YieldCount& counts) {
    // Without units there is no yield to work out, so a dash stands there instead of 0 %.
    // Otherwise 2 done and 1 failed give "66.7 %", 3 done and 1 failed give "75.0" and so "75 %",
    // and 99.96 rounds to "100.0" and shows as "100 %".
    if (counts.Units() == 0) return QStringLiteral("\u2014");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", counts.Yield() * 100.0);
    QString number = QString::fromLatin1(text);
    if (number.endsWith(QStringLiteral(".0"))) number.chop(2);
    return number + QStringLiteral(" %");
}

// Writes one cell of the counts, making its item the first time; the table owns the item from then
// on. Later calls change the text only when it differs, so a refresh that brings the same numbers
// does not make the table draw again.
void SetCell(QTableWidget* table, int nRow, int nColumn, const QString& text) {
    QTableWidgetItem* item = table->item(nRow, nColumn);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        item->setTextAlignment(Qt::AlignCenter);
        // Enabled and nothing else: the cell can be neither selected nor edited.
        item->setFlags(Qt::ItemIsEnabled);
        table->setItem(nRow, nColumn, item);
    }
    if (item->text() != text) item->setText(text);
}

}  // namespace

// Makes the widgets, lays them out and connects the controller's signals. The widgets made without
// a parent get one when they are put into a layout, the scroll area or the status bar; the timers
// and the scan reader belong to the window from the start.
StationWindow::StationWindow(QWidget* parent)
    : QMainWindow(parent),
      m_pStationName(new ElidedLabel),
      m_pImageLine(new ElidedLabel),
      m_pRunState(new ElidedLabel),
      m_pStartButton(new QPushButton(tr("Start (F5)"))),
      m_pStopButton(new QPushButton(tr("Stop (Esc)"))),
      m_pImageButton(new QPushButton(tr("Choose image\u2026"))),
      m_pGridArea(new QScrollArea),
      m_pGrid(new TileGrid),
      m_pCounters(new QTableWidget(kCounterRows, 0)),
      m_pUnits(new QTreeWidget),
      m_pNote(new ElidedLabel),
      m_pForwarderLabel(new ElidedLabel),
      m_pScanTyping(new ScanTyping(this)),
      m_pClock(new QTimer(this)),
      m_pRefresh(new QTimer(this)),
      m_pPeriodChange(new QTimer(this)) {
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 8, 10, 6);
    layout->addWidget(BuildHeader());
    m_pGridArea->setWidget(m_pGrid);
    m_pGridArea->setWidgetResizable(true);
    m_pGridArea->setFrameShape(QFrame::NoFrame);
    m_pGridArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_pGridArea, 1);
    layout->addWidget(BuildTotals());
    setCentralWidget(central);
    statusBar()->addWidget(m_pNote, 1);
    statusBar()->addPermanentWidget(m_pForwarderLabel);
    m_pForwarderLabel->hide();
    BuildMenus();

    connect(&m_Controller, &StationController::stationChanged, this, &StationWindow::OnStationChanged);
    // The run's updates come many times a second; the window draws them at
    // most every kRefreshMs.
    m_pRefresh->setSingleShot(true);
    m_pPeriodChange->setSingleShot(true);
    // The day or the shift has changed. The list is drawn again too, since it holds today's units
    // only; RefreshCounters sets this timer for the next change.
    connect(m_pPeriodChange, &QTimer::timeout, this, [this] {
        RefreshCounters();
        RefreshUnits();
    });
    connect(m_pRefresh, &QTimer::timeout, this, &StationWindow::Refresh);
    // Draws at once when the last refresh is kRefreshMs or more ago, or when there was none.
    // Otherwise one timer waits out the rest: 100 ms after a refresh it is started for 150 ms, and
    // the updates that come meanwhile return at the first line, for Refresh will show them all
    // together.
    connect(&m_Controller, &StationController::updated, this, [this] {
        if (m_pRefresh->isActive()) return;
        const qint64 nSince = m_LastRefresh.isValid() ? m_LastRefresh.elapsed() : kRefreshMs;
        if (nSince >= kRefreshMs) {
            Refresh();
        } else {
            m_pRefresh->start(static_cast<int>(kRefreshMs - nSince));
        }
    });
    // Counts and list are redrawn here without the delay that `updated` has, because Refresh
    // leaves out the list of units.
    connect(&m_Controller, &StationController::unitEnded, this, [this](int nTile) {
        // A failure is heard as well as seen, unless the station file says not.
        if (m_Controller.Sound() && NeedsAcknowledging(m_Controller.Tiles()[static_cast<std::size_t>(nTile)]))
            QApplication::beep();
        RefreshCounters();
        RefreshUnits();
    });
    connect(&m_Controller, &StationController::noted, this,
            [this](const QString& text) { m_pNote->SetFullText(text); });
    connect(&m_Controller, &StationController::positionLocked, this, [this] {
        // A lock is heard as a failure is.
        if (m_Controller.Sound()) QApplication::beep();
    });
    // A tile number outside m_Tiles is ignored; a negative one becomes a very large size_t and
    // fails the same test.
    connect(&m_Controller, &StationController::scanConcerned, this, [this](int nTile) {
        // The operator's eyes and Enter go where the scan went.
        if (static_cast<std::size_t>(nTile) < m_Tiles.size())
            m_Tiles[static_cast<std::size_t>(nTile)]->setFocus();
    });
    connect(m_pScanTyping, &ScanTyping::scanned, this, &StationWindow::TakeScan);
    // An empty text means that nothing is kept, and leaves the note as it is.
    connect(m_pScanTyping, &ScanTyping::typing, this, [this](const QString& kept) {
        if (!kept.isEmpty()) m_pNote->SetFullText(tr("Scan: %1 (Enter takes it)").arg(kept));
    });
    // The label is hidden while the controller has no forwarder state; the return keeps the empty
    // optional from being read below.
    connect(&m_Controller, &StationController::forwarderChanged, this, [this] {
        const std::optional<station::ForwarderStateNotice>& line = m_Controller.Forwarder();
        m_pForwarderLabel->setVisible(line.has_value());
        if (!line) return;
        m_pForwarderLabel->SetFullText(tr("Line database: %1 records waiting (%2)")
                                      .arg(line->nWaiting)
                                      .arg(QString::fromUtf8(station::LinkName(line->link))));
    });
    connect(&m_Controller, &StationController::recordsFailed, this, [this](const QString& text) {
        m_pNote->SetFullText(text);
        // Not from inside the controller's signal: the box runs an event loop.
        QTimer::singleShot(0, this, [this, text] { QMessageBox::warning(this, tr("Records"), text); });
    });
    // The clock is stopped after Refresh, which may have started it. This is also where a close
    // asked for during the run is carried out: closeEvent set m_bCloseWhenEnded, and the second
    // close finds no run and is accepted.
    connect(&m_Controller, &StationController::runStateChanged, this, [this] {
        Refresh();
        if (!m_Controller.Running()) {
            m_pClock->stop();
            // Not from inside the controller's signal: the close may end the program.
            if (m_bCloseWhenEnded) QTimer::singleShot(0, this, &QWidget::close);
        }
    });
    m_pClock->setInterval(kClockMs);
    connect(m_pClock, &QTimer::timeout, this, [this] { RefreshTiles(); });
    // Called by hand once, so that the window shows its texts for no station, and its buttons
    // their state, before a first stationChanged arrives.
    OnStationChanged();
}

StationWindow::~StationWindow() = default;

// Lays out the station's name, the image line and the controls. The widget it returns has no
// parent yet; the constructor's layout takes it. The run state gets the width that the buttons
// leave.
QWidget* StationWindow::BuildHeader() {
    auto* header = new QWidget;
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(4);
    m_pStationName->setFont(Scaled(font(), 1.6));
    m_pStationName->setObjectName(QStringLiteral("stationName"));
    m_pImageLine->setObjectName(QStringLiteral("imageLine"));
    m_pRunState->setObjectName(QStringLiteral("runState"));
    layout->addWidget(m_pStationName);
    layout->addWidget(m_pImageLine);
    auto* controls = new QHBoxLayout;
    controls->addWidget(m_pStartButton);
    controls->addWidget(m_pStopButton);
    controls->addWidget(m_pImageButton);
    controls->addSpacing(12);
    controls->addWidget(m_pRunState, 1);
    layout->addLayout(controls);
    return header;
}

// Lays out the counts and the last units side by side, 3 parts to 2. FoldTotals decides with the
// same 3/5 whether the units have room, so the two must change together.
QWidget* StationWindow::BuildTotals() {
    auto* totals = new QWidget;
    auto* layout = new QHBoxLayout(totals);
    layout->setContentsMargins(0, 4, 0, 0);
    m_pCounters->setObjectName(QStringLiteral("counters"));
    m_pCounters->setAccessibleName(tr("Today's counts"));
    // Four rows until a station is open; OnStationChanged calls this again once it is known
    // whether there are shifts.
    NameCounterRows(false);
    m_pCounters->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the next control, never from cell to cell.
    m_pCounters->setTabKeyNavigation(false);
    m_pCounters->setSelectionMode(QAbstractItemView::NoSelection);
    m_pCounters->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_pCounters->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_pCounters->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_pCounters->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pCounters->setTextElideMode(Qt::ElideRight);
    // The header clips a label too long for its column in the middle, with
    // no sign of it: the window elides the labels itself.
    connect(m_pCounters->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { ElideColumnNames(); });
    m_pUnits->setObjectName(QStringLiteral("units"));
    m_pUnits->setAccessibleName(tr("Last units"));
    m_pUnits->setHeaderLabels({tr("Time"), tr("Position"), tr("Result"), tr("Duration")});
    m_pUnits->setRootIsDecorated(false);
    m_pUnits->setTabKeyNavigation(false);
    m_pUnits->setUniformRowHeights(true);
    m_pUnits->setSelectionMode(QAbstractItemView::NoSelection);
    m_pUnits->header()->setSectionResizeMode(QHeaderView::Stretch);
    m_pUnits->setTextElideMode(Qt::ElideRight);
    layout->addWidget(m_pCounters, 3);
    layout->addWidget(m_pUnits, 2);
    return totals;
}

// Sets the rows of the counts: 4 for the day, or 8 with shifts, the day's in rows 0 to 3 and the
// shift's in 4 to 7. FoldTotals and RefreshCounters tell from the row count alone whether shifts
// are shown, so this must run before them when a station is opened.
void StationWindow::NameCounterRows(bool bShifts) {
    // Short row names, so that 32 positions' counts fit across a small screen.
    const QStringList names{tr("Done"), tr("Failed"), tr("Stopped"), tr("Yield")};
    QStringList rows = names;
    if (bShifts)
        for (const QString& name : names) rows << tr("Shift %1").arg(name.toLower());
    m_pCounters->setRowCount(static_cast<int>(rows.size()));
    // This also makes the header items, which the tool tips below need: verticalHeaderItem returns
    // null for a row that has none.
    m_pCounters->setVerticalHeaderLabels(rows);
    m_pCounters->setAccessibleName(bShifts ? tr("Today's and this shift's counts") : tr("Today's counts"));
    // Each pass sets one period's tool tips: first the plain one on its four rows, then the longer
    // one over it on the stopped row. The second pass begins at row 4.
    for (int nPeriod = 0; nPeriod < (bShifts ? 2 : 1); ++nPeriod) {
        const QString when = nPeriod == 0 ? tr("Today (the local day)") : tr("In the shift now");
        for (int nRow = 0; nRow < kCounterRows; ++nRow)
            m_pCounters->verticalHeaderItem(nPeriod * kCounterRows + nRow)->setToolTip(when + tr(" at this position"));
        // Not the modules' fault, so not in the yield.
        m_pCounters->verticalHeaderItem(nPeriod * kCounterRows + kStoppedRow)
            ->setToolTip(when + tr(" at this position: units stopped by the operator or by a switch-off, and units "
                                   "cut short (incomplete, or interrupted when the station died); not module "
                                   "failures, not in the yield"));
    }
    // Room for the header and the rows, and no more: the tiles get the rest
    // (FoldTotals sets the shift's rows closer, for the font it chooses).
    m_pCounters->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // With a font 16 pixels high a row is reckoned at 26, so 4 rows take 104 and 8 take 208, plus
    // header and frame. Both tables get the same height, so that they end on one line.
    const int nRow = fontMetrics().height() + 10;
    const int nHeight = m_pCounters->horizontalHeader()->sizeHint().height() +
                        static_cast<int>(rows.size()) * nRow + 2 * m_pCounters->frameWidth() + 4;
    m_pCounters->setFixedHeight(nHeight);
    m_pUnits->setFixedHeight(nHeight);
}

// Makes the menus and ties each button to its action. A click triggers the action, so menu,
// shortcut and button take one path, and RefreshRunState decides on the actions and copies their
// state to the buttons.
void StationWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    m_pOpenAction = file->addAction(tr("&Open station file\u2026"), this, &StationWindow::OpenAsked);
    m_pOpenAction->setShortcut(QKeySequence::Open);
    m_pImageAction = file->addAction(tr("Choose &image\u2026"), this, &StationWindow::ChooseImageAsked);
    file->addSeparator();
    QAction* quit = file->addAction(tr("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* station = menuBar()->addMenu(tr("&Station"));
    m_pStartAction = station->addAction(tr("&Start"), this, &StationWindow::StartStation);
    m_pStartAction->setShortcut(QKeySequence(Qt::Key_F5));
    m_pStopAction = station->addAction(tr("S&top"), this, &StationWindow::StopStation);
    m_pStopAction->setShortcut(QKeySequence(Qt::Key_Escape));

    connect(m_pStartButton, &QPushButton::clicked, m_pStartAction, &QAction::trigger);
    connect(m_pStopButton, &QPushButton::clicked, m_pStopAction, &QAction::trigger);
    connect(m_pImageButton, &QPushButton::clicked, m_pImageAction, &QAction::trigger);
}

// Opens a station file and remembers it for the next start. True when the controller took it;
// otherwise its message is shown and the result is false. The tiles and texts follow through
// OnStationChanged, not from here.
bool StationWindow::OpenStation(const QString& path) {
    // Absolute, because the path is saved: a relative one would point elsewhere when the program
    // is next started in another folder.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    std::string error;
    if (!m_Controller.Open(absolute.toStdString(), error)) {
        ShowError(tr("Open station file"), error);
        return false;
    }
    // Saved only after the file has opened, so a file that failed does not take the place of the
    // last good one.
    QSettings().setValue(QString::fromLatin1(kLastStationKey), absolute);
    return true;
}

// False without a message when no file is remembered or it is gone. A file that exists but does
// not open shows its error through OpenStation, and the result is false as well.
bool StationWindow::OpenLastStation() {
    const QString last = QSettings().value(QString::fromLatin1(kLastStationKey)).toString();
    if (last.isEmpty() || !QFileInfo::exists(last)) return false;
    return OpenStation(last);
}

void StationWindow::OpenAsked() {
    // The dialog begins beside the open station file; an empty folder leaves the choice to the
    // dialog. An empty path afterwards means that it was cancelled.
    const QString folder =
        m_Controller.HasStation() ? QFileInfo(Text(m_Controller.StationFile())).absolutePath() : QString();
    const QString path = QFileDialog::getOpenFileName(this, tr("Open station file"), folder,
                                                      tr("Station files (*.toml);;All files (*)"));
    if (!path.isEmpty()) OpenStation(path);
}

// Takes the image without asking; ChooseImageAsked asks the operator first. False when the
// controller refused it, after its message was shown.
bool StationWindow::ChooseImage(const QString& path) {
    std::string error;
    if (!m_Controller.ChooseImage(path.toStdString(), error)) {
        ShowError(tr("Choose image"), error);
        return false;
    }
    return true;
}

void StationWindow::ChooseImageAsked() {
    // Refused before the file dialog, not after the operator has found a file.
    std::string error;
    if (!m_Controller.MayChooseImage(error)) {
        ShowError(tr("Choose image"), error);
        return;
    }
    const QString folder =
        m_Controller.HasStation() ? QFileInfo(Text(m_Controller.Image().path)).absolutePath() : QString();
    const QString path = QFileDialog::getOpenFileName(this, tr("Choose image"), folder,
                                                      tr("Camera images (*.pmx);;All files (*)"));
    if (path.isEmpty()) return;
    // Both names go into one arg call, which fills the places in one step: a file name that itself
    // contains "%2" stays as it is, where a second arg call would have replaced it.
    if (!Confirm(tr("Choose image"),
                 tr("Flash the next modules with %1 instead of %2? Each unit's record names its image; the "
                    "window keeps this choice for the station until another image is chosen.")
                     .arg(QFileInfo(path).fileName(), QFileInfo(Text(m_Controller.Image().path)).fileName()),
                 tr("Take this image"), tr("Keep the image"))) {
        return;
    }
    ChooseImage(path);
}

// Starts a run, after asking for the operator where the station wants one. Cancelling the dialog
// starts nothing, and a start the controller refuses shows its message.
void StationWindow::StartStation() {
    if (m_Controller.Running()) return;
    std::string error;
    if (m_Controller.AsksOperator()) {
        // Typed, or a badge scanned into the field (its Enter starts).
        QInputDialog ask(this);
        ask.setObjectName(QStringLiteral("operatorDialog"));
        ask.setWindowTitle(tr("Start"));
        ask.setLabelText(
            tr("Operator (your name, or scan your badge); it goes into every record of this run:"));
        // The last operator stands in the field, so the same person only has to press Enter.
        ask.setTextValue(Text(m_Controller.OperatorName()));
        ask.setOkButtonText(tr("Start"));
        // A name the controller refuses brings the same dialog up again with the text as it was
        // typed, until a name is taken or the operator cancels.
        for (;;) {
            if (ask.exec() != QDialog::Accepted) return;
            // Blanks around the name are cut off before the controller sees it.
            if (m_Controller.SetOperator(ask.textValue().trimmed().toStdString(), error)) break;
            ShowError(tr("Start"), error);
        }
    }
    if (!m_Controller.Start(error)) ShowError(tr("Start"), error);
}

// Asks only when a module is being flashed; with waiting positions alone the station stops at
// once. A second stop while the first is under way does nothing. Stop only begins the end of the
// run: runStateChanged tells when it is over.
void StationWindow::StopStation() {
    if (!m_Controller.Running() || m_Controller.Stopping()) return;
    const std::vector<std::string> busy = m_Controller.Transferring();
    if (!busy.empty() &&
        !Confirm(
            tr("Stop the station"),
            tr("A module is being flashed on %1. Stop now? A transfer ends within 3 s, without EOT, and its "
               "module must be flashed again.")
                .arg(Text(Joined(busy))),
            tr("Stop"), tr("Go on"))) {
        return;
    }
    m_Controller.Stop();
}

// Switches one position on or off while the others go on. Only switching off during a transfer is
// asked about.
void StationWindow::SwitchPosition(int nTile, bool bOn) {
    const TileModel& tile = m_Controller.Tiles()[static_cast<std::size_t>(nTile)];
    // Copied before the question: its box runs an event loop in which the controller's tiles may
    // change, so the reference above is not read after it.
    const QString label = Text(tile.copy.state.label);
    if (!bOn && Transferring(tile) &&
        !Confirm(tr("Switch %1 off").arg(label),
                 tr("A module is being flashed on %1. Switch %1 off now? Its transfer ends within 3 s, "
                    "without EOT, "
                    "and the module must be flashed again. The other positions go on.")
                     .arg(label),
                 tr("Switch off"), tr("Keep on"))) {
        // The switch may already have moved with the click, and nothing else changed that would
        // draw it again.
        RefreshTiles();  // the switch shows the position as it is
        return;
    }
    m_Controller.SetPositionOn(nTile, bOn);
    Refresh();  // the operator's own act shows at once
}

// Closes at once without a run. During one the close is refused for now: the operator is asked if
// a module is being flashed, the run is stopped, and the window closes itself when runStateChanged
// reports the end. A No leaves both the run and the window as they were.
void StationWindow::closeEvent(QCloseEvent* event) {
    if (!m_Controller.Running()) {
        event->accept();
        return;
    }
    event->ignore();
    // When the station is already stopping there is nothing left to ask; the close is only noted
    // for the end of the run.
    if (!m_Controller.Stopping()) {
        const std::vector<std::string> busy = m_Controller.Transferring();
        if (!busy.empty() && !Confirm(tr("Close Drovik Station"),
                                      tr("A module is being flashed on %1. Stop and close? A transfer ends "
                                         "within 3 s, without EOT, "
                                         "and its module must be flashed again.")
                                          .arg(Text(Joined(busy))),
                                      tr("Stop and close"), tr("Keep running"))) {
            return;
        }
    }
    // Closed once the run has ended: every thread of it is gone by then.
    m_bCloseWhenEnded = true;
    // Called after the flag is set: should the run's end be reported from within this call, the
    // flag must already be there.
    m_Controller.Stop();
}

// Asks a question whose two buttons carry the words of the act; true only for the first. No is the
// default and also what Esc or closing the box means, so an Enter pressed by habit never stops a
// transfer.
bool StationWindow::Confirm(const QString& title, const QString& text, const QString& yes,
                            const QString& no) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(yes);
    box.button(QMessageBox::No)->setText(no);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void StationWindow::ShowError(const QString& title, const std::string& error) {
    QMessageBox::warning(this, title, Sentence(error));
}

// Builds everything that depends on which station is open: tiles, titles, image line, rows and
// columns of the counts, and the list of units. Without a station it empties them and returns
// early.
void StationWindow::OnStationChanged() {
    std::vector<PositionTile*> tiles;
    const std::vector<TileModel>& models = m_Controller.Tiles();
    for (std::size_t i = 0; i < models.size(); ++i) {
        auto* tile = new PositionTile;
        // Each connection keeps its own tile number. It stays right for the tile's life, because a
        // change of station makes new tiles instead of numbering the old ones anew.
        const int nTile = static_cast<int>(i);
        connect(tile, &PositionTile::switchClicked, this,
                [this, nTile](bool bOn) { SwitchPosition(nTile, bOn); });
        connect(tile, &PositionTile::acknowledged, this, [this, nTile] {
            m_Controller.Acknowledge(nTile);
            Refresh();
        });
        connect(tile, &PositionTile::releaseAsked, this, [this, nTile] { ReleasePosition(nTile); });
        tiles.push_back(tile);
    }
    m_Tiles = tiles;
    // The first tile's unitIds decides for the whole window. The test for an empty list comes
    // first, since front() of an empty vector is undefined.
    m_pScanTyping->SetEnabled(!models.empty() && models.front().unitIds);
    m_pGrid->SetColumns(m_Controller.Columns());
    m_pGrid->SetTiles(tiles);

    if (!m_Controller.HasStation()) {
        setWindowTitle(QString::fromLatin1(kProgramName));
        m_pStationName->SetFullText(tr("No station open"));
        m_pImageLine->SetFullText(QString());
        m_pCounters->setColumnCount(0);
        m_pUnits->clear();
        // Refresh copes with having no station: the counts are left alone, and the run state tells
        // the operator to open a file.
        Refresh();
        return;
    }
    const QString name = Text(m_Controller.StationName());
    setWindowTitle(name + QStringLiteral(" \u2014 ") + QString::fromLatin1(kProgramName));
    m_pStationName->SetFullText(name);
    m_pStationName->SetOwnToolTip(Text(m_Controller.StationFile()));

    // The line shows the first 16 characters of the hash to stay short; its tool tip has the full
    // path and the whole hash.
    const station::Image& image = m_Controller.Image();
    m_pImageLine->SetFullText(tr("Image %1 \u00b7 %2 bytes \u00b7 SHA-256 %3 \u00b7 at least %4 on the wire")
                                  .arg(QFileInfo(Text(image.path)).fileName(),
                                       QLocale().toString(static_cast<qlonglong>(image.bytes.size())),
                                       Text(image.sha256.substr(0, 16)),
                                       Text(station::FormatDuration(image.WireSeconds()))));
    m_pImageLine->SetOwnToolTip(Text(image.path) + QStringLiteral("\nSHA-256 ") + Text(image.sha256));

    // Must come before the columns are filled and FoldTotals runs, which both depend on the number
    // of rows.
    NameCounterRows(m_Controller.Records().HasShifts());
    QStringList columns;
    // One column for each tile, in the order of the tiles, then the station's own. With 4
    // positions the station is column 4, which is where RefreshCounters writes its totals.
    for (const TileModel& model : models) columns << Text(model.copy.state.label);
    columns << tr("Station");
    m_pCounters->setColumnCount(static_cast<int>(columns.size()));
    m_pCounters->setHorizontalHeaderLabels(columns);
    // The tool tip is more than a hint: it keeps the full name from which ElideColumnNames cuts
    // the shown text. A column without it would show an empty name.
    for (int i = 0; i < columns.size(); ++i) m_pCounters->horizontalHeaderItem(i)->setToolTip(columns[i]);
    // The station's column as wide as its name.
    m_pCounters->horizontalHeader()->setSectionResizeMode(static_cast<int>(columns.size()) - 1,
                                                          QHeaderView::ResizeToContents);
    // Setting the tool tips resizes no column, so no sectionResized signal can be relied on to cut
    // the names.
    ElideColumnNames();
    FoldTotals();
    m_pCounters->setToolTip(Text(m_Controller.Records().Source()));
    // The list needs its own call, since Refresh does not draw it. It changes only here, after a
    // unit and at a new day or shift.
    RefreshUnits();
    Refresh();
}

void StationWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FoldTotals();
}

// Fits the counts into the window's width: it finds the text size, then the shift's row heights,
// then the narrowest column, and last whether the units are shown. It runs after each resize and
// each newly opened station, and it sets only what differs, so repeated calls cause no needless
// layout.
void StationWindow::FoldTotals() {
    // The counts need every column at its narrowest: the last units give
    // them their room when they need it, and when even the whole width is
    // too narrow, the counts' text gets smaller (down to three quarters).
    QHeaderView* header = m_pCounters->horizontalHeader();
    const int nColumns = m_pCounters->columnCount();
    // The 20 is the central layout's left and right margins, 10 each, and has to follow them.
    const int nWidth = centralWidget()->width() - 20;
    // Gives the width the whole table needs at a scale, and the narrowest column at that scale.
    // With 33 columns, 50 for a position, 60 for the station and 70 for the row names it is 70 +
    // 32 * 50 + 60 = 1730, plus the frame and 4. Without columns the max keeps the number of
    // positions at 0, not -1.
    auto needed = [&](double dScale) {
        QFont font = this->font();
        font.setPointSizeF(font.pointSizeF() * dScale);
        const QFontMetrics metrics(font);
        // "99.9 %" is the longest form YieldText gives: a full yield is "100 %", one character
        // shorter.
        const int nSection = metrics.horizontalAdvance(QStringLiteral("99.9 %")) + 8;
        const int nStation = metrics.horizontalAdvance(tr("Station")) + 16;
        int nRowNames = 0;
        for (int nRow = 0; nRow < m_pCounters->rowCount(); ++nRow)
            nRowNames = std::max(nRowNames, metrics.horizontalAdvance(m_pCounters->verticalHeaderItem(nRow)->text()));
        nRowNames += 12;
        return std::pair{nRowNames + std::max(nColumns - 1, 0) * nSection + nStation + 2 * m_pCounters->frameWidth() + 4,
                         nSection};
    };
    // The shift's rows take twice the rows and longer names: their text
    // may get smaller still (two thirds), and their rows are close.
    const bool bShifts = m_pCounters->rowCount() > kCounterRows;
    // The limits lie just above the last step. In steps of 0.05 the scale goes down to 0.75
    // without shifts, as 0.75 is no longer above 0.76, and to 0.65 with them.
    const double dSmallest = bShifts ? 0.66 : 0.76;
    double dScale = 1.0;
    while (dScale > dSmallest && needed(dScale).first > nWidth) dScale -= 0.05;
    // Scaled from the window's font, not from the table's: otherwise each call would shrink text
    // that is already small, and a wider window could not bring the full size back.
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * dScale);
    if (m_pCounters->font() != font) {
        m_pCounters->setFont(font);
        header->setFont(font);
        m_pCounters->verticalHeader()->setFont(font);
    }
    if (bShifts) {
        const int nRow = QFontMetrics(font).height() + 2;
        QHeaderView* rows = m_pCounters->verticalHeader();
        // NameCounterRows sets the rows back to their contents' height, and in that mode the
        // default size set below would not count. Row 0 exists here, since bShifts means more than
        // four rows.
        if (rows->sectionResizeMode(0) != QHeaderView::Fixed) rows->setSectionResizeMode(QHeaderView::Fixed);
        if (rows->defaultSectionSize() != nRow) {
            rows->setMinimumSectionSize(nRow);
            rows->setDefaultSectionSize(nRow);
        }
        // The close rows make the height from NameCounterRows too large. With a font 12 pixels
        // high a row is 14, and the 8 rows take 112.
        const int nHeight = header->sizeHint().height() + m_pCounters->rowCount() * nRow +
                            2 * m_pCounters->frameWidth() + 4;
        if (m_pCounters->height() != nHeight) {
            m_pCounters->setFixedHeight(nHeight);
            m_pUnits->setFixedHeight(nHeight);
        }
    }
    const auto [nNeeded, nSection] = needed(dScale);
    // Stretched columns do not get narrower than this. If the table is still too wide at the
    // smallest text, it scrolls sideways instead of squeezing the numbers.
    if (header->minimumSectionSize() != nSection) header->setMinimumSectionSize(nSection);
    // The counts get 3/5 of the width beside the units. At a width of 1000 the units are shown
    // while the counts need 600 or less; at 601 they are hidden and the counts take the whole
    // width.
    const bool bUnits = nNeeded <= nWidth * 3 / 5;
    // isVisibleTo tells whether the list would show with the window. isVisible would be false for
    // as long as the window itself is not shown, and the comparison would be wrong then.
    if (m_pUnits->isVisibleTo(this) != bUnits) m_pUnits->setVisible(bUnits);
}

// Cuts each column's name to its width with an ellipsis at the end. It runs whenever a section is
// resized, and once by hand for a new station.
void StationWindow::ElideColumnNames() {
    QHeaderView* header = m_pCounters->horizontalHeader();
    const QFontMetrics metrics(header->font());
    const int nMargins = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 2;
    for (int i = 0; i < m_pCounters->columnCount(); ++i) {
        QTableWidgetItem* item = m_pCounters->horizontalHeaderItem(i);
        // A new column has no header item between setColumnCount and setHorizontalHeaderLabels,
        // and resize signals can come in that time.
        if (item == nullptr) continue;
        // Cut from the full name in the tool tip, never from the text shown: a name cut in a
        // narrow column would otherwise stay cut when the column gets wider. The max keeps a
        // column narrower than its margins from asking for a negative width.
        const QString name = metrics.elidedText(item->toolTip(), Qt::ElideRight,
                                                std::max(header->sectionSize(i) - nMargins, 0));
        if (item->text() != name) item->setText(name);
    }
}

// Draws tiles, counts and run state from the controller, and starts or stops the tiles' clock. The
// list of units is left out, as it is rebuilt whole each time and changes only with a unit, a
// period or the station.
void StationWindow::Refresh() {
    // The wait between two drawings counts from here, also when the operator's own act called this
    // directly.
    m_LastRefresh.start();
    RefreshTiles();
    RefreshCounters();
    RefreshRunState();
    // The clocks on the tiles move only while a module is being flashed:
    // a station that waits does no work.
    const bool bFlashing = !m_Controller.Transferring().empty();
    if (bFlashing && !m_pClock->isActive()) m_pClock->start();
    if (!bFlashing && m_pClock->isActive()) m_pClock->stop();
}

void StationWindow::RefreshTiles() {
    const std::vector<TileModel>& models = m_Controller.Tiles();
    if (models.size() != m_Tiles.size()) return;  // the new tiles come with stationChanged
    // Without a station there is no image to take a time from, so 0 is passed.
    const double dWire = m_Controller.HasStation() ? m_Controller.Image().WireSeconds() : 0;
    for (std::size_t i = 0; i < models.size(); ++i) m_Tiles[i]->Show(models[i], dWire);
}

// Fills the counts, one column for each tile and the station's last, and sets the timer for the
// next day or shift. The records view places the clock at each question, so a new period shows its
// own counts here without being told of it.
void StationWindow::RefreshCounters() {
    if (!m_Controller.HasStation()) return;
    const StationRecordsView& records = m_Controller.Records();
    const std::vector<TileModel>& models = m_Controller.Tiles();
    auto fill = [this](int nFirstRow, int nColumn, const station::YieldCount& counts) {
        SetCell(m_pCounters, nFirstRow + kDoneRow, nColumn, QString::number(counts.done));
        SetCell(m_pCounters, nFirstRow + kFailedRow, nColumn, QString::number(counts.failed));
        SetCell(m_pCounters, nFirstRow + kStoppedRow, nColumn, QString::number(counts.stopped));
        SetCell(m_pCounters, nFirstRow + kYieldRow, nColumn, YieldText(counts));
    };
    // Taken from the table and not from the records, so that no cell is written to a row the table
    // does not have.
    const bool bShifts = m_pCounters->rowCount() > kCounterRows;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const std::string& label = models[i].copy.state.label;
        fill(0, static_cast<int>(i), records.Today(label));
        if (bShifts) fill(kCounterRows, static_cast<int>(i), records.ThisShift(label));
    }
    fill(0, static_cast<int>(models.size()), records.TodayAtStation());
    if (bShifts) {
        fill(kCounterRows, static_cast<int>(models.size()), records.ThisShiftAtStation());
        const QString hours = Text(records.ShiftHours());
        // The shift's hours change from shift to shift, so the tool tips are renewed here. The
        // stopped row is passed over, because it keeps the longer explanation NameCounterRows gave
        // it.
        for (int nRow = kCounterRows; nRow < 2 * kCounterRows; ++nRow) {
            QTableWidgetItem* name = m_pCounters->verticalHeaderItem(nRow);
            const QString tip = tr("In the shift now (%1) at this position").arg(hours);
            if (nRow != kCounterRows + kStoppedRow && name->toolTip() != tip) name->setToolTip(tip);
        }
    }
    // A new day or shift counts from its start, with or without a unit.
    const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(records.NextPeriodChange() -
                                                                             station::WallClock::now())
                         .count();
    // One second past the change, so that the clock is surely in the new period. A change already
    // past gives one second, and one 8 hours away gives the limit of an hour; each time the timer
    // fires, the rest is worked out again, so a clock that was set meanwhile is noticed within the
    // hour. Starting a running timer replaces its old time.
    m_pPeriodChange->start(static_cast<int>(std::clamp<long long>(nMs + 1000, 1000, 3600 * 1000)));
}

// Empties the list and builds it again in the order LastUnits gives, newest first. The tool tip of
// the counts is renewed with it, as the source of the numbers may have changed since the station
// was opened.
void StationWindow::RefreshUnits() {
    const std::vector<UnitLine> units = m_Controller.Records().LastUnits(kUnitsShown);
    m_pUnits->clear();
    m_pCounters->setToolTip(Text(m_Controller.Records().Source()));
    for (const UnitLine& unit : units) {
        auto* item = new QTreeWidgetItem;
        // The unit's end time is shown in local time, to the second; a fraction is dropped.
        const QDateTime ended = QDateTime::fromSecsSinceEpoch(station::WallClock::to_time_t(unit.ended));
        item->setText(0, ended.toString(QStringLiteral("HH:mm:ss")));
        item->setText(1, Text(unit.label));
        // An interrupted unit in its own word and colour, never a failure's.
        item->setText(2, unit.interrupted ? QStringLiteral("interrupted") : Text(ResultWords(unit.result)));
        item->setText(3, Text(station::FormatDuration(unit.transferSeconds)));
        const Tone tone = unit.interrupted ? Tone::Interrupted : ResultTone(unit.result);
        item->setForeground(2, QColor(QString::fromLatin1(ColoursOf(tone).background)));
        // The tip is the same on all four columns and holds what the columns have no room for: the
        // unit's number and, when there is one, the reason.
        const QString tip = Text(unit.label) + QStringLiteral(", unit ") + QString::number(unit.unit) +
                            QStringLiteral(": ") + Text(ResultWords(unit.result)) +
                            (unit.reason.empty() ? QString() : QStringLiteral("\n") + Text(unit.reason));
        for (int nColumn = 0; nColumn < 4; ++nColumn) item->setToolTip(nColumn, tip);
        m_pUnits->addTopLevelItem(item);
    }
}

// Gives the part of the run state that both a running and a stopped station show. It begins with a
// semicolon because the callers put their own words before it.
QString StationWindow::PositionCounts() const {
    // Every position that needs the operator, wherever its tile is.
    int nDone = 0;
    int nFailed = 0;
    int nInterrupted = 0;
    int nLocked = 0;
    int nMissing = 0;
    for (const TileModel& tile : m_Controller.Tiles()) {
        // Counted apart from the result below: a position locked with a failure still standing
        // adds one to the failed and one to the locked, so the numbers may add up to more than the
        // positions.
        if (!tile.lockedBecause.empty()) ++nLocked;
        // A module that may hold part of an image, apart from the failures.
        if (ShowsInterrupted(tile))
            ++nInterrupted;
        else if (ShowsStanding(tile))
            ++(NeedsAcknowledging(tile) ? nFailed : nDone);
        // A missing adapter counts only for a position that is switched on and part of a run that
        // is going on; after the run the phase is only what was copied last.
        if (tile.on && tile.inRun && tile.stationRunning && tile.copy.state.phase == station::Phase::PortMissing)
            ++nMissing;
    }
    return tr("; %1 done, %2 failed, %3 interrupted, %4 locked, %5 adapter missing")
        .arg(nDone)
        .arg(nFailed)
        .arg(nInterrupted)
        .arg(nLocked)
        .arg(nMissing);
}

// Sets which actions are possible and writes the one line that says what the station does. The
// cases are tried in order: no station, stopping, not running, running. Stopping comes before the
// others that need a station, so its text is shown for as long as the stop lasts.
void StationWindow::RefreshRunState() {
    const bool bStation = m_Controller.HasStation();
    const bool bRunning = m_Controller.Running();
    m_pStartAction->setEnabled(bStation && !bRunning);
    m_pStopAction->setEnabled(bRunning && !m_Controller.Stopping());
    // Another image only while no module is being flashed.
    m_pImageAction->setEnabled(bStation && m_Controller.Transferring().empty() && !m_Controller.Stopping());
    // The buttons take their state from the actions, so the two cannot differ.
    m_pStartButton->setEnabled(m_pStartAction->isEnabled());
    m_pStopButton->setEnabled(m_pStopAction->isEnabled());
    m_pImageButton->setEnabled(m_pImageAction->isEnabled());

    if (!bStation) {
        m_pRunState->SetFullText(tr("Open a station file: File \u2192 Open station file (Ctrl+O)."));
        return;
    }
    if (m_Controller.Stopping()) {
        m_pRunState->SetFullText(tr("Stopping: waits end at once; a transfer ends within 3 s, without EOT."));
        return;
    }
    if (!bRunning) {
        const std::vector<TileModel>& tiles = m_Controller.Tiles();
        // A tile marked as part of a run while nothing runs means that a run has ended: its
        // results are still worth showing. Before the first run the line just says that the
        // station is ready.
        const bool bRan =
            std::any_of(tiles.begin(), tiles.end(), [](const TileModel& tile) { return tile.inRun; });
        m_pRunState->SetFullText((bRan ? tr("Stopped") + PositionCounts() + QStringLiteral(".") : tr("Ready.")) +
                                 tr(" Press Start (F5), then seat a module and reset it."));
        return;
    }
    int nFlashing = 0;
    int nWaiting = 0;
    for (const TileModel& tile : m_Controller.Tiles()) {
        // Transferring alone decides here; the tests for switched off and not in the run below
        // hold for the waiting count only.
        if (Transferring(tile)) ++nFlashing;
        if (!tile.on || !tile.inRun) continue;
        // A position that still shows its last result is left out of the waiting, as
        // PositionCounts reports it as done or failed.
        if (tile.copy.state.phase == station::Phase::Waiting && !ShowsStanding(tile)) ++nWaiting;
    }
    QString state = tr("Running: %1 flashing, %2 waiting for a module").arg(nFlashing).arg(nWaiting) +
                    PositionCounts();
    m_pRunState->SetFullText(state + tr(". Stop: Esc."));
}

// Releases a locked position with the name and reason the operator gives. True only when the
// controller released it; a position that is not locked, a cancelled dialog and a refusal all give
// false, the last with a message.
bool StationWindow::ReleasePosition(int nTile) {
    const TileModel& tile = m_Controller.Tiles()[static_cast<std::size_t>(nTile)];
    if (!Locked(tile)) return false;
    // A copy, for the same reason as in SwitchPosition: the dialog runs an event loop, and the
    // error message after it still needs the label.
    const QString label = Text(tile.copy.state.label);
    // The time of the lock is added only when it is known.
    ReleaseDialog ask(
        label,
        tr("locked after %1").arg(Text(tile.lockedBecause)) +
            (tile.lockedSince.empty() ? QString() : tr(", since %1").arg(Text(tile.lockedSince))),
        this);
    if (ask.exec() != QDialog::Accepted) return false;
    std::string error;
    if (!m_Controller.Release(nTile, ask.Name().toStdString(), ask.Reason().toStdString(), error)) {
        ShowError(tr("Release %1").arg(label), error);
        return false;
    }
    Refresh();
    return true;
}

// Hands a finished scan to the controller. A refusal goes to the status line and not to a message
// box, which would take the keys of the next scan and close on its Enter.
void StationWindow::TakeScan(const QString& text) {
    std::string error;
    if (!m_Controller.Scan(text.toStdString(), error)) m_pNote->SetFullText(Sentence(error) + u'.');
}

}  // namespace drovik::stationwindow
