// station_plan.h - what a station will run, settled before any port is
// touched: the image (read, checked against its pin, not empty, not too
// large), the positions (each once, by label and by the device it resolves
// to, with its by-path link), the station name (text a person can read:
// visible_text.h) and where the records go.
// It merges what a front end was told with the station file: whatever the
// front end was told wins over the file.
//
// Any thread. Failures: PlanStation returns nullopt and one line that says
// what is wrong and what to do; nothing has been opened but the image and
// the station file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "station/image.h"
#include "station/port_argument.h"
#include "station/position_lock.h"
#include "station/unit_id_plan.h"

namespace drovik::station {

// What the user asked for (the command line, or the window's choices);
// anything left unset comes from the station file, if one is named.
struct StationChoices {
    std::optional<std::string> stationFile;
    std::optional<std::string> image;
    std::optional<std::string> sha256;
    std::optional<std::string> name;
    std::optional<std::string> records;
    bool noRecords = false;
    std::optional<std::string> lineDb;
    std::optional<std::string> metrics;  // HOST:PORT for /metrics
    std::vector<std::string> ports;  // -p arguments ("A1=/dev/ttyUSB0"); empty: the file's positions
    UnitIdChoices unitIds;           // --scanner, --scanner-line, --unit-id-required
    std::optional<std::string> operatorName;  // --operator
    std::optional<int> lockAfter;             // --lock-after
    std::optional<bool> lockOnYieldFlag;      // --lock-on-yield-flag
};

struct StationPlan {
    Image image;
    std::vector<PortArgument> positions;
    std::vector<std::string> byPaths;  // each position's by-path link, "" when none
    std::string name;                  // the station's name in every record
    std::optional<std::string> records;  // the records file; nullopt: keep none
    std::optional<std::string> lineDb;
    std::optional<std::string> metrics;  // where /metrics is served; nullopt: nowhere
    UnitIdPlan unitIds;  // the scanners and the unit id policy
    std::string operatorName;  // who runs the station ("" when not said); identifies, does not authenticate
    bool bAskOperator = false;  // the station file wants the operator's name at each Start (ask_operator)
    LockRules locks;           // when a position that keeps failing is locked
};

std::optional<StationPlan> PlanStation(const StationChoices& choices, std::string& error);

// The positions named by -p arguments, each once: a label given twice, or one
// device named twice (by a link and by its path, say), is refused.
std::optional<std::vector<PortArgument>> ResolvePositions(const std::vector<std::string>& arguments,
                                                           std::string& error);

// The /dev/serial/by-path link of a device, "" when it has none.
std::string ByPathOf(const std::string& device);
// The same for many devices, the folder read once.
std::vector<std::string> ByPathsOf(const std::vector<std::string>& devices);

// The machine's name, the station's name by default.
std::string HostName();

}  // namespace drovik::station
