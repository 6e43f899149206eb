// unit_id_plan.h - how a station learns which module is at which position:
// its scanners (one for the station, or one per position), the unit id
// policy and the rules a scan must meet, settled with the rest of the plan
// before any port is touched. What the command line gives wins over the
// station file.
//
// The station file's keys:
//   scanner = "/dev/serial/by-id/usb-..."  # the station's scanner (a path, a link, COM1..COM8)
//   scanner_line = "9600,8N1"              # its line settings (and each position's scanner's)
//   unit_id = "required"                   # "off", "optional" (the default with a scanner), "required"
//   unit_id_pattern = "CM[0-9]{8}"         # a scan must match it whole
//   rework_prefix = "RW-"                  # a scan "RW-CM00012345" allows a reflash of that module
//   allow_reflash = true                   # every module may be flashed again with the image it holds
//   [[position]] scanner = "..."            # a position's own scanner
//
// Any thread. Failures: PlanUnitIds returns nullopt and one line that says
// what is wrong and what to write.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "station/port_argument.h"
#include "station/scan_binding.h"
#include "station/unit_scanner.h"

namespace drovik::station {

struct UnitIdPlan {
    UnitIdRules rules;
    std::optional<ScannerPlan> scanner;                     // the station's scanner
    std::vector<std::optional<ScannerPlan>> positionScanners;  // in the positions' order; empty when none
    // A module whose last unit done wrote this image is flashed again
    // (--allow-reflash, allow_reflash = true); else only with the rework prefix.
    bool bAllowReflash = false;
    bool AnyScanner() const;
};

// What the station file says of unit ids (station_file.h reads it).
struct UnitIdFileKeys {
    std::optional<std::string> scanner;
    std::optional<std::string> scannerLine;
    std::optional<std::string> unitId;
    std::optional<std::string> pattern;
    std::optional<std::string> reworkPrefix;
    std::optional<bool> allowReflash;
};

// What the command line says of them.
struct UnitIdChoices {
    std::optional<std::string> scanner;      // --scanner
    std::optional<std::string> scannerLine;  // --scanner-line
    bool bRequired = false;                  // --unit-id-required
    bool bAllowReflash = false;              // --allow-reflash
};

// positionScanners: each position's scanner as its file wrote it ("" for
// none), in the positions' order; empty when the positions came from -p.
std::optional<UnitIdPlan> PlanUnitIds(const UnitIdChoices& choices, const UnitIdFileKeys& file,
                                      const std::vector<std::string>& positionScanners,
                                      const std::vector<PortArgument>& positions, std::string& error);

}  // namespace drovik::station
