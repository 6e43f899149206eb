// station_metrics.cpp - see station_metrics.h.
#include "station/station_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <exception>

namespace drovik::station {

namespace {

// Unit durations: a small image takes seconds, a full one minutes at 57600 baud.
const prometheus::Histogram::BucketBoundaries kDurationBuckets = {5, 10, 20, 30, 45, 60, 90, 120, 180, 300, 600};

}  // namespace

std::unique_ptr<StationMetrics> StationMetrics::Open(const std::string& address, const std::string& station,
                                                     const std::string& version, std::string& error) {
    error.clear();
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<StationMetrics> metrics(new StationMetrics());
    metrics->registry_ = std::make_shared<prometheus::Registry>();
    prometheus::Registry& r = *metrics->registry_;
    // The registry owns this gauge; no pointer is kept because its value never changes after this.
    prometheus::BuildGauge()
        .Name("drovik_station_info")
        .Help("The station's name and drovik's version, always 1")
        .Register(r)
        .Add({{"station", station}, {"version", version}})
        .Set(1);
    // The family pointers refer to objects inside the registry, so they hold only as long as
    // registry_ does.
    metrics->units_ = &prometheus::BuildCounter()
                           .Name("drovik_units_total")
                           .Help("Units ended, by position, result and failure code (\"\" when done)")
                           .Register(r);
    metrics->durations_ = &prometheus::BuildHistogram()
                               .Name("drovik_unit_duration_seconds")
                               .Help("A unit's time from its start to its end")
                               .Register(r);
    metrics->phases_ = &prometheus::BuildGauge()
                            .Name("drovik_position_phase")
                            .Help("1 for the phase the position is in, 0 for the others")
                            .Register(r);
    metrics->locks_ =
        &prometheus::BuildGauge().Name("drovik_position_locked").Help("1 while the position is locked").Register(r);
    // Adding the series without labels here makes it show 0 before the first update, and gives the
    // setter a fixed gauge to write to.
    metrics->waiting_ = &prometheus::BuildGauge()
                             .Name("drovik_records_waiting")
                             .Help("Records not yet sent to the line's database")
                             .Register(r)
                             .Add({});
    metrics->forwarderErrors_ = &prometheus::BuildCounter()
                                     .Name("drovik_forwarder_errors_total")
                                     .Help("Failed attempts to send records to the line's database")
                                     .Register(r)
                                     .Add({});
    metrics->lastSent_ = &prometheus::BuildGauge()
                              .Name("drovik_last_record_sent_timestamp_seconds")
                              .Help("Unix time of the last record the line's database confirmed; 0 before any")
                              .Register(r)
                              .Add({});
    try {
        // Constructing the exposer binds the address and throws when it cannot, which becomes the
        // error text. The 2 is the number of its server threads.
        metrics->exposer_ = std::make_unique<prometheus::Exposer>(address, 2);
    } catch (const std::exception& e) {
        error = "cannot serve metrics on " + address + " (" + e.what() +
                "): give a free address and port, such as metrics = \"127.0.0.1:9464\"";
        return nullptr;
    }
    // The exposer keeps only a weak reference to the registry, so registry_ is what keeps the
    // metrics alive for scrapes.
    metrics->exposer_->RegisterCollectable(metrics->registry_);
    return metrics;
}

// Defined here because the header only declares Exposer, and unique_ptr needs the whole type to
// delete it. exposer_ is declared after registry_, so it is destroyed first and the server ends
// before the metrics go.
StationMetrics::~StationMetrics() = default;

// Asks the server for the port it really bound, which matters when the address gave port 0;
// returns 0 if it reports none.
int StationMetrics::Port() const {
    const std::vector<int> ports = exposer_->GetListeningPorts();
    return ports.empty() ? 0 : ports.front();
}

void StationMetrics::UnitEnded(const std::string& position, const std::string& result, const std::string& code,
                               double seconds) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Add returns the existing counter when the labels were seen before, so a second unit with the
    // same position, result and code raises it from 1 to 2.
    units_->Add({{"position", position}, {"result", result}, {"code", code}}).Increment();
    // The buckets count when the position's histogram is first created. A unit of 25 s falls in
    // the bucket up to 30.
    durations_->Add({{"position", position}}, kDurationBuckets).Observe(seconds);
}

void StationMetrics::SetPhase(const std::string& position, const std::string& phase) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::map<std::string, prometheus::Gauge*>& gauges = phaseGauges_[position];
    if (gauges.find(phase) == gauges.end()) gauges[phase] = &phases_->Add({{"position", position}, {"phase", phase}});
    // Going from waiting to block sets waiting to 0 and block to 1. Phases the position has not
    // had get no series, so the map grows only with the phases passed in.
    for (auto& [name, gauge] : gauges) gauge->Set(name == phase ? 1 : 0);
}

void StationMetrics::SetLocked(const std::string& position, bool bLocked) {
    const std::lock_guard<std::mutex> lock(mutex_);
    locks_->Add({{"position", position}}).Set(bLocked ? 1 : 0);
}

// No lock here or in the two calls below: Open set the pointers once, and the metrics' own updates
// are atomic.
void StationMetrics::SetRecordsWaiting(int nWaiting) { waiting_->Set(nWaiting); }

void StationMetrics::ForwarderFailed() { forwarderErrors_->Increment(); }

void StationMetrics::SetLastRecordSent(double unixSeconds) { lastSent_->Set(unixSeconds); }

}  // namespace drovik::station
