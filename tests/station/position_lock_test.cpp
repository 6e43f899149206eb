// When a position that keeps failing locks: failures in a row (and what is
// no module's failure), and the yield's flag on today's units, which locks a
// position on the failure at which `yield` first flags it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/position_lock.h"
#include "station/yield_stats.h"
#include "tests/station/station_test_support.h"

namespace drovik::stationtest {
namespace {

using station::LockRules;
using station::PositionLocks;
using station::UnitOutcome;
using station::UnitResult;

UnitOutcome Outcome(UnitResult result, const std::string& code = "") {
    UnitOutcome outcome;
    outcome.result = result;
    outcome.code = code;
    outcome.ended = station::WallClock::now();
    return outcome;
}

TEST(PositionLock, FailuresInARowAndWhatIsNoModulesFailure) {
    const UnitOutcome failed = Outcome(UnitResult::Failed, "frame-refused");
    const UnitOutcome done = Outcome(UnitResult::Done);
    const UnitOutcome lost = Outcome(UnitResult::Failed, "port-lost");
    const UnitOutcome incomplete = Outcome(UnitResult::Incomplete, "stopped");
    const UnitOutcome stopped = Outcome(UnitResult::Stopped, "stopped");
    const UnitOutcome portError = Outcome(UnitResult::PortError, "port-open-failed");
    struct Case {
        const char* what;
        int nInRow;
        std::vector<UnitOutcome> units;
        int nLockedAt;  // the unit (1-based) at which it locks; 0: never
    };
    const std::vector<Case> cases = {
        {"three failures", 3, {failed, failed, failed}, 3},
        {"a unit done starts again", 3, {failed, failed, done, failed, failed, failed}, 6},
        {"no module's failure counts for nothing",
         3,
         {failed, lost, incomplete, failed, stopped, portError, failed},
         7},
        {"one in a row", 1, {done, failed}, 2},
        {"never", 0, {failed, failed, failed, failed}, 0},
    };
    for (const Case& c : cases) {
        PositionLocks locks(LockRules{c.nInRow, false}, {"A1"});
        int nLockedAt = 0;
        for (std::size_t i = 0; i < c.units.size() && nLockedAt == 0; ++i) {
            const std::string rule = locks.Ended(0, c.units[i]);
            if (!rule.empty()) {
                nLockedAt = static_cast<int>(i) + 1;
                EXPECT_EQ(rule, std::to_string(c.nInRow) + " failures in a row") << c.what;
            }
        }
        EXPECT_EQ(nLockedAt, c.nLockedAt) << c.what;
    }
}

// A1 fails now and then among units done, its station's other positions
// seldom: it locks on the failure at which the yield report of the same
// units first flags it, and never before.
TEST(PositionLock, TheYieldFlagOnTodaysUnitsLocksAsYieldFlagsIt) {
    const std::string today = station::LocalDate(station::WallClock::now());
    PositionLocks locks(LockRules{0, true}, {"A1", "A2"});
    std::vector<station::UnitRecord> records;
    int nUnit = 0;
    auto earlier = [&](const std::string& label, const std::string& result) {
        locks.CountEarlier(label, result, result == "failed" ? "frame-refused" : "", today);
        records.push_back(MakeRecord(label, ++nUnit, result, "2026-12-19T08:00:00.000Z"));
    };
    for (const char* label : {"A2", "A3", "A4"})
        for (int i = 0; i < 50; ++i) earlier(label, i == 0 ? "failed" : "done");
    earlier("A1", "stopped");  // no unit
    std::string rule;
    int nFailures = 0;
    bool bFlaggedBefore = false;
    for (int i = 0; i < 60 && rule.empty(); ++i) {
        const bool bFails = i % 3 == 0;
        nFailures += bFails ? 1 : 0;
        rule = locks.Ended(0, Outcome(bFails ? UnitResult::Failed : UnitResult::Done, bFails ? "frame-refused" : ""));
        records.push_back(MakeRecord("A1", ++nUnit, bFails ? "failed" : "done", "2026-12-19T09:00:00.000Z"));
        const station::YieldReport report = station::CountYield(records);
        const bool bFlagged = report.positions.front().position == "A1" && report.positions.front().flagged;
        if (rule.empty()) {
            bFlaggedBefore = bFlaggedBefore || (bFlagged && bFails);
        } else {
            EXPECT_TRUE(bFlagged) << "locked at unit " << i + 1 << " of A1, which yield does not flag";
        }
    }
    EXPECT_FALSE(bFlaggedBefore) << "yield flagged A1 on a failure that did not lock it";
    ASSERT_FALSE(rule.empty()) << "never locked";
    EXPECT_EQ(rule.rfind("the yield flag fired on today's units (" + std::to_string(nFailures) + " of ", 0), 0u)
        << rule;

    // Locked: it starts again, its units before the lock no longer count.
    locks.StartAgain(0);
    EXPECT_EQ(locks.Ended(0, Outcome(UnitResult::Failed, "frame-refused")), "");
}

// Units of an earlier day are not today's; a new day starts the counts again.
TEST(PositionLock, OnlyTodaysUnitsCount) {
    PositionLocks locks(LockRules{0, true}, {"A1"});
    for (const char* label : {"A2", "A3"})
        for (int i = 0; i < 40; ++i) locks.CountEarlier(label, "done", "", "2000-01-01");
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(locks.Ended(0, Outcome(UnitResult::Failed, "frame-refused")), "") << "nothing to compare with";
}

}  // namespace
}  // namespace drovik::stationtest
