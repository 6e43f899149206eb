// station_file.h - the station file: a small TOML file, edited by hand, that
// names the station, its image (optionally pinned by SHA-256), its records,
// the line's database and its positions (label and device, in order). The
// command line and the station window read the same file; an option given
// on the command line wins over it.
//
//   name = "line2-station3"          # the station name in every record
//   image = "camera-v2.pmx"          # relative to the file's folder
//   sha256 = "9f86d0..."             # optional: pins the image
//   records = "records.sqlite"       # optional; false: keep no records
//   line_db = "postgresql://..."     # optional
//   metrics = "127.0.0.1:9464"       # optional: Prometheus' /metrics there
//   sound = false                    # optional: the window beeps on no failure nor lock
//   columns = 8                      # optional: the window's tiles per row, as in the fixture
//   ask_operator = true              # optional: the operator's name is asked at Start (--operator)
//   shifts = ["06:00", "14:00", "22:00"]  # optional: the site's shifts, by their local start times
//   lock_after = 3                   # optional: failed units in a row that lock a position (0: never)
//   lock_on_yield_flag = true        # optional: lock a position the yield flags on today's units
//   [[position]]
//   label = "A1"
//   device = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.1:1.0-port0"
//
// Every key is optional but the positions' own; an unknown key is an error,
// so a misspelt key never goes unnoticed. The name and the labels are text a
// person can read and tell apart (visible_text.h).
//
// Any thread. Failures: LoadStationFile returns nullopt and one line that
// names the file, the line and the key, and says what to write.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "station/unit_id_plan.h"

namespace drovik::station {

// The most failed units in a row a lock may wait for.
constexpr int kMaxLockAfter = 1000;

struct StationFilePosition {
    std::string label;
    std::string device;  // as written: a path, a /dev/serial link or COM1..COM8
    std::string scanner{};  // the position's own scanner, as written; "" for none
};

struct StationFile {
    std::string path;  // the file itself
    std::optional<std::string> name;
    std::optional<std::string> image;    // resolved against the file's folder
    std::optional<std::string> sha256;   // lower-case
    std::optional<std::string> records;  // resolved against the file's folder
    bool noRecords = false;              // records = false
    std::optional<std::string> lineDb;
    std::optional<std::string> metrics;  // HOST:PORT for /metrics
    bool sound = true;                    // the window's sound on a failure
    std::optional<int> columns;           // the window's tiles per row (1..32)
    std::vector<StationFilePosition> positions;
    std::optional<std::string> operatorName;  // operator = "...": who runs the station
    bool askOperator = false;  // ask_operator = true: the operator's name is asked at each Start
    UnitIdFileKeys unitIds;  // scanner, scanner_line, unit_id, unit_id_pattern, rework_prefix (unit_id_plan.h)
    // shifts = [...]: the site's shift starts in minutes after local
    // midnight, ascending; empty when not given (shift_calendar.h).
    std::vector<int> shiftStarts;
    std::optional<int> lockAfter;         // failed units in a row that lock a position (0: never)
    std::optional<bool> lockOnYieldFlag;  // the yield's flag on today's units locks a position
};

std::optional<StationFile> LoadStationFile(const std::string& path, std::string& error);

// A ready station file for these positions, for the user to edit.
std::string StationFileText(const std::string& name, const std::vector<StationFilePosition>& positions);

}  // namespace drovik::station
