// station_test_support.h - what the station tests share: a fresh temporary
// folder per test, removed at its end, and records to write.
//
// Test thread only. A folder that cannot be made fails the test.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "station/unit_record.h"
#include "tests/support/temp_folder.h"

namespace drovik::stationtest {

// A fresh temporary folder of the test's own (support/temp_folder.h),
// removed with everything in it at the end; Path(name) names a file in it.
class TempFolder : public test::TempFolder {
public:
    TempFolder() : test::TempFolder("drovik-station") {
        if (!Ok()) ADD_FAILURE() << "no temporary folder";
    }
    using test::TempFolder::Path;
    std::string Path(const std::string& name) const { return Join(name); }
};

// A record of a unit that ended at ended, every other field filled.
inline station::UnitRecord MakeRecord(const std::string& position, int unit, const std::string& result,
                                      const std::string& ended) {
    station::UnitRecord record;
    record.id = station::NewRecordId();
    record.station = "line2-station3";
    record.position = position;
    record.device = "/dev/ttyUSB" + position.substr(1);
    record.byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1." + position.substr(1) + ":1.0-port0";
    record.unit = unit;
    record.imagePath = "/srv/images/camera-v2.pmx";
    record.imageBytes = 70000;
    record.imageSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    record.started = ended.substr(0, 11) + "07:00:00.000Z";
    record.detected = result == "no-module" ? "" : ended.substr(0, 11) + "07:00:03.250Z";
    record.ended = ended;
    record.waitingSeconds = 3.25;
    record.transferSeconds = 41.5;
    record.result = result;
    if (result != "done") {
        record.code = result == "failed" ? "frame-refused" : result;
        record.reason = "the module refused a frame after four attempts; reset it and try again";
    }
    record.resends = result == "done" ? 0 : 4;
    record.version = "1.0.0.1";
    return record;
}

// Every field of the record as "name=value" (station::kRecordFields, a real
// in its exact shortest form): records compare field by field, and a
// difference shows by name.
inline std::vector<std::string> Fields(const station::UnitRecord& record) {
    std::vector<std::string> fields;
    for (const station::RecordField& field : station::kRecordFields)
        fields.push_back(std::string(field.name) + "=" + station::FieldText(record, field));
    return fields;
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace drovik::stationtest
