// line_command.h - the line of stations from the command line: `line init`
// (creates or migrates the line database's schema; run by an owner of that
// database) and the --line-db option of records and yield.
//
// Main thread.
// Failures: RunLineInit returns 2 with a message on err (never a password);
// OpenLineToRead returns nullptr with the reason said on err.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "station/line_db.h"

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
std::unique_ptr<station::LineDatabase> OpenLineToRead(const std::string& lineDb, std::ostream& err);

}  // namespace drovik::cli
