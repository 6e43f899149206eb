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
// Pure but for the process's time zone (local_time.h); any thread, a tally
// on one at a time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "station/shift_calendar.h"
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

// Counted one module at a time, so that memory holds the groups' counts and
// one id's units, whatever the number of records: Add takes the records of
// one id after those of another, each id's all together in any order (as
// RecordFilter::bByUnitId reads them); Report ends the last.
// Of a record it reads unit_id, station, position, image_sha256, ended and
// result (FieldsUsed).
class FirstPassTally {
public:
    explicit FirstPassTally(std::vector<int> shiftStarts = {});
    // A record without an id is left out.
    void Add(const UnitRecord& record);
    FirstPassReport Report();
    static std::vector<std::string> FieldsUsed();

private:
    // One id's units in one group: its stopped ones, and whether its first
    // and its last try were done (unset: no try yet).
    struct Tries {
        int stopped = 0;
        std::optional<bool> firstDone;
        bool lastDone = false;
    };
    enum Group { kPosition, kImage, kDay, kShift, kTotal, kGroups };
    // Counts the id's units, in the order they ended, and forgets them.
    void EndId();
    void Count(const UnitRecord& record);

    LocalCalendar calendar_;
    std::vector<UnitRecord> units_;  // the id's, as they came
    std::map<std::string, Tries> tries_[kGroups];     // the id's, by group key
    std::map<std::string, IdYield> counts_[kGroups];  // every id's, by group key
    std::map<std::string, std::string> shiftLabels_;
    std::map<std::string, const LocalDay*> seenDays_;  // by date
};

// The records in any order; shiftStarts as YieldTally takes them.
FirstPassReport CountFirstPass(const std::vector<UnitRecord>& records, std::vector<int> shiftStarts = {});

}  // namespace drovik::station
