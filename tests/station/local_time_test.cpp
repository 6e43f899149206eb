// Local time against the records' UTC: the bounds a person gives (local,
// with an offset, with Z), days and shifts in a zone with summer time, a
// night shift across midnight, and the clock's changes in spring and autumn.
#include <gtest/gtest.h>

#include "station/local_time.h"
#include "station/shift_calendar.h"
#include "station/yield_stats.h"
#include "tests/station/station_test_support.h"
#include "tests/support/scoped_time_zone.h"

namespace drovik::station {
namespace {

using stationtest::MakeRecord;

// In 2026 Central Europe's clocks go from 02:00 CET to 03:00 CEST on March 29
// (at 01:00 UTC) and from 03:00 CEST back to 02:00 CET on October 25 (at
// 01:00 UTC).
TEST(LocalTime, BoundsAreLocalUnlessTheyCarryTheirOffset) {
    const test::ScopedTimeZone zone(test::kCentralEurope);
    struct Case {
        const char* text;
        const char* since;
        const char* until;
    };
    const std::vector<Case> cases = {
        {"2026-12-16", "2026-12-15T23:00:00.000", "2026-12-16T22:59:59.999"},
        {"2026-12-16 07", "2026-12-16T06:00:00.000", "2026-12-16T06:59:59.999"},
        {"2026-07-01T12", "2026-07-01T10:00:00.000", "2026-07-01T10:59:59.999"},  // summer: UTC+2
        {"2026-12-16T07:12:01.3", "2026-12-16T06:12:01.300", "2026-12-16T06:12:01.399"},
        {"2026-12", "2026-11-30T23:00:00.000", "2026-12-31T22:59:59.999"},
        {"2026", "2025-12-31T23:00:00.000", "2026-12-31T22:59:59.999"},
        {"2026-12-16Z", "2026-12-16T00:00:00.000", "2026-12-16T23:59:59.999"},
        {"2026-12-16T07:12Z", "2026-12-16T07:12:00.000", "2026-12-16T07:12:59.999"},
        {"2026-12-16T07:12+05:30", "2026-12-16T01:42:00.000", "2026-12-16T01:42:59.999"},
        {"2026-12-16T07:12-0500", "2026-12-16T12:12:00.000", "2026-12-16T12:12:59.999"},
        {"2026-12-16T07-01", "2026-12-16T08:00:00.000", "2026-12-16T08:59:59.999"},
        // A day of 23 hours, and one of 25.
        {"2026-03-29", "2026-03-28T23:00:00.000", "2026-03-29T21:59:59.999"},
        {"2026-10-25", "2026-10-24T22:00:00.000", "2026-10-25T22:59:59.999"},
        // Skipped in spring: the moment the clock jumps.
        {"2026-03-29T02:30", "2026-03-29T01:00:00.000", "2026-03-29T00:59:59.999"},
        // Shown twice in autumn: its first showing, in summer time.
        {"2026-10-25T02:30", "2026-10-25T00:30:00.000", "2026-10-25T00:30:59.999"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(ReadTimeBound(c.text, BoundEnd::Since, reason).value_or("none: " + reason), c.since) << c.text;
        EXPECT_EQ(ReadTimeBound(c.text, BoundEnd::Until, reason).value_or("none: " + reason), c.until) << c.text;
    }
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"yesterday", ""},
        {"2026-12-16+01:00", ""},  // an offset needs a time of day
        {"2026-12-16T07:12 CET", ""},
        {"2026-13-01", "there is no month 13 (months go from 01 to 12)"},
        {"2026-02-29T10:00Z", "2026-02 has no day 29 (it has 28 days)"},
        {"2026-12-16T07:00+15:00", "there is no offset +15:00 (offsets go from -12:00 to +14:00)"},
    };
    for (const auto& [text, said] : refused) {
        std::string reason = "unset";
        EXPECT_FALSE(ReadTimeBound(text, BoundEnd::Since, reason)) << text;
        EXPECT_EQ(reason, said) << text;
    }
}

TEST(LocalTime, RecordTimesAndTheirSeconds) {
    EXPECT_EQ(RecordSeconds("1970-01-01T00:00:00.000Z"), 0);
    EXPECT_EQ(RecordSeconds("2026-12-16T07:12:01.340Z"), 1797405121);
    EXPECT_EQ(UtcSecondsText(1797405121), "2026-12-16T07:12:01");
    EXPECT_EQ(UtcSecondsText(-1), "1969-12-31T23:59:59");
    EXPECT_FALSE(RecordSeconds("2026-12-16"));
    EXPECT_FALSE(RecordSeconds("2026-12-16T07:1x:01Z"));
}

// Days and shifts of the site: the night shift of the 16th holds its units
// after midnight; the night the clocks go forward, the night shift is seven
// hours long and starts in winter time.
TEST(LocalTime, YieldPerLocalDayAndShift) {
    const test::ScopedTimeZone zone(test::kCentralEurope);
    std::vector<UnitRecord> records;
    for (const auto& [ended, result] : std::vector<std::pair<const char*, const char*>>{
             {"2026-12-16T05:30:00.000Z", "done"},     // 06:30 CET: the 16th's morning shift
             {"2026-12-16T21:30:00.000Z", "failed"},   // 22:30: the 16th's night shift
             {"2026-12-16T23:30:00.000Z", "done"},     // 00:30 on the 17th: still that night shift
             {"2026-12-17T04:59:59.999Z", "stopped"},  // 05:59:59
             {"2026-12-17T05:00:00.000Z", "done"},     // 06:00: the 17th's morning shift
             {"2026-03-29T03:30:00.000Z", "done"},     // 05:30 CEST: the night shift of March 28
             {"2026-03-29T04:00:00.000Z", "done"},     // 06:00 CEST: the morning shift
         })
        records.push_back(MakeRecord("A1", 1, result, ended));
    const YieldReport report = CountYield(records, {}, {6 * 60, 14 * 60, 22 * 60});
    auto counts = [](const YieldCount& c) { return std::vector<int>{c.done, c.failed, c.stopped}; };

    ASSERT_EQ(report.days.size(), 3u);
    EXPECT_EQ(report.days[0].day.date, "2026-03-29");
    EXPECT_EQ(report.days[0].day.zone, "CET/CEST");
    EXPECT_EQ(report.days[0].day.from, "2026-03-28T23:00:00");
    EXPECT_EQ(report.days[0].day.to, "2026-03-29T22:00:00");
    EXPECT_EQ(report.days[1].day.date, "2026-12-16");
    EXPECT_EQ(counts(report.days[1].count), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(report.days[2].day.date, "2026-12-17");
    EXPECT_EQ(counts(report.days[2].count), (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(report.zones, "CET, CEST");

    ASSERT_EQ(report.shifts.size(), 5u);
    const LocalShift& spring = report.shifts[0].shift;
    EXPECT_EQ(spring.Label(), "2026-03-28 22:00 CET-06:00 CEST") << "both zones when the clock changes";
    EXPECT_EQ(spring.from, "2026-03-28T21:00:00");
    EXPECT_EQ(spring.to, "2026-03-29T04:00:00") << "seven hours";
    EXPECT_EQ(report.shifts[1].shift.Label(), "2026-03-29 06:00-14:00 CEST");
    EXPECT_EQ(report.shifts[2].shift.Label(), "2026-12-16 06:00-14:00 CET");
    EXPECT_EQ(counts(report.shifts[2].count), (std::vector<int>{1, 0, 0}));
    const ShiftYield& night = report.shifts[3];
    EXPECT_EQ(night.shift.Label(), "2026-12-16 22:00-06:00 CET");
    EXPECT_EQ(night.shift.from, "2026-12-16T21:00:00");
    EXPECT_EQ(night.shift.to, "2026-12-17T05:00:00");
    EXPECT_EQ(counts(night.count), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(report.shifts[4].shift.key, "2026-12-17 06:00");
    EXPECT_EQ(counts(report.shifts[4].count), (std::vector<int>{1, 0, 0}));

    // Without shifts, days alone; in another zone, other days.
    EXPECT_TRUE(CountYield(records).shifts.empty());
    const test::ScopedTimeZone newYork("EST5EDT,M3.2.0,M11.1.0");
    const YieldReport west = CountYield(records);
    ASSERT_EQ(west.days.size(), 4u) << "05:30 CEST on March 29 is 23:30 EDT on the 28th";
    EXPECT_EQ(west.days[2].day.date, "2026-12-16");
    EXPECT_EQ(counts(west.days[2].count), (std::vector<int>{2, 1, 1})) << "00:30 CET is 18:30 EST the day before";
    EXPECT_EQ(west.zones, "EDT, EST");
}

}  // namespace
}  // namespace drovik::station
