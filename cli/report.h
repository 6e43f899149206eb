// report.h - what a flash run tells its reader: a line per port per event,
// each unit's result, the final table and the closing summary; as human text
// in whole lines (never a carriage return), as live rows redrawn in place
// when the human stream is a terminal, or as JSON Lines with the human text
// beside them on another stream. Also the per-port logs of --log-dir (one
// section per unit) and the --summary file.
//
// Thread rules: main thread only (units hand their events over through the
// queue). Failures: a log or summary file that cannot be written is reported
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

#include "image.h"
#include "live_rows.h"
#include "unit_event.h"
#include "unit_outcome.h"

namespace drovik::cli {

constexpr int kJsonSchema = 1;

struct ReportOptions {
    bool bJson = false;
    int nVerbosity = 0;  // -1 quiet, 0 normal, 1 verbose
    std::string logDir;  // "" for no logs
    // Set when the human stream is a terminal: live rows instead of lines.
    std::function<int()> terminalWidth;
};

class Report {
public:
    // human: where the human lines go (stdout, or stderr under --json);
    // json: the JSON Lines stream (stdout), or nullptr.
    Report(std::ostream& human, std::ostream* json, ReportOptions options);
    ~Report();

    // Names the ports, in -p order (label and device), and opens their logs.
    void Begin(const Image& image, const std::vector<std::pair<std::string, std::string>>& ports);
    // An event of a port: lines, JSON, logs and rows follow it.
    void Event(const UnitEvent& event);
    // A port whose thread the program ended: its running unit (if any) ends
    // as incomplete, or stopped when no module had answered. Returns that
    // unit's outcome, or nullopt when the port ran no unit.
    std::optional<UnitOutcome> EndedByForce(int nPort);
    // Redraws the live rows (elapsed times, ETAs); nothing without them.
    void Tick();
    // The final table, the summary event and the end of the live rows.
    void Finish(const std::vector<UnitOutcome>& outcomes, int nExitCode);
    // Something the human reader must know.
    void Note(const std::string& text);

private:
    struct Port {
        std::string label;
        std::string device;
        std::unique_ptr<std::ofstream> log;
        int nUnits = 0;           // units begun on the port
        bool bRunning = false;    // a unit is running
        bool bDetected = false;   // ... and its module has answered
        std::string phase;        // for the live row
        int nPercent = 0;
        int nResends = 0;
        std::chrono::steady_clock::time_point began;
        std::chrono::steady_clock::time_point detected;
    };

    void Line(int nPort, WallClock::time_point time, const std::string& text, bool bResult);
    void Json(int nPort, WallClock::time_point time, const char* pszEvent, nlohmann::ordered_json data);
    void Log(int nPort, WallClock::time_point time, const std::string& text);
    void Step(int nPort, WallClock::time_point time, const CDownloadStep& step);
    void UnitEnded(int nPort, WallClock::time_point time, const UnitOutcome& outcome);
    std::vector<std::string> Rows() const;

    std::ostream& m_Human;
    std::ostream* m_pJson;
    ReportOptions m_Options;
    const Image* m_pImage = nullptr;
    std::vector<Port> m_Ports;
    std::unique_ptr<LiveRows> m_pLive;
    int m_nDone = 0;
    int m_nFailed = 0;
};

// The final table as JSON (the summary event's data and the --summary file).
nlohmann::ordered_json SummaryJson(const Image& image, const std::vector<UnitOutcome>& outcomes, int nExitCode);

// "2026-12-16T07:12:01.123Z"
std::string IsoTime(WallClock::time_point time);

// A label as a file name: letters, digits, "." "-" "_" kept, anything else "_".
std::string LogFileName(const std::string& label);

}  // namespace drovik::cli
