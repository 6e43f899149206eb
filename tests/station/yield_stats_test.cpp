// The yield counted from records: which results count, the counts per
// position, image, day and station, Fisher's exact test against p-values
// computed exactly (python3, math.comb and fractions), and a table of
// stations for the flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "station/yield_stats.h"
#include "tests/station/station_test_support.h"
#include "tests/support/scoped_time_zone.h"

namespace drovik::stationtest {
namespace {

using station::CountYield;
using station::FisherGreaterP;
using station::UnitRecord;
using station::YieldReport;

TEST(YieldStats, FisherMatchesExactValues) {
    struct Case {
        // A 2x2 table, failures before done units in both pairs. For {3, 1, 1, 3} the tail is
        // one-sided: of the C(8,4) = 70 ways to place four failures, 16 put three here and 1 puts
        // all four, so p = 17/70.
        int a, b, c, d;  // failed here, done here, failed elsewhere, done elsewhere
        double p;
    };
    const std::vector<Case> cases = {
        {3, 1, 1, 3, 0.24285714285714285},  // Fisher's lady tasting tea: 17/70
        {1, 9, 11, 3, 0.9999663480953022},
        {5, 5, 5, 45, 0.007755231612850961},
        {0, 10, 5, 45, 1.0},
        {10, 10, 0, 60, 1.122118951341556e-07},
        {12, 38, 30, 420, 0.0003061941310570211},
        {5, 95, 20, 880, 0.09536859025108037},
        {50, 950, 150, 6850, 7.519210444105672e-07},
        {100, 900, 300, 8700, 7.601002710873937e-19},
        {300, 9700, 500, 39500, 7.221426579735046e-31},
        {200, 9800, 800, 39200, 0.5128693271705099},
        {20, 0, 0, 20, 7.254444551924844e-12},
        {1, 0, 0, 1, 0.5},
    };
    for (const Case& c : cases) {
        const double p = FisherGreaterP(c.a, c.b, c.c, c.d);
        // The tolerance is relative to the expected value. The cases go down to about 1e-31, where
        // a fixed tolerance such as 1e-9 would accept a plain 0.
        EXPECT_NEAR(p, c.p, c.p * 1e-9) << c.a << " " << c.b << " " << c.c << " " << c.d;
    }
    EXPECT_EQ(FisherGreaterP(3, 7, 0, 0), 1.0) << "nothing to compare with";
    EXPECT_EQ(FisherGreaterP(0, 0, 3, 7), 1.0) << "no units here";
}

// Two rows are easy to get wrong: an incomplete unit counts as stopped, not failed, and a result
// the code does not know counts as failed, so it lowers the yield instead of vanishing from it.
TEST(YieldStats, WhatCounts) {
    const std::vector<std::pair<const char*, station::Counted>> cases = {
        {"done", station::Counted::Done},
        {"failed", station::Counted::Failed},
        {"incomplete", station::Counted::Stopped},
        {"port-error", station::Counted::Failed},
        {"no-module", station::Counted::Failed},
        {"stopped", station::Counted::Stopped},
        {"something-new", station::Counted::Failed},
    };
    for (const auto& [result, counted] : cases) EXPECT_EQ(station::CountOf(result), counted) << result;
}

struct Position {
    std::string station;
    std::string label;
    int done;
    int failed;
    int stopped;
};

// Expands counts into single records, since CountYield takes records. Unit numbers run on across
// the three results of a position, and all records share one end time. Labels must not be empty:
// MakeRecord takes position.substr(1), which throws on an empty string.
std::vector<UnitRecord> RecordsOf(const std::vector<Position>& positions) {
    std::vector<UnitRecord> records;
    for (const Position& p : positions) {
        int unit = 0;
        auto add = [&](const char* result, int n) {
            for (int i = 0; i < n; ++i) {
                records.push_back(MakeRecord(p.label, ++unit, result, "2026-12-16T07:12:01.340Z"));
                // MakeRecord fills in a fixed station name, so it is replaced here; otherwise
                // positions of different stations would fall together.
                records.back().station = p.station;
            }
        };
        add("done", p.done);
        add("failed", p.failed);
        add("stopped", p.stopped);
    }
    return records;
}

// The tuples give done before failed, the reverse of the order FisherGreaterP takes. Stopped
// starts at 0, and a case that needs stopped units sets them afterwards.
std::vector<Position> Station(std::vector<std::tuple<const char*, int, int>> positions,
                              const char* name = "S") {
    std::vector<Position> result;
    for (const auto& [label, done, failed] : positions) result.push_back({name, label, done, failed, 0});
    return result;
}

TEST(YieldStats, TheFlagPicksTheWornPosition) {
    // The healthy background: 1 failure in 50 units, or 2 %. With three such positions, a worn one
    // is compared with 3 failures in 150.
    const auto fine = [](const char* label) { return std::tuple<const char*, int, int>{label, 49, 1}; };
    struct Case {
        const char* what;
        std::vector<Position> positions;
        std::vector<std::string> flagged;  // "station/label"
    };
    std::vector<Case> cases = {
        {"all alike", Station({{"A1", 48, 2}, {"A2", 48, 2}, {"A3", 48, 2}, {"A4", 48, 2}}), {}},
        {"one worn cable (p 6.9e-5)",
         Station({{"A1", 40, 10}, fine("A2"), fine("A3"), fine("A4")}),
         {"S/A1"}},
        {"too few units to tell", Station({{"A1", 0, 6}, fine("A2"), fine("A3"), fine("A4")}), {}},
        {"the least number of units", Station({{"A1", 0, 10}, fine("A2"), fine("A3"), fine("A4")}), {"S/A1"}},
        {"better than the rest", Station({{"A1", 50, 0}, {"A2", 40, 10}, {"A3", 40, 10}}), {}},
        {"one position only", Station({{"A1", 10, 40}}), {}},
        // p = 0.0085: below 1 %, not below 1 % / 4 positions.
        {"p under alpha but not under alpha / 4",
         Station({{"A1", 44, 6}, fine("A2"), fine("A3"), fine("A4")}),
         {}},
        // p = 0.0034: above 1 % / 4, but only 2 of the 4 positions are
        // tested (the others have too few units), so the threshold is 0.5 %.
        {"the threshold counts the positions tested",
         Station({{"A1", 43, 7}, {"A2", 130, 3}, {"A3", 5, 0}, {"A4", 5, 0}}),
         {"S/A1"}},
        {"each station on its own",
         [] {
             // Both positions of X fail half their units, so neither stands out within X. Were the
             // stations pooled, each would show 15 failures in 30 against 15 in 230 elsewhere, and
             // both would be flagged.
             auto x = Station({{"A1", 15, 15}, {"A2", 15, 15}}, "X");
             auto y = Station({{"A1", 100, 0}, {"A2", 100, 0}}, "Y");
             x.insert(x.end(), y.begin(), y.end());
             return x;
         }(),
         {}},
        // p = 0.00043 each, below 1 % / 8.
        {"two worn positions",
         Station({{"A1", 40, 10},
                  {"A2", 40, 10},
                  fine("A3"),
                  fine("A4"),
                  fine("A5"),
                  fine("A6"),
                  fine("A7"),
                  fine("A8")}),
         {"S/A1", "S/A2"}},
    };
    // Stopped units are no units: 40 of them and 5 done are 5 units, too few
    // to be flagged (as failures they would be).
    cases.push_back({"stopped units are not failures", Station({{"A1", 5, 0}, fine("A2"), fine("A3")}), {}});
    // Counted as failures, these would make 40 failed of 45 units against 2 of 100 elsewhere, far
    // past the threshold.
    cases.back().positions[0].stopped = 40;

    for (const Case& c : cases) {
        const YieldReport report = CountYield(RecordsOf(c.positions));
        std::vector<std::string> flagged;
        for (const auto& position : report.positions)
            if (position.flagged) flagged.push_back(position.station + "/" + position.position);
        // Compares order as well as content, so the expected labels must stand in the order in
        // which the report lists its positions.
        EXPECT_EQ(flagged, c.flagged) << c.what;
    }
}

TEST(YieldStats, CountsPerPositionImageDayAndStation) {
    // Days are counted in local time. With UTC the dates in the timestamps below are the expected
    // days; in another zone the records at the edges of the 16th could move to a neighbouring day.
    // The object must live until CountYield has run.
    const test::ScopedTimeZone zone("UTC0");
    std::vector<UnitRecord> records;
    auto add = [&](const char* station, const char* position, const char* result, const char* ended,
                   const char* sha) {
        // Every record gets unit number 1, so the three records of A2 also show that equal unit
        // numbers are not merged.
        records.push_back(MakeRecord(position, 1, result, ended));
        records.back().station = station;
        records.back().imageSha256 = sha;
        records.back().imagePath = std::string("/srv/") + sha + ".pmx";
    };
    // Deliberately not in time order: the first record added ends after the next two. The first
    // two also sit on the last and first millisecond of the same day.
    add("S", "A10", "done", "2026-12-16T23:59:59.999Z", "bb");
    add("S", "A2", "failed", "2026-12-16T00:00:00.000Z", "aa");
    add("S", "A2", "done", "2026-12-15T10:00:00.000Z", "aa");
    add("S", "A2", "stopped", "2026-12-17T08:00:00.000Z", "bb");
    add("R", "B1", "no-module", "2026-12-17T09:00:00.000Z", "aa");
    records.back().imagePath = "/srv/renamed.pmx";  // the newest path names the image

    const YieldReport report = CountYield(records);
    auto counts = [](const station::YieldCount& c) { return std::vector<int>{c.done, c.failed, c.stopped}; };

    ASSERT_EQ(report.positions.size(), 3u);
    EXPECT_EQ(report.positions[0].station + "/" + report.positions[0].position, "R/B1");
    EXPECT_EQ(report.positions[1].position, "A2") << "A2 before A10";
    EXPECT_EQ(report.positions[2].position, "A10");
    // One done, one failed and one stopped. The yield leaves the stopped one out: 1 / (1 + 1) =
    // 0.5.
    EXPECT_EQ(counts(report.positions[1].count), (std::vector<int>{1, 1, 1}));
    EXPECT_DOUBLE_EQ(report.positions[1].count.Yield(), 0.5);
    EXPECT_FALSE(report.positions[1].tested) << "too few units";
    EXPECT_EQ(report.positions[1].p, 1.0);

    ASSERT_EQ(report.images.size(), 2u);
    // Image bb was added first, but aa has the earliest record, on the 15th, so the order follows
    // time and not input. Images are told apart by hash: the renamed path still counts under aa,
    // where no-module makes the second failure.
    EXPECT_EQ(report.images[0].sha256, "aa") << "first used first";
    EXPECT_EQ(report.images[0].path, "/srv/renamed.pmx");
    EXPECT_EQ(counts(report.images[0].count), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(counts(report.images[1].count), (std::vector<int>{1, 0, 1}));

    ASSERT_EQ(report.days.size(), 3u);
    EXPECT_EQ(report.days[0].day.date, "2026-12-15");
    EXPECT_EQ(report.days[1].day.date, "2026-12-16");
    EXPECT_EQ(counts(report.days[1].count), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(counts(report.days[2].count), (std::vector<int>{0, 1, 1}));

    ASSERT_EQ(report.stations.size(), 2u);
    EXPECT_EQ(report.stations[0].station, "R");
    EXPECT_EQ(counts(report.stations[1].count), (std::vector<int>{2, 1, 1}));
    EXPECT_EQ(counts(report.total), (std::vector<int>{2, 2, 1}));
    // Five records, but four units, as the stopped one is left out.
    EXPECT_EQ(report.total.Units(), 4);

    EXPECT_EQ(CountYield({}).total.Units(), 0);
    // With no units the yield is defined as 0, not the NaN that 0.0 / 0.0 would give.
    EXPECT_EQ(CountYield({}).total.Yield(), 0.0);
}

TEST(YieldStats, LabelsInAPersonsOrder) {
    std::vector<std::string> labels = {"A10", "B1", "A2", "A1", "A02", "port10", "port9", "A"};
    std::sort(labels.begin(), labels.end(), station::LabelLess);
    // Digits compare as numbers, so port9 precedes port10, where plain string order would reverse
    // them. A02 and A2 have equal numbers yet still need a fixed order, because std::sort may
    // leave equivalent elements in either order.
    EXPECT_EQ(labels, (std::vector<std::string>{"A", "A1", "A02", "A2", "A10", "B1", "port9", "port10"}));
}

}  // namespace
}  // namespace drovik::stationtest
