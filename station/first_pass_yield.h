// first_pass_yield.h - the yield of modules rather than of units, from the
// records of units that carry a unit id: a module retried is one module.
//
//   first-pass yield  ids whose first unit was done / ids tried
//   final yield       ids whose last unit was done / ids tried
//
// counted per position, per image and per day (the UTC date of the unit's
// end) and in all: within each group, an id's units in the order they ended
// (a module retried at another position is tried at both; an update to
// another image is its own try of that image). Stopped records are no
// units (yield_stats.h); records without an id are left out.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "station/unit_record.h"

namespace drovik::station {

struct IdYield {
    int ids = 0;        // ids tried
    int firstPass = 0;  // ... done on their first unit
    int finalDone = 0;  // ... done on their last unit
    // Shares of ids, nullopt with no ids.
    std::optional<double> FirstPass() const;
    std::optional<double> Final() const;
};

struct IdYieldRow {
    std::string key;  // "station position", the image's SHA-256, the day
    IdYield yield;
};

struct FirstPassReport {
    std::vector<IdYieldRow> positions;  // by station and label
    std::vector<IdYieldRow> images;     // by SHA-256
    std::vector<IdYieldRow> days;       // oldest first
    IdYield total;
    bool Any() const { return total.ids > 0; }
};

// The records in any order.
FirstPassReport CountFirstPass(const std::vector<UnitRecord>& records);

}  // namespace drovik::station
