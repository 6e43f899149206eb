// first_pass_yield.h - the yield of modules rather than of units, from the
// records of units that carry a unit id: a module retried is one module.
//
//   first-pass yield  ids whose first unit was done / ids tried
//   final yield       ids whose last unit was done / ids tried
//
// counted per position, per image, per local day and per shift (the day and
// shift of the unit's end, shift_calendar.h) and in all: within each group,
// an id's units in the order they ended (a module retried at another
// position is tried at both; an update to another image is its own try of
// that image). Records without an id are left out.
//
// A stopped or incomplete unit (an operator's stop, a position switched off,
// a station that died mid-unit: yield_stats.h) is no try: a module's first
// pass is its first unit that ran to done or failed, so a stop does not
// spoil it, and a module whose every unit was stopped is not among the ids
// tried. Its stopped units are counted apart, in `stopped`.
//
// Pure but for the process's time zone (local_time.h); any thread.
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
    int stopped = 0;    // stopped and incomplete units in the group (no tries)
    // Shares of ids, nullopt with no ids.
    std::optional<double> FirstPass() const;
    std::optional<double> Final() const;
};

struct IdYieldRow {
    std::string key;  // "station position", the image's SHA-256, the day, the shift's label
    IdYield yield;
};

struct FirstPassReport {
    std::vector<IdYieldRow> positions;  // by station and label
    std::vector<IdYieldRow> images;     // by SHA-256
    std::vector<IdYieldRow> days;       // oldest first (local days)
    std::vector<IdYieldRow> shifts;     // oldest first; none without shift starts
    std::string zones;                  // of the days: "CET, CEST"
    IdYield total;
    bool Any() const { return total.ids > 0; }
};

// The records in any order; shiftStarts as YieldTally takes them.
FirstPassReport CountFirstPass(const std::vector<UnitRecord>& records, std::vector<int> shiftStarts = {});

}  // namespace drovik::station
