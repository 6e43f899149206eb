// report.cpp - see report.h.
#include "cli/report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <type_traits>
#include <variant>

#include "station/sha256.h"
#include "station/text_format.h"

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

namespace {

using SteadyClock = std::chrono::steady_clock;
using station::Phase;
using station::UnitEventKind;
using station::UnitResult;

// The live rows' columns, in display columns.
constexpr int kPhaseColumns = 22;
constexpr int kMiddleColumns = 19;  // "100 %  " and " 3 resends", or the device while waiting
constexpr int kClockColumns = 7;    // "0:19:04"
// The sum is 2 + 22 + 2 + 19 + 2 + 7 + 2 + 4 + 7 = 67 columns, the lone 4 being "ETA ". Rows takes
// it from the usable width to find what a label may have, so a change to the row's layout must be
// made here too.
constexpr int kRowFixedColumns = 2 + kPhaseColumns + 2 + kMiddleColumns + 2 + kClockColumns + 2 + 4 + kClockColumns;
// Labels stop shrinking here: with 71 usable columns, 71 - 67 = 4, and with fewer a label still
// gets 4.
constexpr int kLeastLabelColumns = 4;

const char* ResendReasonCode(ResendReason reason) {
    switch (reason) {
        case ResendReason::Refused:
            return "refused";
        case ResendReason::WrongReply:
            return "wrong-reply";
        case ResendReason::NoReply:
            return "no-reply";
    }
    // Reached only by a value outside the three cases; it reads as no-reply.
    return "no-reply";
}

// Block 0 stands for the first stage: frame 3 of block 0 reads "frame 3 of the first stage", frame
// 3 of block 2 "frame 3 of block 2".
std::string FramePlace(int nFrame, int nBlock) {
    return "frame " + std::to_string(nFrame) +
           (nBlock == 0 ? std::string(" of the first stage") : " of block " + std::to_string(nBlock));
}

// Every line of a run is stamped with its time of day to the second.
std::string LineStamp(WallClock::time_point time) {
    return station::LocalTimeOfDay(time, station::TimeOfDay::HoursMinutesSeconds);
}

// Eight upper-case digits with leading zeros, so 0x1F00 becomes "00001F00"; with the ending null
// that is 9 of the 16 bytes.
std::string Hex8(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

// Taken from the steady clock, so setting the system's time during a run does not bend the elapsed
// time or the ETA.
double SecondsSince(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

// "10:42", local time.
std::string HoursMinutes(WallClock::time_point time) {
    const std::time_t t = WallClock::to_time_t(time);
    char text[16];
    // localtime_r: the station's threads (the run's, the window's) format times at once.
    std::tm fields{};
    localtime_r(&t, &fields);
    std::strftime(text, sizeof text, "%H:%M", &fields);
    return text;
}

// Whether the position's last unit is the one its row shows as ended: a wait
// that ended in station mode was no unit, and the last result is an older one's.
bool EndedThisUnit(const PositionState& position) {
    return position.phase == Phase::Ended && position.last && position.last->unit == position.units;
}

// A position's phase in a few words, for its live row.
std::string PhaseText(const PositionState& position) {
    switch (position.phase) {
        case Phase::Starting:
            // A lock hides whatever else goes on in this phase; the same order holds under Ended,
            // where it hides the last result.
            if (position.locked) return "locked";
            return position.scanAwaited ? "scan the module" : "starting";
        case Phase::Waiting:
            return "waiting for reset";
        case Phase::FirstStage:
            return "first stage";
        case Phase::Block:
            // The number of blocks is left out here: "programming block " takes 18 columns, so
            // block numbers up to 9999 fit the 22 of kPhaseColumns before Rows shortens the text.
            if (position.programming) return "programming block " + std::to_string(position.block);
            return "block " + std::to_string(position.block) + " of " + std::to_string(position.blocks);
        case Phase::Finishing:
            return "finishing";
        case Phase::Ended:
            if (position.locked) return "locked";
            // Must stay ahead of the two returns below: past it, last is known to be set and to
            // belong to this unit, so it can be dereferenced.
            if (!EndedThisUnit(position)) return "stopped";
            if (position.moduleLeft) return ShownResult(*position.last) + ": remove module";
            return ShownResult(*position.last);
        case Phase::PortMissing:
            // When the start of the outage is not known the present minute is shown, and it moves
            // on with each drawing.
            return "no adapter since " + HoursMinutes(position.missingSince.value_or(WallClock::now()));
    }
    return "";
}

}  // namespace

// Makes one plain file name of a label. "ttyUSB0" has nothing to replace and gives "ttyUSB0.log";
// "usb/1" gives "usb_1-", eight hex digits of a hash and ".log".
std::string LogFileName(const std::string& label) {
    std::string name;
    bool bChanged = false;
    for (char c : label) {
        // Judged byte by byte, so a character that takes two bytes in UTF-8 becomes two
        // underscores.
        const bool bKept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        name += bKept ? c : '_';
        bChanged = bChanged || !bKept;
    }
    // "." and ".." would name folders, not files.
    if (name.find_first_not_of('.') == std::string::npos) {
        // ".." becomes "_.." here, and an empty label, which passes the same test, becomes "_".
        name = "_" + name;
        bChanged = true;
    }
    if (bChanged) {
        // The hash is of the label as given, not of the cleaned name: "usb/1" and "usb:1" both
        // clean to "usb_1", and only the hash keeps their logs in two files.
        const std::string hash = Sha256Hex(reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
        name += "-" + hash.substr(0, 8);
    }
    return name + ".log";
}

// One path for each label, in the labels' order, since Begin pairs paths with positions by index.
// An empty folder gives an empty list, which Begin takes as no logs.
std::vector<std::string> LogPaths(const std::string& folder, const std::vector<std::string>& labels) {
    std::vector<std::string> paths;
    if (folder.empty()) return paths;
    for (const std::string& label : labels) paths.push_back(folder + "/" + LogFileName(label));
    return paths;
}

// Needs no Report and no run, so it also serves an error that comes before either; port is null as
// the error belongs to no position.
void WriteJsonError(std::ostream& json, int nExitCode, const std::string& reason) {
    nlohmann::ordered_json line = {{"schema", kJsonSchema}, {"time", IsoTime(WallClock::now())}, {"port", nullptr},
                                   {"event", "error"},      {"exit_code", nExitCode},          {"reason", reason}};
    json << line.dump() << std::endl;
}

// Flushes first, since a write still in the buffer has not failed yet. Returns true also when the
// reader closed the pipe (EPIPE), which is not held to be an error; false comes only after the
// reason was said on err.
bool OutputWritten(std::ostream& out, const std::string& what, std::ostream& err) {
    out.flush();
    if (out) return true;
    // Copied before err is written to, as that write may change errno.
    const int nError = errno;
    if (nError == EPIPE) return true;
    err << "drovik-cli: cannot write " << what << ": " << (nError != 0 ? std::strerror(nError) : "write failed")
        << std::endl;
    return false;
}

// The keys come out in the order they are added here. Finish turns the object into the summary
// event by adding time, port and event at its end.
nlohmann::ordered_json SummaryJson(const Image& image, const std::vector<UnitOutcome>& outcomes, int nExitCode,
                                   const std::string& runId) {
    nlohmann::ordered_json units = nlohmann::ordered_json::array();
    // 12.34 s becomes 123.4, then 123, then 12.3. Halves round away from zero, so 0.25 s gives
    // 0.3.
    auto tenths = [](double seconds) { return std::round(seconds * 10) / 10; };
    for (const UnitOutcome& outcome : outcomes) {
        nlohmann::ordered_json unit = {{"port", outcome.label},
                                       {"unit", outcome.unit},
                                       {"device", outcome.device},
                                       {"started", IsoTime(outcome.started)},
                                       {"ended", IsoTime(outcome.ended)},
                                       {"result", ResultName(outcome.result)},
                                       {"duration_s", tenths(outcome.seconds)},
                                       {"resends", outcome.resends},
                                       {"code", outcome.code},
                                       {"reason", outcome.reason},
                                       {"waiting_s", tenths(WaitingSeconds(outcome))},
                                       {"transfer_s", tenths(TransferSeconds(outcome))}};
        // Written only when the record was lost; a missing key means the unit was recorded. In the
        // same way unit_id and attempt appear only for a unit that has an id.
        if (outcome.notRecorded) unit["recorded"] = false;
        if (!outcome.identity.unitId.empty()) {
            unit["unit_id"] = outcome.identity.unitId;
            unit["attempt"] = outcome.identity.attempt;
        }
        units.push_back(std::move(unit));
    }
    return {{"schema", kJsonSchema},
            {"image", {{"path", image.path}, {"bytes", image.bytes.size()}, {"sha256", image.sha256}}},
            {"exit_code", nExitCode},
            {"units", units},
            {"run_id", runId}};
}

// The streams are referred to, not copied, and must outlive the report. A null json means that no
// events are written.
Report::Report(std::ostream& human, std::ostream* json, std::ostream& err, ReportOptions options)
    : m_Human(human), m_pJson(json), m_Err(err), m_Options(std::move(options)) {}

Report::~Report() = default;

// While live rows are shown the line goes through them, so it lands above the rows and not in
// their midst.
void Report::WriteFailed(const std::string& text) {
    m_bOutputFailed = true;
    const std::string line = "drovik-cli: " + text;
    if (m_pLive) {
        m_pLive->PrintAbove(line, &m_Err);
    } else {
        m_Err << line << std::endl;
    }
}

// Looks at the JSON stream when there is one, else at the human one. It speaks at most once: the
// flag is set before the EPIPE test, so a reader that went away is passed over in silence and
// leaves m_bOutputFailed as it was.
void Report::CheckStdout() {
    std::ostream& stdoutStream = m_pJson != nullptr ? *m_pJson : m_Human;
    if (stdoutStream || m_bStdoutFailureTold) return;
    const int nError = errno;
    m_bStdoutFailureTold = true;
    if (nError == EPIPE) return;  // the reader went away: its choice
    if (m_pLive) m_pLive.reset();  // the rows are on the stream that failed
    m_bOutputFailed = true;
    m_Err << "drovik-cli: cannot write to standard output: " << (nError != 0 ? std::strerror(nError) : "write failed")
          << "; what follows is lost from it, the summary and logs are still written" << std::endl;
}

// A log's failure is told once per position, by its flag in m_LogFailureTold. A null log is passed
// over: either none was asked for, or Begin has already said that it could not be opened.
void Report::CheckLog(int nPosition) {
    const std::size_t i = static_cast<std::size_t>(nPosition);
    PortLog* log = m_Logs[i].get();
    if (log == nullptr || !log->Failed() || m_LogFailureTold[i]) return;
    m_LogFailureTold[i] = true;
    WriteFailed("cannot write the log " + log->Path() + ": " + log->Error() + "; its lines from here on are lost");
}

// Four positions need a terminal of at least 4 + 2 = 6 lines. Without a height function the rows
// count as fitting. Begin asks this before it sets up the rows, Tick before each drawing.
bool Report::RowsFit() const {
    if (!m_Options.terminalHeight) return true;
    // The rows, the count below them and the line the cursor rests on.
    return m_Options.terminalHeight() >= static_cast<int>(m_pPositions->size()) + 2;
}

// Printing through the live rows keeps them below the new line. The check at the end may drop the
// rows, so a caller must not count on m_pLive still being set afterwards.
void Report::Note(const std::string& text) {
    if (m_pLive) {
        m_pLive->PrintAbove(text);
    } else {
        m_Human << text << std::endl;
    }
    CheckStdout();
}

// Must run before any event is reported: the other methods index m_Logs by position and reach the
// image and the positions through the pointers kept here. Both must stay alive and in place until
// Finish is through; the rows read the positions' present state at each drawing.
void Report::Begin(const Image& image, const std::vector<PositionState>& positions, std::string runId) {
    m_pImage = &image;
    m_RunId = std::move(runId);
    m_pPositions = &positions;
    // Comes after m_pPositions is set, which RowsFit reads, and before the logs are opened, so
    // that a log that fails to open is told above the rows.
    if (m_Options.terminalWidth && RowsFit()) m_pLive = std::make_unique<LiveRows>(m_Human, m_Options.terminalWidth);
    for (std::size_t i = 0; i < positions.size(); ++i) {
        std::unique_ptr<PortLog> log;
        if (i < m_Options.logPaths.size()) {
            log = std::make_unique<PortLog>(m_Options.logPaths[i], m_Options.bTrace);
            if (!log->Open()) {
                WriteFailed("cannot write the log " + log->Path() + ": " + log->Error() + "; going on without it");
                log.reset();
            }
        }
        // A null is pushed too, so that m_Logs has an entry for each position and an index means
        // the same position in both.
        m_Logs.push_back(std::move(log));
    }
    m_LogFailureTold.assign(positions.size(), false);
    if (m_Options.nVerbosity > 0) {
        std::ostringstream line;
        line << "image " << image.path << ": " << CountWithNoun(image.bytes.size(), "byte", "bytes") << ", "
             << CountWithNoun(static_cast<std::uint64_t>(image.shape.blocks), "block", "blocks") << ", sha256 "
             << image.sha256 << ", at least " << FormatDuration(image.WireSeconds()) << " on the wire";
        Note(line.str());
    }
}

// bResult marks the lines that must be seen: they pass at a verbosity below 0 and also while live
// rows are shown. A port lost or back counts as such, besides a unit's end.
void Report::Line(int nPosition, WallClock::time_point time, const std::string& text, bool bResult) {
    // Live rows show the progress; only results go above them as lines.
    if ((m_Options.nVerbosity < 0 || m_pLive) && !bResult) return;
    Note(LineStamp(time) + "  " + Position(nPosition).label + "  " + text);
}

// The common keys lead, and those of data follow in their own order; a key of the same name in
// data would replace the value in its place. The unit is the position's present count, so an event
// must be told before that count moves on.
void Report::Json(int nPosition, WallClock::time_point time, const char* pszEvent, nlohmann::ordered_json data) {
    if (m_pJson == nullptr) return;
    nlohmann::ordered_json event = {{"schema", kJsonSchema}, {"time", IsoTime(time)}};
    const PositionState& position = Position(nPosition);
    event["port"] = position.label;
    event["unit"] = position.units;
    event["event"] = pszEvent;
    for (auto& [key, value] : data.items()) event[key] = value;
    *m_pJson << event.dump() << std::endl;
    CheckStdout();
}

// Spreads one event over the port's log, the text lines and the JSON stream. Kinds that are told
// elsewhere do nothing here but still reach the check of the log at the end.
void Report::PositionEvent(int n, const UnitEvent& event) {
    const PositionState& position = Position(n);
    PortLog* log = m_Logs[static_cast<std::size_t>(n)].get();
    switch (event.kind) {
        case UnitEventKind::Began:
            // Only the log is told of a unit's start. The device can be empty at this point, hence
            // the words for none.
            if (log != nullptr)
                log->Began(event.time,
                           "unit " + std::to_string(position.units) + " on " + position.label + " (" +
                               (position.device.empty() ? "no device" : position.device) + "), image " +
                               m_pImage->path + ", sha256 " + m_pImage->sha256);
            break;
        case UnitEventKind::Step:
            if (log != nullptr) log->Step(event.time, event.step);
            Step(n, event.time, event.step);
            break;
        case UnitEventKind::Trace:
            if (log != nullptr) log->Trace(event.time, event.traceLine);
            break;
        case UnitEventKind::PortLost:
            Line(n, event.time, "port lost (" + event.reason + "); waiting for it to come back", true);
            Json(n, event.time, "port-lost", {{"device", position.device}, {"reason", event.reason}});
            if (log != nullptr) log->Line(event.time, "=== port lost: " + event.reason);
            break;
        case UnitEventKind::PortBack:
            Line(n, event.time, "port back: " + position.device, true);
            Json(n, event.time, "port-back", {{"device", position.device}});
            if (log != nullptr) log->Line(event.time, "=== port back");
            break;
        case UnitEventKind::ModuleLeft:  // heard as a RemoveModuleNotice
        case UnitEventKind::ScanAwaited:  // heard as a ScanNotice
        case UnitEventKind::WaitingForUnit:  // shown by the position's phase
        // Needs no action: Rows asks the position itself for its percentage at each drawing.
        case UnitEventKind::Progress:
        case UnitEventKind::Ended:
        case UnitEventKind::PortDone:
            break;
    }
    CheckLog(n);
}

// The text lines here all pass false for bResult, so they are seen only without live rows and at
// verbosity 0 or above; the JSON events do not depend on either.
void Report::Step(int n, WallClock::time_point time, const CDownloadStep& step) {
    const PositionState& position = Position(n);
    switch (step.kind) {
        case DownloadStepKind::WaitingForModule:
            Line(n, time, "waiting: reset the module on " + position.label + " now (" + position.device + ")", false);
            Json(n, time, "waiting", {{"device", position.device}});
            break;
        case DownloadStepKind::ModuleDetected:
            Line(n, time, "module detected", false);
            Json(n, time, "detected", nlohmann::ordered_json::object());
            break;
        case DownloadStepKind::FirstStageSent:
            Line(n, time, "first stage sent", false);
            Json(n, time, "first-stage-sent", nlohmann::ordered_json::object());
            break;
        case DownloadStepKind::BlockProgrammed:
            Line(n, time, "block " + std::to_string(step.nBlock) + " of " + std::to_string(step.nBlocks) + " programmed",
                 false);
            Json(n, time, "block-programmed", {{"block", step.nBlock}, {"blocks", step.nBlocks}});
            break;
        case DownloadStepKind::Resend:
            Line(n, time, "resend " + FramePlace(step.nFrame, step.nBlock) + " (" + ResendReasonCode(step.reason) + ")",
                 false);
            // The first stage goes out as block 0 here, while the text line spells it out through
            // FramePlace. The address is a string of eight hex digits, not a number.
            Json(n, time, "resend",
                 {{"block", step.nBlock},
                  {"frame", step.nFrame},
                  {"attempt", step.nAttempt},
                  {"address", Hex8(step.dwAddress)},
                  {"reason", ResendReasonCode(step.reason)}});
            break;
        case DownloadStepKind::Completed:
        case DownloadStepKind::Failed:
            // Told once the unit has ended and is kept in the records.
            break;
        default:  // the detail steps (IsDetailStep) are the port log's
            break;
    }
}

// Also keeps the two counts shown below the live rows. The line, the event and the log entry are
// stamped with the unit's end, not with the time of this call.
void Report::UnitEnded(int n, const UnitOutcome& outcome) {
    const WallClock::time_point time = outcome.ended;
    // A unit whose record was lost says so in its line and its event; a
    // scanned module's id and attempt travel with its unit's end.
    nlohmann::ordered_json extra = nlohmann::ordered_json::object();
    if (outcome.notRecorded) extra["recorded"] = false;
    if (!outcome.identity.unitId.empty()) {
        extra["unit_id"] = outcome.identity.unitId;
        extra["attempt"] = outcome.identity.attempt;
    }
    const std::string module = outcome.identity.unitId.empty() ? "" : " (" + outcome.identity.unitId + ")";
    if (outcome.result == UnitResult::Done) {
        ++m_nDone;
        Line(n, time,
             outcome.notRecorded ? "done, not recorded: the module" + module +
                                       " holds the whole image, but its record could not be written"
                                 : "completed: the module" + module + " holds the whole image",
             true);
        Json(n, time, "completed", extra);
    } else {
        // A stopped unit counts neither as done nor as failed. Its event is still named "failed",
        // so a reader tells the two apart by the result key.
        if (outcome.result != UnitResult::Stopped) ++m_nFailed;
        Line(n, time, ShownResult(outcome) + module + ": " + outcome.reason, true);
        nlohmann::ordered_json data = {
            {"result", ResultName(outcome.result)}, {"code", outcome.code}, {"reason", outcome.reason}};
        // Added last, so the keys read result, code, reason and then, where present, recorded,
        // unit_id and attempt.
        data.update(extra);
        Json(n, time, "failed", data);
    }
    if (PortLog* log = m_Logs[static_cast<std::size_t>(n)].get()) log->Ended(time, outcome);
    CheckLog(n);
}

// Gives a row for each position in their order, then the counts, then the state of the line's
// database if there is one. Finish leaves out the hint about Ctrl-C, as nothing is left to stop.
std::vector<std::string> Report::Rows(bool bHint) const {
    // One column stays free at the right edge. A terminal of 80 leaves 79, and 79 - 67 = 12 for
    // the labels: one of 20 columns is shortened to 12, while a longest label of 6 makes the
    // column 6 wide.
    const int nWidth = (m_Options.terminalWidth ? m_Options.terminalWidth() : 80) - 1;
    int nLabel = kLeastLabelColumns;
    for (const PositionState& position : *m_pPositions) nLabel = std::max(nLabel, DisplayWidth(position.label));
    // A long label gives way, never the clocks.
    nLabel = std::min(nLabel, std::max(kLeastLabelColumns, nWidth - kRowFixedColumns));
    // One reading serves the percentages of all rows in this drawing; the elapsed times take their
    // own in SecondsSince.
    const SteadyClock::time_point now = SteadyClock::now();
    std::vector<std::string> rows;
    for (const PositionState& position : *m_pPositions) {
        std::string row = PadColumns(Shortened(position.label, nLabel), nLabel) + "  " +
                          PadColumns(Shortened(PhaseText(position), kPhaseColumns), kPhaseColumns) + "  ";
        const bool bWaiting = position.phase == Phase::Waiting || position.phase == Phase::Starting;
        if (bWaiting) {
            // Which adapter to look at; the tail of a long by-path name is
            // the part that tells its socket.
            const std::string device = position.device.empty() ? "no device" : position.device;
            // An ASCII name of 40 characters keeps its last 18 behind the ellipsis, which is three
            // bytes but one column: 1 + 18 = 19.
            const int nDevice = DisplayWidth(device);
            row += PadColumns(nDevice <= kMiddleColumns
                                  ? device
                                  : "\xE2\x80\xA6" + device.substr(device.size() - static_cast<std::size_t>(kMiddleColumns - 1)),
                              kMiddleColumns);
        } else {
            char middle[64];
            // Three digits, a space and the percent sign, two spaces and ten columns of resends
            // make 17, as in " 45 %   3 resends"; PadColumns then fills up to 19 so that the
            // clocks line up.
            std::snprintf(middle, sizeof middle, "%3d %%  %10s", position.PercentOfWork(now),
                          CountWithNoun(static_cast<std::uint64_t>(position.resends), "resend", "resends").c_str());
            row += PadColumns(middle, kMiddleColumns);
        }
        if (position.running) {
            row += "  " + HoursMinutesSeconds(SecondsSince(position.startedClock));
            // The time left is the image's time on the wire less the time since the module
            // answered: 600 s with 120 s gone leaves 480 s, or 0:08:00. Before the module answers
            // no ETA is shown, as the transfer has not begun.
            if (position.detected)
                row += "  ETA " + HoursMinutesSeconds(m_pImage->WireSeconds() - SecondsSince(position.detectedClock));
        } else if (EndedThisUnit(position)) {
            row += "  " + HoursMinutesSeconds(position.last->seconds);  // a finished row keeps its time
        }
        while (!row.empty() && row.back() == ' ') row.pop_back();
        rows.push_back(row);
    }
    rows.push_back("done " + std::to_string(m_nDone) + ", failed " + std::to_string(m_nFailed) +
                   (bHint ? "   (Ctrl-C stops every port)" : ""));
    // Empty until ShowForwarder has run once, so a run without such a notice has no row for it.
    if (!m_ForwarderRow.empty()) rows.push_back(m_ForwarderRow);
    return rows;
}

// The branch is picked at compile time from the notice's type. Some notices end as a text line;
// others also go to the JSON stream or a port's log, through a method of their own or, for a lock,
// right in the branch.
void Report::Notice(const station::StationNotice& notice) {
    std::visit(
        [this](const auto& n) {
            using Kind = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<Kind, station::InterruptNotice>) {
                Note("interrupted: stopping every port (a transfer ends within " + station::LimitWords(n.endLimit) +
                     ", without EOT); interrupt again to quit at once");
            } else if constexpr (std::is_same_v<Kind, station::RecordFailedNotice>) {
                Note("the records could not be written: " + n.reason +
                     ". The station takes no further module; units in progress finish as \"not recorded\", and "
                     "every result is kept in the table below.");
                RecordsFailed(n);
            } else if constexpr (std::is_same_v<Kind, station::RemoveModuleNotice>) {
                RemoveModule(n.nPosition, n.time);
            } else if constexpr (std::is_same_v<Kind, station::PositionNotSetUpNotice>) {
                Note("position " + n.label + " could not be set up: " + n.reason +
                     ". It takes no module; flash fewer ports at once.");
            } else if constexpr (std::is_same_v<Kind, station::NoForwardingNotice>) {
                Note("no records are kept, so nothing is sent to the line's database");
            } else if constexpr (std::is_same_v<Kind, station::ForwarderStateNotice>) {
                ShowForwarder(n);
            } else if constexpr (std::is_same_v<Kind, station::ForwarderConflictNotice>) {
                Note("warning: " + std::to_string(n.nNew) + " record" +
                     (n.nNew == 1 ? " is a conflict" : "s are conflicts") +
                     " with the line's database; the last: " + n.lastConflict +
                     " (drovik-cli records --conflicts lists them)");
            } else if constexpr (std::is_same_v<Kind, station::PositionEventConflictNotice>) {
                EventConflict(n);
            } else if constexpr (std::is_same_v<Kind, station::ForwarderUnreachableNotice>) {
                Note("warning: the line's database " + n.shownUrl + " " + station::WarningWords(n) +
                     "; flashing goes on, the records are kept here and sent when it is back");
            } else if constexpr (std::is_same_v<Kind, station::ForwarderBackNotice>) {
                Note("the line's database " + n.shownUrl + " is back; the records waiting are being sent");
            } else if constexpr (std::is_same_v<Kind, station::ForwarderRefusedNotice>) {
                Note("warning: " + n.reason);
            } else if constexpr (std::is_same_v<Kind, station::ScanNotice>) {
                Scanned(n);
            } else if constexpr (std::is_same_v<Kind, station::PositionLockNotice>) {
                Note(LineStamp(n.time) + "  " + station::LockWords(n));
                nlohmann::ordered_json data = {{"rule", n.rule}, {"text", station::LockWords(n)}};
                // A release replaces the lock's data as a whole: it has no rule, but who released
                // the position and why. Both carry the same words as the text line and the log.
                if (!n.bLocked) data = {{"by", n.by}, {"reason", n.reason}, {"text", station::LockWords(n)}};
                Json(n.nPosition, n.time, n.bLocked ? "locked" : "released", data);
                // The position is used as an index without a test, so a lock notice must name a
                // position of this run, unlike a scan notice, which may name none.
                if (PortLog* log = m_Logs[static_cast<std::size_t>(n.nPosition)].get(); log != nullptr) {
                    log->Line(n.time, "=== " + station::LockWords(n));
                    CheckLog(n.nPosition);
                }
            } else if constexpr (std::is_same_v<Kind, station::InterruptedUnitNotice>) {
                Interrupted(n);
            } else {
                // The condition depends on Kind, so it is evaluated only for a notice type that no
                // branch above takes.
                static_assert(station::kUnheard<Kind>);
            }
        },
        notice);
}

// Does not go through Json, because port and unit must be those of the unit that was cut short, as
// the notice gives them, and not what a position is doing now.
void Report::Interrupted(const station::InterruptedUnitNotice& notice) {
    Note("the station died while a unit was being flashed; it is recorded as incomplete: " +
         station::InterruptedWords(notice));
    if (m_pJson == nullptr) return;
    const nlohmann::ordered_json event = {{"schema", kJsonSchema},   {"time", IsoTime(WallClock::now())},
                                          {"port", notice.label},    {"unit", notice.unit},
                                          {"event", "interrupted"},  {"began", notice.began},
                                          {"reason", station::kInterruptedReason}};
    *m_pJson << event.dump() << std::endl;
    CheckStdout();
}

void Report::EventConflict(const station::PositionEventConflictNotice& notice) {
    // One conflict reads "1 position event (a lock or a release) is a conflict", three read "3
    // position events (locks or releases) are conflicts".
    Note("warning: " + std::to_string(notice.nNew) + " position event" +
         (notice.nNew == 1 ? " (a lock or a release) is a conflict" : "s (locks or releases) are conflicts") +
         " with the line's database; the last: " + notice.lastConflict +
         " (drovik-cli records --events --conflicts lists them)");
    if (m_pJson == nullptr) return;
    // Dumped with the replace handler: for text that is not valid UTF-8 the default one throws,
    // while this one writes U+FFFD in place of the bad bytes and the event still goes out.
    const nlohmann::ordered_json event = {{"schema", kJsonSchema},     {"time", IsoTime(WallClock::now())},
                                          {"port", nullptr},           {"event", "event-conflict"},
                                          {"conflicts", notice.nNew},  {"id", notice.lastId},
                                          {"reason", notice.lastConflict}};
    *m_pJson << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    CheckStdout();
}

// Notice has printed the text line before this call, so without a JSON stream there is nothing
// left to do.
void Report::RecordsFailed(const station::RecordFailedNotice& notice) {
    if (m_pJson == nullptr) return;
    const nlohmann::ordered_json event = {{"schema", kJsonSchema}, {"time", IsoTime(WallClock::now())},
                                          {"port", notice.label},  {"unit", notice.unit},
                                          {"event", "records-failed"}, {"reason", notice.reason}};
    *m_pJson << event.dump() << std::endl;
    CheckStdout();
}

// PositionEvent passes over ModuleLeft, so the reminder is told here alone. It uses Note and not
// Line, which shows it at any verbosity.
void Report::RemoveModule(int n, WallClock::time_point time) {
    Note(LineStamp(time) + "  " + Position(n).label +
         ": remove the module; the position takes the next one after 2 s of quiet");
    Json(n, time, "remove-module", nlohmann::ordered_json::object());
    if (PortLog* log = m_Logs[static_cast<std::size_t>(n)].get(); log != nullptr)
        log->Line(time, "the flashed module announced itself again: it is still in the fixture");
}

// Builds its own event instead of calling Json, since a scan may belong to no position: nPosition
// is then below 0 and port is null. The event has no unit key.
void Report::Scanned(const station::ScanNotice& n) {
    Note(LineStamp(n.time) + "  " + station::ScanWords(n));
    if (m_pJson != nullptr) {
        nlohmann::ordered_json event = {{"schema", kJsonSchema}, {"time", IsoTime(n.time)}};
        event["port"] = n.nPosition >= 0 ? nlohmann::ordered_json(n.label) : nlohmann::ordered_json(nullptr);
        event["event"] = "scan";
        event["scan"] = station::ScanEventName(n.event);
        // This key and the next three are left out when they do not apply, rather than written
        // empty; waiting goes only with SeveralWait.
        if (!n.unitId.empty()) event["unit_id"] = n.unitId;
        if (n.bRework) event["rework"] = true;
        if (n.event == station::ScanEvent::SeveralWait) event["waiting"] = n.nWaiting;
        if (!n.reason.empty()) event["reason"] = n.reason;
        event["text"] = station::ScanWords(n);
        *m_pJson << event.dump() << std::endl;
        CheckStdout();
    }
    // Guards the index below: a negative position would turn into a huge one when cast to
    // std::size_t.
    if (n.nPosition < 0) return;
    if (PortLog* log = m_Logs[static_cast<std::size_t>(n.nPosition)].get(); log != nullptr) {
        log->Line(n.time, station::ScanWords(n));
        CheckLog(n.nPosition);
    }
}

// Only stores the row's text, which the next drawing shows; without live rows the state reaches
// the JSON stream alone. With 12 waiting and 2 conflicts the row reads "line database: 12 records
// waiting, 2 in conflict" and then the link's state in brackets.
void Report::ShowForwarder(const station::ForwarderStateNotice& n) {
    const std::string state = station::LinkName(n.link);
    const std::string conflicts =
        n.nConflicts > 0 ? ", " + std::to_string(n.nConflicts) + " in conflict" : std::string();
    m_ForwarderRow = "line database: " + std::to_string(n.nWaiting) + " records waiting" + conflicts + " (" + state + ")";
    if (m_pJson == nullptr) return;
    nlohmann::ordered_json event = {{"schema", kJsonSchema}, {"time", IsoTime(WallClock::now())},
                                    {"port", nullptr},       {"event", "forwarder"},
                                    {"waiting", n.nWaiting}, {"state", state}};
    if (!n.lastError.empty()) event["lastError"] = n.lastError;
    // The two keys come as a pair: without conflicts neither is written, so a reader must not
    // expect a count of 0.
    if (n.nConflicts > 0) {
        event["conflicts"] = n.nConflicts;
        event["lastConflict"] = n.lastConflictId;
    }
    *m_pJson << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

// Draws the rows afresh from the positions' present state and does nothing when there are none.
// The height is asked for each time, since the window can change during the run.
void Report::Tick() {
    if (!m_pLive) return;
    if (!RowsFit()) {
        // The window was made shorter than the rows: whole lines from here on.
        m_pLive->Erase();
        // Dropped before the note, which is therefore printed as a plain line. The rows do not
        // come back when the window grows, as only Begin creates them; from here on Line prints
        // the progress too, unless the verbosity is below 0.
        m_pLive.reset();
        Note("the terminal is too short for a row per port; whole lines from here on");
        return;
    }
    m_pLive->Draw(Rows(true));
    CheckStdout();
}

// Draws the rows a last time and closes them before the table is printed, so that the table stands
// below them. The JSON summary follows the table.
void Report::Finish(const std::vector<UnitOutcome>& outcomes, int nExitCode) {
    if (m_pLive) {
        m_pLive->Draw(Rows(false));
        m_pLive->Close();
    }
    // The least widths: the heading PORT fills its 4, and a longer label or result widens its
    // column for the heading and all rows alike.
    int nPortWidth = 4;
    int nResultWidth = 10;
    for (const UnitOutcome& o : outcomes) {
        nPortWidth = std::max(nPortWidth, DisplayWidth(o.label));
        nResultWidth = std::max(nResultWidth, static_cast<int>(ShownResult(o).size()));
    }
    // The wait for the module and the transfer apart: STARTED is when the
    // module answered (the unit's start when none did).
    std::ostringstream table;
    // The label goes through PadColumns because setw counts bytes and not display columns. setw
    // holds for the next field only and so is repeated, while left stays set for the stream.
    table << PadColumns("PORT", nPortWidth) << "  " << std::left << std::setw(4) << "UNIT"
          << "  " << std::setw(nResultWidth) << "RESULT" << "  " << std::setw(8) << "STARTED" << "  " << std::setw(8)
          << "ENDED" << "  " << std::setw(15) << "WAITED" << "  " << std::setw(15) << "TRANSFER" << "  "
          << std::setw(7) << "RESENDS" << "  REASON\n";
    for (const UnitOutcome& o : outcomes) {
        // Each row gets a stream of its own, so that the spaces left behind by an empty reason can
        // be cut off; left must be set again for it.
        std::ostringstream row;
        row << PadColumns(o.label, nPortWidth) << "  " << std::left << std::setw(4) << o.unit << "  "
            << std::setw(nResultWidth) << ShownResult(o) << "  " << LineStamp(o.detected.value_or(o.started)) << "  "
            << LineStamp(o.ended) << "  " << std::setw(15) << FormatDuration(WaitingSeconds(o)) << "  "
            << std::setw(15) << FormatDuration(TransferSeconds(o)) << "  " << std::setw(7) << o.resends << "  "
            << o.reason;
        std::string text = row.str();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        table << text << '\n';
    }
    m_Human << table.str() << std::flush;
    CheckStdout();

    if (m_pJson != nullptr) {
        // In this event time, port and event come last, after the keys of SummaryJson, whereas the
        // other events have them near the front; a reader must go by key, not by place.
        nlohmann::ordered_json event = SummaryJson(*m_pImage, outcomes, nExitCode, m_RunId);
        event["time"] = IsoTime(WallClock::now());
        event["port"] = nullptr;
        event["event"] = "summary";
        *m_pJson << event.dump() << std::endl;
        CheckStdout();
    }
}

}  // namespace drovik::cli
