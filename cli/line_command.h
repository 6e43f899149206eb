// line_command.h - the line of stations from the command line: `line init`
// (creates or migrates the line database's schema; run by an owner of that
// database), the --line-db option of records and yield, and the watch that
// shows a flash run what its line forwarder does.
//
// Main thread for the commands; LineWatch on the station run's thread.
// Failures: RunLineInit returns 2 with a message on err (never a password);
// OpenLineToRead returns nullptr with the reason said on err.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/report.h"
#include "station/line_db.h"
#include "station/line_forwarder.h"

namespace drovik::cli {

struct LineInitOptions {
    std::string lineDb;
    std::string stationRole = "drovik_station";  // the role the stations connect as
};

// Adds `line` with its subcommand `init`; options are filled from
// --line-db and --station-role.
CLI::App* AddLineCommand(CLI::App& app, LineInitOptions& options);
int RunLineInit(const LineInitOptions& options, std::ostream& out, std::ostream& err);

// The --line-db option of records and yield, excluding --records.
void AddLineDbOption(CLI::App& command, std::string& lineDb);

// A connection to read the whole line: refuses a URL with a password, a
// server without the schema and one with a newer schema.
std::unique_ptr<station::LineConnection> OpenLineToRead(const std::string& lineDb, std::ostream& err);

// Passes the run's events to the report, and on every wake looks at the
// forwarder: its state to the JSON Lines and the live rows when it changes,
// a warning when the server has been unreachable for longer than warnAfter,
// another when it is back, one at once when the server refuses this station
// or the connection is misconfigured, and one for each new conflict.
class LineWatch : public station::StationObserver {
public:
    LineWatch(Report& report, const station::LineForwarder& forwarder, std::string shownUrl,
              std::chrono::steady_clock::duration warnAfter);

    void PositionEvent(int nPosition, const station::UnitEvent& event) override;
    void UnitEnded(int nPosition, const station::UnitOutcome& outcome) override;
    void Note(const std::string& text) override { m_Report.Note(text); }
    void Tick() override;
    // Looks at the forwarder now (also after the run has ended).
    void Look();

private:
    Report& m_Report;
    const station::LineForwarder& m_Forwarder;
    const std::string m_ShownUrl;
    const std::chrono::steady_clock::duration m_WarnAfter;
    int m_nWaiting = -2;
    std::string m_State;
    bool m_bWarned = false;
    std::string m_Refusal;
    long long m_nConflicts = 0;
    long long m_nShownConflicts = 0;
};

}  // namespace drovik::cli
