// station_metrics.h - a station's metrics for Prometheus, served on
// /metrics at the address given (prometheus-cpp's pull exposer: its own
// small HTTP server on its own threads).
//
// What a scrape sees (names and labels as Prometheus' conventions want:
// base units, _total for counters, state sets as 0/1 gauges):
//   drovik_station_info{station,version}            1
//   drovik_units_total{position,result,code}        counter: units ended
//   drovik_unit_duration_seconds{position}          histogram: a unit's time,
//                                                   from its start to its end
//   drovik_position_phase{position,phase}           1 for the position's phase,
//                                                   0 for the others it has had
//   drovik_position_locked{position}                1 while locked
//   drovik_records_waiting                          records not yet sent
//   drovik_forwarder_errors_total                   failed sends to the line
//   drovik_last_record_sent_timestamp_seconds       Unix time; 0 before any
// code is "" for a unit done. A station is one target: its name is a label
// of drovik_station_info only, so a line's queries join on the target.
//
// Thread rules: every call from any thread (prometheus-cpp's metrics are
// atomic; the families' maps are locked here). Failures: Open returns
// nullptr with a message when the address cannot be listened on.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace prometheus {
class Counter;
class Exposer;
class Gauge;
class Histogram;
class Registry;
template <typename T>
class Family;
}  // namespace prometheus

namespace drovik::station {

class StationMetrics {
public:
    // address: "127.0.0.1:9464", "[::1]:9464" or ":9464" (every address);
    // port 0 picks a free one (Port() tells which).
    static std::unique_ptr<StationMetrics> Open(const std::string& address, const std::string& station,
                                                const std::string& version, std::string& error);
    ~StationMetrics();
    StationMetrics(const StationMetrics&) = delete;
    StationMetrics& operator=(const StationMetrics&) = delete;

    int Port() const;

    // A unit ended on the position, after so many seconds.
    void UnitEnded(const std::string& position, const std::string& result, const std::string& code,
                   double seconds);
    void SetPhase(const std::string& position, const std::string& phase);
    void SetLocked(const std::string& position, bool bLocked);
    void SetRecordsWaiting(int nWaiting);
    void ForwarderFailed();
    // Unix time of the last record the line's database confirmed.
    void SetLastRecordSent(double unixSeconds);

private:
    StationMetrics() = default;

    std::shared_ptr<prometheus::Registry> registry_;
    std::unique_ptr<prometheus::Exposer> exposer_;
    prometheus::Family<prometheus::Counter>* units_ = nullptr;
    prometheus::Family<prometheus::Histogram>* durations_ = nullptr;
    prometheus::Family<prometheus::Gauge>* phases_ = nullptr;
    prometheus::Family<prometheus::Gauge>* locks_ = nullptr;
    prometheus::Gauge* waiting_ = nullptr;
    prometheus::Counter* forwarderErrors_ = nullptr;
    prometheus::Gauge* lastSent_ = nullptr;
    std::mutex mutex_;
    std::map<std::string, std::map<std::string, prometheus::Gauge*>> phaseGauges_;  // position -> phase -> gauge
};

}  // namespace drovik::station
