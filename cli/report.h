// report.h - what a flash run tells its reader: a line per port per event,
// each unit's result, the final table and the closing summary; as human text
// in whole lines (never a carriage return), as live rows redrawn in place
// when the human stream is a terminal tall enough for them, or as JSON Lines
// with the human text beside them on another stream. Also the per-port logs
// of --log-dir (port_log.h).
//
// It renders a station session (station/station_session.h), each notice in
// its own words, and keeps no state of the positions of its own: it reads
// theirs from the run.
//
// Thread rules: the run's thread only (units hand their events over through
// the run's queue). Failures: every write is checked. A log that cannot be
// opened or written, or standard output that cannot be written (a full
// disk; a reader that went away, EPIPE, is no failure: it chose to stop
// reading), is reported once on the error stream with its reason, and
// OutputFailed says so for the exit code.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/live_rows.h"
#include "cli/port_log.h"
#include "station/image.h"
#include "station/iso_time.h"
#include "station/station_session.h"

namespace drovik::cli {

using station::Image;
using station::PositionState;
using station::UnitEvent;
using station::UnitOutcome;
using station::WallClock;

constexpr int kJsonSchema = 1;

struct ReportOptions {
    bool bJson = false;
    int nVerbosity = 0;                 // -1 quiet, 0 normal, 1 verbose
    std::vector<std::string> logPaths;  // each position's log (LogPaths); empty for none
    bool bTrace = false;                // the logs also hold the engine's raw trace lines
    // Set when the human stream is a terminal: its size now. Live rows
    // instead of lines while it has room for them.
    std::function<int()> terminalWidth;
    std::function<int()> terminalHeight;
};

class Report : public station::SessionObserver {
public:
    // human: where the human lines go (stdout, or stderr under --json);
    // json: the JSON Lines stream (stdout), or nullptr; err: where failed
    // writes are reported (stderr).
    Report(std::ostream& human, std::ostream* json, std::ostream& err, ReportOptions options);
    ~Report();

    // The run's positions (their state is read from there, in their order);
    // opens their logs. runId: the run's id (its records carry it), in the
    // summary.
    void Begin(const Image& image, const std::vector<PositionState>& positions, std::string runId = "");
    // The run's events: lines, JSON, logs and rows follow them.
    void PositionEvent(int nPosition, const UnitEvent& event) override;
    void UnitEnded(int nPosition, const UnitOutcome& outcome) override;
    // Redraws the live rows (elapsed times, ETAs); nothing without them.
    void Tick() override;
    // What the station tells beside the events, each kind in its words; the
    // forwarder's state also as a JSON event "forwarder" (waiting, state)
    // and a row under the live rows.
    void Notice(const station::StationNotice& notice) override;
    // The run has ended, before the line's drain: calls what SetAtRunEnd
    // gave (the table and the summary are written there).
    void RunEnded(int nExitCode, const std::vector<UnitOutcome>& outcomes) override {
        if (m_AtRunEnd) m_AtRunEnd(nExitCode, outcomes);
    }
    void SetAtRunEnd(std::function<void(int, const std::vector<UnitOutcome>&)> atRunEnd) {
        m_AtRunEnd = std::move(atRunEnd);
    }
    // Something the human reader must know.
    void Note(const std::string& text);
    // The final table, the summary event and the end of the live rows.
    void Finish(const std::vector<UnitOutcome>& outcomes, int nExitCode);
    // A write that failed (text says which and why), on the error stream.
    void WriteFailed(const std::string& text);
    // Some output could not be written.
    bool OutputFailed() const { return m_bOutputFailed; }

private:
    void Line(int nPosition, WallClock::time_point time, const std::string& text, bool bResult);
    void Json(int nPosition, WallClock::time_point time, const char* pszEvent, nlohmann::ordered_json data);
    void Step(int nPosition, WallClock::time_point time, const CDownloadStep& step);
    // Reports standard output once if it failed.
    void CheckStdout();
    void RemoveModule(int nPosition, WallClock::time_point time);
    // The forwarder's state: a JSON event "forwarder" (waiting, state, and
    // lastError, conflicts and lastConflict when set) and a row under the live rows.
    void ShowForwarder(const station::ForwarderStateNotice& notice);
    // The records failure as a JSON event "records-failed" with its reason.
    void RecordsFailed(const station::RecordFailedNotice& notice);
    // A warning line, and the JSON event "event-conflict".
    void EventConflict(const station::PositionEventConflictNotice& notice);
    // A unit an earlier run left begun when it died, now recorded.
    void Interrupted(const station::InterruptedUnitNotice& notice);
    // A scan's fate (or the scanner's): a line, a JSON event "scan", the port's log.
    void Scanned(const station::ScanNotice& notice);
    void CheckLog(int nPosition);
    const PositionState& Position(int nPosition) const { return (*m_pPositions)[static_cast<std::size_t>(nPosition)]; }
    std::vector<std::string> Rows(bool bHint) const;
    bool RowsFit() const;

    std::ostream& m_Human;
    std::ostream* m_pJson;
    std::ostream& m_Err;
    ReportOptions m_Options;
    const Image* m_pImage = nullptr;
    std::string m_RunId;
    const std::vector<PositionState>* m_pPositions = nullptr;
    std::vector<std::unique_ptr<PortLog>> m_Logs;  // per position; null without
    std::vector<bool> m_LogFailureTold;
    std::unique_ptr<LiveRows> m_pLive;
    int m_nDone = 0;
    int m_nFailed = 0;
    bool m_bOutputFailed = false;
    bool m_bStdoutFailureTold = false;
    std::string m_ForwarderRow;
    std::function<void(int, const std::vector<UnitOutcome>&)> m_AtRunEnd;
};

// The final table as JSON (the summary event's data and the --summary file).
nlohmann::ordered_json SummaryJson(const Image& image, const std::vector<UnitOutcome>& outcomes, int nExitCode,
                                   const std::string& runId);

// A label as a file name of its own: a label of letters, digits, "." "-" "_"
// is its own name; any other label keeps those and "_" for the rest, and a
// short hash of the whole label, so that "A B" and "A_B" (or "ü" and "é")
// never share a log.
std::string LogFileName(const std::string& label);
// Each position's log in folder, in the positions' order.
std::vector<std::string> LogPaths(const std::string& folder, const std::vector<std::string>& labels);

// One JSON error line (schema, time, "event":"error", exit code, reason), for
// a run refused before it began.
void WriteJsonError(std::ostream& json, int nExitCode, const std::string& reason);

// Flushes out; false when it could not be written (not for EPIPE: a reader
// that went away), after saying so on err with the reason. what names the
// stream ("standard output").
bool OutputWritten(std::ostream& out, const std::string& what, std::ostream& err);

}  // namespace drovik::cli
