// A station's /metrics scraped over HTTP and read as Prometheus' text
// format: the counters, the histogram and the gauges say what was fed; an
// address already taken is refused with a message.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <sstream>

#include "station/station_metrics.h"

namespace drovik::stationtest {
namespace {

// One sample of the text format: its name with its labels as written
// ("drovik_units_total{code=\"E12\",position=\"A1\",result=\"failed\"}").
using Samples = std::map<std::string, double>;

// Reads the text format strictly enough to fail on what Prometheus would
// not take: every line a comment (# HELP / # TYPE) or "name{labels} value".
Samples Parse(const std::string& text, std::map<std::string, std::string>& types) {
    Samples samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line.rfind("# TYPE ", 0) == 0) {
            std::istringstream words(line.substr(7));
            std::string name, type;
            words >> name >> type;
            types[name] = type;
            continue;
        }
        if (line.rfind("# HELP ", 0) == 0) continue;
        EXPECT_NE(line[0], '#') << line;
        const std::size_t space = line.rfind(' ');
        EXPECT_NE(space, std::string::npos) << line;
        std::string key = line.substr(0, space);
        const std::size_t brace = key.find('{');
        const std::string name = key.substr(0, brace);
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_:ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
                  std::string::npos)
            << line;
        if (brace != std::string::npos) {
            EXPECT_EQ(key.back(), '}') << line;
        }
        samples[key] = std::stod(line.substr(space + 1));
    }
    return samples;
}

TEST(StationMetrics, AScrapeSaysWhatWasFed) {
    std::string error;
    const auto metrics = station::StationMetrics::Open("127.0.0.1:0", "line1-station1", "1.0.0.1", error);
    ASSERT_NE(metrics, nullptr) << error;
    ASSERT_GT(metrics->Port(), 0);

    for (int n = 0; n < 3; ++n) metrics->UnitEnded("A1", "done", "", 25);
    metrics->UnitEnded("A1", "failed", "E12", 70);
    metrics->UnitEnded("A2", "no-module", "E40", 3);
    metrics->SetPhase("A1", "waiting");
    metrics->SetPhase("A1", "block");
    metrics->SetLocked("A2", true);
    metrics->SetRecordsWaiting(7);
    metrics->ForwarderFailed();
    metrics->ForwarderFailed();
    metrics->SetLastRecordSent(1797000000.5);

    httplib::Client client("127.0.0.1", metrics->Port());
    const auto answer = client.Get("/metrics");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
    EXPECT_NE(answer->get_header_value("Content-Type").find("text/plain"), std::string::npos);
    std::map<std::string, std::string> types;
    const Samples s = Parse(answer->body, types);

    EXPECT_EQ(types["drovik_units_total"], "counter");
    EXPECT_EQ(types["drovik_unit_duration_seconds"], "histogram");
    EXPECT_EQ(types["drovik_position_phase"], "gauge");
    EXPECT_EQ(types["drovik_forwarder_errors_total"], "counter");
    EXPECT_EQ(s.at("drovik_station_info{station=\"line1-station1\",version=\"1.0.0.1\"}"), 1);
    EXPECT_EQ(s.at("drovik_units_total{code=\"\",position=\"A1\",result=\"done\"}"), 3);
    EXPECT_EQ(s.at("drovik_units_total{code=\"E12\",position=\"A1\",result=\"failed\"}"), 1);
    EXPECT_EQ(s.at("drovik_units_total{code=\"E40\",position=\"A2\",result=\"no-module\"}"), 1);
    EXPECT_EQ(s.at("drovik_unit_duration_seconds_count{position=\"A1\"}"), 4);
    EXPECT_EQ(s.at("drovik_unit_duration_seconds_sum{position=\"A1\"}"), 145);
    EXPECT_EQ(s.at("drovik_unit_duration_seconds_bucket{position=\"A1\",le=\"30\"}"), 3);
    EXPECT_EQ(s.at("drovik_unit_duration_seconds_bucket{position=\"A1\",le=\"+Inf\"}"), 4);
    EXPECT_EQ(s.at("drovik_position_phase{phase=\"block\",position=\"A1\"}"), 1);
    EXPECT_EQ(s.at("drovik_position_phase{phase=\"waiting\",position=\"A1\"}"), 0);
    EXPECT_EQ(s.at("drovik_position_locked{position=\"A2\"}"), 1);
    EXPECT_EQ(s.at("drovik_records_waiting"), 7);
    EXPECT_EQ(s.at("drovik_forwarder_errors_total"), 2);
    EXPECT_DOUBLE_EQ(s.at("drovik_last_record_sent_timestamp_seconds"), 1797000000.5);

    // A taken address: a message that says what to do, no exception.
    const auto second = station::StationMetrics::Open("127.0.0.1:" + std::to_string(metrics->Port()), "x", "1", error);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(error.find("cannot serve metrics on 127.0.0.1:"), std::string::npos) << error;
}

}  // namespace
}  // namespace drovik::stationtest
