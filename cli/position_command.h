// position_command.h - drovik-cli position release: a technician releases a
// locked position of a station, by name and with a reason, in the station's
// records file, where the running station notices it within a second (or a
// station started later begins with it released).
//
// Thread rules: the calling thread. Failures: exit 2 with one line that says
// what is wrong (no such file, the position not locked, no name or reason).
#pragma once

#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

namespace drovik::cli {

struct PositionOptions {
    std::string label;
    std::string by;
    std::string reason;
    std::string recordsPath;  // "" : the station file's, else the default
    std::string stationFile;  // "" : none
    std::string stationName;  // "" : the station file's, else the host name
};

CLI::App* AddPositionCommand(CLI::App& app, PositionOptions& options);
int RunPositionRelease(const PositionOptions& options, std::ostream& out, std::ostream& err);

}  // namespace drovik::cli
