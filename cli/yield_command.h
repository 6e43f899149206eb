// yield_command.h - the yield command: units done and failed (stopped ones
// apart), and the yield, per position, per image, per local day, per shift
// (the station file's shifts) and per station, counted from the records
// (station/yield_stats.h says what counts); flags a position that fails
// more often than the other positions of its station, and its --help says
// how it decides; how long each position was locked, from the records
// file's position events. Tables, or one JSON document with --json.
//
// Main thread. Returns 0, also when no record passes the filters; 2 when the
// records file cannot be read, with a message on err that says what to do.
#pragma once

#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/records_source.h"
#include "station/records_store.h"

namespace drovik::cli {

struct YieldOptions {
    std::string recordsPath;       // "": station::DefaultRecordsPath()
    std::string lineDb;            // set: count from the line's database instead
    station::RecordFilter filter;  // since, until, station and image only
    bool bJson = false;
    bool bCsv = false;
    RecordsSource source;  // --station FILE
};

// Adds the yield command and its options to app; they fill options.
CLI::App* AddYieldCommand(CLI::App& app, YieldOptions& options);
int RunYield(const YieldOptions& options, std::ostream& out, std::ostream& err);

}  // namespace drovik::cli
