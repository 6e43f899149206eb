// yield_stats.h - the yield of a station from its records: units done and
// failed per position, per image, per day and per station, and the positions
// that fail more often than the rest of their station.
//
// Which records count:
//   done                                          a unit done
//   failed, port-error, no-module                 a unit failed (so does any
//                                                 result this version does not
//                                                 know, rather than hide it)
//   stopped, incomplete (every code, also         no module failure: an
//   "interrupted")                                operator's stop, a position
//                                                 switched off, a station that
//                                                 died mid-unit; counted apart
//                                                 as stopped, never as a unit
// A day is the local date of the unit's end, a shift the site's shift it
// ended in (shift_calendar.h).
//
// The flag: for each position with at least rules.minUnits units, Fisher's
// exact test, one-sided, of its failures against those of all other positions
// of the same station (the 2x2 table: this position / the others, failed /
// done). A position is flagged when its failure rate is above the others' and
// p < rules.alpha / k, k being the number of positions of its station so
// tested (Bonferroni: a station of 8 positions checked at 1 % raises a false
// flag at most 1 % of the time, not 8 %).
//
// YieldTally counts record by record, holding only the counts (a few per
// position, image and day), so that the records themselves are read one at a
// time, however many there are.
//
// Pure but for the process's time zone, which days and shifts read (local_time.h);
// any thread (std::lgamma may write the C library's signgam: call it
// from one thread at a time if another thread uses lgamma).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "station/shift_calendar.h"
#include "station/unit_record.h"

namespace drovik::station {

struct YieldRules {
    int minUnits = 10;    // a position with fewer units is never flagged
    double alpha = 0.01;  // the family-wise level per station
};

enum class Counted { Done, Failed, Stopped };

// How a record's result counts: the one rule for yield and the window's
// counters.
Counted CountOf(const std::string& result);

struct YieldCount {
    int done = 0;
    int failed = 0;
    int stopped = 0;  // stopped and incomplete: not units, apart from done and failed

    // One more record, counted as CountOf says.
    void Add(Counted counted);
    int Units() const { return done + failed; }
    // done / units, 0 with no units.
    double Yield() const;
    // 100 * done / units (whole percents exactly), nullopt with no units.
    std::optional<double> YieldPercent() const;
};

struct PositionYield {
    std::string station;
    std::string position;
    YieldCount count;
    bool tested = false;  // enough units, and other positions to compare with
    double p = 1;         // the one-sided p-value; 1 when not tested
    bool flagged = false;
};

struct ImageYield {
    std::string sha256;
    std::string path;  // the path of its newest record
    YieldCount count;
};

struct DayYield {
    LocalDay day;  // the local day, its UTC bounds and zone
    YieldCount count;
};

struct ShiftYield {
    LocalShift shift;  // the shift of one day, its UTC bounds and zone
    YieldCount count;
};

struct StationYield {
    std::string station;
    YieldCount count;
    int nTested = 0;       // positions tested
    double threshold = 0;  // a tested position is flagged below this p (alpha / nTested)
};

struct YieldReport {
    std::vector<StationYield> stations;    // by name
    std::vector<PositionYield> positions;  // by station, then label (A2 before A10)
    std::vector<ImageYield> images;        // oldest first use first
    std::vector<DayYield> days;            // oldest first
    std::vector<ShiftYield> shifts;        // oldest first; none without shift starts
    std::string zones;                     // of the days: "CET, CEST"
    YieldCount total;
};

// The counts of records handed to Add one by one (in any order, but in the
// same order the same report: an image's path is that of its newest record,
// the last one seen of those that ended last).
class YieldTally {
public:
    // The fields a record needs for Add; the others may be left empty.
    static const std::vector<std::string>& FieldsUsed();

    // shiftStarts: the site's shifts (minutes after local midnight,
    // ascending); none for days alone.
    explicit YieldTally(std::vector<int> shiftStarts = {}) : calendar_(std::move(shiftStarts)) {}
    YieldTally(const YieldTally&) = delete;  // it points into its own maps
    YieldTally& operator=(const YieldTally&) = delete;

    void Add(const UnitRecord& record);
    bool Empty() const { return total_.done + total_.failed + total_.stopped == 0; }
    YieldReport Report(const YieldRules& rules = {}) const;

private:
    struct ImageSeen {
        ImageYield yield;
        std::string firstEnded;
        std::string lastEnded;
    };
    YieldCount total_;
    std::map<std::string, StationYield, std::less<>> stations_;
    std::map<std::pair<std::string, std::string>, PositionYield> positions_;
    std::map<std::string, ImageSeen, std::less<>> images_;
    LocalCalendar calendar_;
    std::map<const LocalDay*, YieldCount> days_;
    std::map<const LocalShift*, YieldCount> shifts_;
    // The last record's image, day and shift, where the next record most
    // often counts too.
    std::pair<const std::string, ImageSeen>* lastImage_ = nullptr;
    CalendarPlace lastPlace_;
    YieldCount* lastDay_ = nullptr;
    YieldCount* lastShift_ = nullptr;
};

// The records in any order.
YieldReport CountYield(const std::vector<UnitRecord>& records, const YieldRules& rules = {},
                       std::vector<int> shiftStarts = {});

// Fisher's exact test, one-sided: the probability, with the margins fixed, of
// a position failing at least nFailedHere times out of its units when its
// failure rate is that of the others. 1 when there is nothing to compare.
double FisherGreaterP(int nFailedHere, int nDoneHere, int nFailedElsewhere, int nDoneElsewhere);

// Orders labels as a person would: "A2" before "A10".
bool LabelLess(const std::string& a, const std::string& b);

}  // namespace drovik::station
