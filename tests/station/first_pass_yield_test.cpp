// The first-pass and final yield of modules against a hand-counted table:
// a retry at another position, a module never done, a rework after done, an
// update to another image, a stopped unit and a unit without an id.
#include <gtest/gtest.h>

#include "station/first_pass_yield.h"
#include "tests/station/station_test_support.h"
#include "tests/support/scoped_time_zone.h"

namespace drovik::station {
namespace {

using stationtest::MakeRecord;

UnitRecord Unit(const std::string& id, const std::string& position, const std::string& result,
                const std::string& ended, const std::string& image = "") {
    UnitRecord record = MakeRecord(position, 1, result, ended);
    record.unitId = id;
    if (!image.empty()) record.imageSha256 = image;
    return record;
}

struct Row {
    std::string key;
    int ids, firstPass, finalDone;
};

void ExpectRows(const std::vector<IdYieldRow>& rows, const std::vector<Row>& expected) {
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].key, expected[i].key);
        EXPECT_EQ(rows[i].yield.ids, expected[i].ids) << rows[i].key;
        EXPECT_EQ(rows[i].yield.firstPass, expected[i].firstPass) << rows[i].key;
        EXPECT_EQ(rows[i].yield.finalDone, expected[i].finalDone) << rows[i].key;
    }
}

TEST(FirstPassYield, CountsModulesNotUnits) {
    const test::ScopedTimeZone zone("UTC0");
    const std::string update(64, 'a');
    // In no order: the count orders each id's units by their end.
    const std::vector<UnitRecord> records = {
        Unit("CM2", "A2", "done", "2026-12-16T08:05:00.000Z"),  // retried at another position
        Unit("CM1", "A1", "done", "2026-12-16T08:00:00.000Z"),
        Unit("CM2", "A1", "failed", "2026-12-16T08:01:00.000Z"),
        Unit("CM3", "A2", "failed", "2026-12-16T08:02:00.000Z"),
        Unit("CM3", "A2", "incomplete", "2026-12-16T08:06:00.000Z"),  // never done
        Unit("CM4", "A2", "done", "2026-12-16T08:03:00.000Z"),
        Unit("CM4", "A2", "done", "2026-12-16T09:00:00.000Z"),  // a rework after done
        Unit("CM5", "A1", "done", "2026-12-17T08:00:00.000Z"),
        Unit("CM5", "A1", "done", "2026-12-17T09:00:00.000Z", update),  // an update
        Unit("CM6", "A1", "stopped", "2026-12-17T10:00:00.000Z"),       // no unit
        Unit("", "A1", "failed", "2026-12-17T10:30:00.000Z"),           // no id
    };
    const FirstPassReport report = CountFirstPass(records);
    // Ids tried CM1..CM5; done first: CM1, CM4, CM5; done in the end: and CM2.
    EXPECT_EQ(report.total.ids, 5);
    EXPECT_EQ(report.total.firstPass, 3);
    EXPECT_EQ(report.total.finalDone, 4);
    EXPECT_DOUBLE_EQ(report.total.FirstPass().value(), 0.6);
    EXPECT_DOUBLE_EQ(report.total.Final().value(), 0.8);
    ExpectRows(report.positions, {{"line2-station3 A1", 3, 2, 2}, {"line2-station3 A2", 3, 2, 2}});
    const std::string image = MakeRecord("A1", 1, "done", "2026-12-16T08:00:00.000Z").imageSha256;
    ExpectRows(report.images, {{image, 5, 3, 4}, {update, 1, 1, 1}});
    ExpectRows(report.days, {{"2026-12-16", 4, 2, 3}, {"2026-12-17", 1, 1, 1}});
    EXPECT_FALSE(CountFirstPass({Unit("", "A1", "done", "2026-12-16T08:00:00.000Z")}).Any());
}

// A stop is no try: a module stopped (or left incomplete when the station
// died) and then done is done on its first pass; one only ever stopped is not
// among the ids tried. Its stopped units show apart.
TEST(FirstPassYield, AStoppedAttemptDoesNotSpoilTheFirstPass) {
    const test::ScopedTimeZone zone("UTC0");
    UnitRecord interrupted = Unit("CM2", "A1", "incomplete", "2026-12-16T08:00:00.000Z");
    interrupted.code = "interrupted";
    const std::vector<UnitRecord> records = {
        Unit("CM1", "A1", "stopped", "2026-12-16T07:00:00.000Z"),
        Unit("CM1", "A1", "done", "2026-12-16T07:10:00.000Z"),
        interrupted,
        Unit("CM2", "A2", "failed", "2026-12-16T08:10:00.000Z"),
        Unit("CM2", "A2", "done", "2026-12-16T08:20:00.000Z"),
        Unit("CM3", "A2", "stopped", "2026-12-16T09:00:00.000Z"),
    };
    const FirstPassReport report = CountFirstPass(records);
    EXPECT_EQ(report.total.ids, 2) << "CM3 was never tried";
    EXPECT_EQ(report.total.firstPass, 1) << "CM1: its stop is no try; CM2 failed its first try";
    EXPECT_EQ(report.total.finalDone, 2);
    EXPECT_EQ(report.total.stopped, 3);
    // CM2 was interrupted at A1 and tried at A2 only.
    ExpectRows(report.positions, {{"line2-station3 A1", 1, 1, 1}, {"line2-station3 A2", 1, 0, 1}});
}

// With the site's shifts, modules are counted per shift too, each shift
// labelled with its local start, end and zone; the night shift holds the
// units after midnight.
TEST(FirstPassYield, PerShiftInLocalTime) {
    const test::ScopedTimeZone zone(test::kCentralEurope);
    const std::vector<UnitRecord> records = {
        Unit("CM1", "A1", "failed", "2026-12-16T21:30:00.000Z"),  // 22:30 on the 16th
        Unit("CM1", "A1", "done", "2026-12-16T23:30:00.000Z"),    // 00:30 on the 17th: the same shift
        Unit("CM2", "A1", "done", "2026-12-17T05:00:00.000Z"),    // 06:00: the morning shift
    };
    const FirstPassReport report = CountFirstPass(records, {6 * 60, 14 * 60, 22 * 60});
    ExpectRows(report.shifts, {{"2026-12-16 22:00-06:00 CET", 1, 0, 1}, {"2026-12-17 06:00-14:00 CET", 1, 1, 1}});
    ExpectRows(report.days, {{"2026-12-16", 1, 0, 0}, {"2026-12-17", 2, 2, 2}});
    EXPECT_EQ(report.zones, "CET");
}

}  // namespace
}  // namespace drovik::station
