// How long positions were locked in a period, from their events: a lock
// closed by its release, one begun before the period, one still open at its
// end, a release without a lock, and another station's events left out.
#include <gtest/gtest.h>

#include "station/locked_time.h"

namespace drovik::station {
namespace {

PositionEvent Event(const char* time, const char* station, const char* position, const char* event) {
    PositionEvent e;
    e.time = time;
    e.station = station;
    e.position = position;
    e.event = event;
    return e;
}

TEST(LockedTime, EachLockFromItsEventToTheReleaseOrTheEnd) {
    const std::vector<PositionEvent> events = {
        Event("2026-12-15T23:00:00.000Z", "S", "A3", kPositionLocked),    // before the period
        Event("2026-12-16T01:00:00.000Z", "S", "A3", kPositionReleased),  // one hour into it
        Event("2026-12-16T02:00:00.000Z", "S", "A10", kPositionReleased), // no lock to end
        Event("2026-12-16T03:00:00.000Z", "S", "A10", kPositionLocked),
        Event("2026-12-16T03:30:00.500Z", "S", "A10", kPositionReleased),
        Event("2026-12-16T22:00:00.000Z", "S", "A10", kPositionLocked),   // still locked at the end
        Event("2026-12-16T05:00:00.000Z", "R", "A1", kPositionLocked),
        Event("2026-12-14T05:00:00.000Z", "S", "A2", kPositionLocked),    // all before the period
        Event("2026-12-14T06:00:00.000Z", "S", "A2", kPositionReleased),
    };
    const std::vector<LockedTime> locked =
        CountLockedTime(events, "2026-12-16T00:00:00.000", "2026-12-16T23:59:59.999", "S");
    ASSERT_EQ(locked.size(), 2u);
    EXPECT_EQ(locked[0].position, "A3") << "A3 before A10";
    EXPECT_EQ(locked[0].milliseconds, 3600 * 1000);
    EXPECT_EQ(locked[0].locks, 1);
    EXPECT_FALSE(locked[0].lockedAtEnd);
    EXPECT_EQ(locked[1].position, "A10");
    EXPECT_EQ(locked[1].milliseconds, 1800 * 1000 + 500 + 2 * 3600 * 1000);
    EXPECT_EQ(locked[1].locks, 2);
    EXPECT_TRUE(locked[1].lockedAtEnd);
    EXPECT_EQ(locked[1].lockedSince, "2026-12-16T22:00:00.000Z");

    // Every station, from the first event on.
    const std::vector<LockedTime> all = CountLockedTime(events, "", "2026-12-16T23:59:59.999");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].station, "R");
    EXPECT_EQ(all[0].milliseconds, 19 * 3600 * 1000);
    EXPECT_EQ(all[2].position, "A3");
    EXPECT_EQ(all[2].milliseconds, 2 * 3600 * 1000);
}

}  // namespace
}  // namespace drovik::station
