// report.h - what a flash run tells its reader: a line per port per event,
// the final table, the closing summary; as human text in whole lines (never a
// carriage return), or as JSON Lines with human text beside them on another
// stream. Also the per-port logs of --log-dir and the --summary file.
//
// Thread rules: main thread only (units hand their events over through the
// queue). Failures: a log or summary file that cannot be written is reported
// once on the human stream; output errors (a closed pipe) are ignored.
#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image.h"
#include "unit_event.h"
#include "unit_outcome.h"

namespace drovik::cli {

constexpr int kJsonSchema = 1;

struct ReportOptions {
    bool bJson = false;
    int nVerbosity = 0;  // -1 quiet, 0 normal, 1 verbose
    std::string logDir;  // "" for no logs
};

class Report {
public:
    // human: where the human lines go (stdout, or stderr under --json);
    // json: the JSON Lines stream (stdout), or nullptr.
    Report(std::ostream& human, std::ostream* json, ReportOptions options);
    ~Report();

    // Names the units, in -p order, and opens their logs.
    void Begin(const Image& image, const std::vector<std::pair<std::string, std::string>>& labelsAndDevices);
    // A step or a trace line of a unit.
    void Event(const UnitEvent& event);
    // A unit the program ended: it says so as a failed step would.
    void Ended(int nUnit, const UnitOutcome& outcome);
    // The final table, the summary event and the logs' last lines.
    void Finish(const Image& image, const std::vector<UnitOutcome>& outcomes, int nExitCode);
    // Something the human reader must know (a log that could not be opened).
    void Note(const std::string& text);

private:
    void Line(int nUnit, WallClock::time_point time, const std::string& text, bool bAlwaysShown);
    void Json(int nUnit, WallClock::time_point time, const char* pszEvent, nlohmann::ordered_json data);
    void Log(int nUnit, WallClock::time_point time, const std::string& text);

    std::ostream& m_Human;
    std::ostream* m_pJson;
    ReportOptions m_Options;
    std::vector<std::string> m_Labels;
    std::vector<std::string> m_Devices;
    std::vector<bool> m_Detected;  // the module answered: a stop now leaves it without an image
    std::vector<std::unique_ptr<std::ofstream>> m_Logs;
};

// The final table as JSON (the summary event's data and the --summary file).
nlohmann::ordered_json SummaryJson(const Image& image, const std::vector<UnitOutcome>& outcomes, int nExitCode);

// "2026-12-16T07:12:01.123Z"
std::string IsoTime(WallClock::time_point time);

// A label as a file name: letters, digits, "." "-" "_" kept, anything else "_".
std::string LogFileName(const std::string& label);

}  // namespace drovik::cli
