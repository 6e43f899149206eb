// report.h - what a flash run tells its reader: a line per port per event,
// each unit's result, the final table and the closing summary; as human text
// in whole lines (never a carriage return), as live rows redrawn in place
// when the human stream is a terminal, or as JSON Lines with the human text
// beside them on another stream. Also the per-port logs of --log-dir (one
// section per unit) and the --summary file.
//
// It renders a station run (station/station_run.h) and keeps no state of the
// positions of its own: it reads theirs from the run.
//
// Thread rules: the run's thread only (units hand their events over through
// the run's queue). Failures: a log or summary file that cannot be written is reported
// once on the human stream; output errors (a closed pipe) are ignored.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "live_rows.h"
#include "station/image.h"
#include "station/iso_time.h"
#include "station/station_run.h"

namespace drovik::cli {

using station::Image;
using station::PositionState;
using station::UnitEvent;
using station::UnitOutcome;
using station::WallClock;

constexpr int kJsonSchema = 1;

struct ReportOptions {
    bool bJson = false;
    int nVerbosity = 0;  // -1 quiet, 0 normal, 1 verbose
    std::string logDir;  // "" for no logs
    // Set when the human stream is a terminal: live rows instead of lines.
    std::function<int()> terminalWidth;
};

class Report : public station::StationObserver {
public:
    // human: where the human lines go (stdout, or stderr under --json);
    // json: the JSON Lines stream (stdout), or nullptr.
    Report(std::ostream& human, std::ostream* json, ReportOptions options);
    ~Report();

    // The run's positions (their state is read from there, in their order);
    // opens their logs.
    void Begin(const Image& image, const std::vector<PositionState>& positions);
    // The run's events: lines, JSON, logs and rows follow them.
    void PositionEvent(int nPort, const UnitEvent& event) override;
    void UnitEnded(int nPort, const UnitOutcome& outcome) override;
    // Redraws the live rows (elapsed times, ETAs); nothing without them.
    void Tick() override;
    // Something the human reader must know.
    void Note(const std::string& text) override;
    // The line forwarder's state: a JSON event "forwarder" (waiting, state)
    // and, under the live rows, row ("" for none).
    void LineState(int nWaiting, const std::string& state, const std::string& row);
    // The final table, the summary event and the end of the live rows.
    void Finish(const std::vector<UnitOutcome>& outcomes, int nExitCode);

private:
    void Line(int nPort, WallClock::time_point time, const std::string& text, bool bResult);
    void Json(int nPort, WallClock::time_point time, const char* pszEvent, nlohmann::ordered_json data);
    void Log(int nPort, WallClock::time_point time, const std::string& text);
    void Step(int nPort, WallClock::time_point time, const CDownloadStep& step);
    const PositionState& Position(int nPort) const { return (*m_pPositions)[static_cast<std::size_t>(nPort)]; }
    std::vector<std::string> Rows() const;

    std::ostream& m_Human;
    std::ostream* m_pJson;
    ReportOptions m_Options;
    const Image* m_pImage = nullptr;
    const std::vector<PositionState>* m_pPositions = nullptr;
    std::vector<std::unique_ptr<std::ofstream>> m_Logs;  // per position; null without
    std::unique_ptr<LiveRows> m_pLive;
    int m_nDone = 0;
    int m_nFailed = 0;
    std::string m_LineRow;
};

// The final table as JSON (the summary event's data and the --summary file).
nlohmann::ordered_json SummaryJson(const Image& image, const std::vector<UnitOutcome>& outcomes, int nExitCode);

// A label as a file name: letters, digits, "." "-" "_" kept, anything else "_".
std::string LogFileName(const std::string& label);

}  // namespace drovik::cli
