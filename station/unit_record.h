// unit_record.h - what the station keeps of one unit: which module position,
// which image, when, for how long, how it ended. One record per unit, written
// to the records file (records_store.h) the moment the unit ends.
//
// Plain data; any thread. NewRecordId never fails (libuuid falls back on its
// own generator when the kernel's random source is unavailable).
#pragma once

#include <cstdint>
#include <string>

namespace drovik::station {

struct UnitRecord {
    std::string id;        // UUID v4, lower-case, 36 characters
    std::string station;   // station name
    std::string position;  // the position's label
    std::string device;    // the device path
    std::string byPath;    // the /dev/serial/by-path link, "" when none
    int unit = 0;          // the unit's count on its position: 1, 2, ...
    std::string imagePath;
    std::uint64_t imageBytes = 0;
    std::string imageSha256;  // lower-case hex
    std::string started;      // UTC ISO 8601 with milliseconds: "2026-12-16T07:12:01.340Z"
    std::string detected;     // "" when no module answered
    std::string ended;
    double waitingSeconds = 0;
    double transferSeconds = 0;
    std::string result;  // done, failed, incomplete, stopped, port-error, no-module (never renamed)
    std::string code;    // "" when done
    std::string reason;  // "" when done
    int resends = 0;
    std::string version;  // the tool's version
};

// A fresh random UUID (version 4), lower-case, 36 characters.
std::string NewRecordId();

}  // namespace drovik::station
