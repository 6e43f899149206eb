// position_lock.h - when a position that keeps failing is locked: after
// nFailuresInRow failed units in a row, and when the yield's flag
// (yield_flag.h) fires for it on today's units, compared with the station's
// other positions as `drovik-cli yield` compares them.
//
// Principles of operation:
// - Only a module's failure counts: a unit done ends a run of failures; a
//   stop, a position switched off (incomplete, stopped), a port that could
//   not be opened or an adapter lost in the middle of a unit (port-lost) is
//   no module's fault and counts for nothing, in a row or in the flag.
// - Today is the local day of a unit's end. The station's units of today
//   that ended before this run (in its records) count too, so a restarted
//   station locks as the one before it would have; at midnight the counts
//   start again.
// - The flag is looked at when a position's unit fails, for that position:
//   it is the failure that makes a position lock, never a unit done.
// - A position locked or released starts again: its failures in a row, and
//   its own units of today (its units before a release no longer count
//   towards its next lock; a technician has dealt with them).
//
// Thread rules: one thread (the run's). Pure but for the local time zone.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "station/local_time.h"
#include "station/unit_outcome.h"
#include "station/yield_flag.h"

namespace drovik::station {

struct LockRules {
    int nFailuresInRow = 3;    // 0: failures in a row never lock
    bool bOnYieldFlag = true;  // the yield's flag on today's units locks
};

// How a unit counts towards a lock (its result and code as its record
// has them): Done, Failed (a module's failure), or Stopped (counts for
// nothing towards a lock).
Counted LockCountOf(const std::string& result, const std::string& code);


class PositionLocks {
public:
    // labels: the run's positions, in its order.
    PositionLocks(LockRules rules, std::vector<std::string> labels);

    // A unit of this station that ended on day (local) before the run, as
    // its record says (any label of the station: the flag compares with
    // every position of it).
    void CountEarlier(const std::string& label, const std::string& result, const std::string& code,
                      const std::string& day);
    // The unit of the run's position i ended: the rule that locks it now,
    // "" when none does.
    std::string Ended(std::size_t i, const UnitOutcome& outcome);
    // Position i was locked or released: it starts again.
    void StartAgain(std::size_t i);

    const LockRules& Rules() const { return m_Rules; }

private:
    void Count(const std::string& label, Counted counted, const std::string& day);

    LockRules m_Rules;
    std::vector<std::string> m_Labels;
    std::vector<int> m_FailuresInRow;
    std::string m_Day;                        // the local day counted
    std::map<std::string, YieldCount> m_Today;  // by label
};

}  // namespace drovik::station
