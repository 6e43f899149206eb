// line_data.h - what the line's page shows, read from the line's database:
// the stations' health (a snapshot kept fresh by a listener of the
// stations' notifications) and the line's figures from its records, each as
// the JSON of API version 1 (README: "The line's page").
//
// Today's figures (/api/v1/today) are counted by the stations' own code
// (yield_stats.h for units, first_pass_yield.h for modules known by their
// unit id) over the records of the local day of this process's time zone,
// and of the current shift when the site's shifts are given. A module's
// history is read as `drovik-cli records --unit-id` reads it from the line.
// The locks shown are each position's last event on the line (a lock not
// followed by a release) and the locks the stations' rows report.
//
// Principles:
// - Read only: every connection is made read-only on its own
//   (default_transaction_read_only), on top of a role that may only SELECT.
// - Every statement is parameterised: a request's values are bound; only
//   the presence of a filter, and grouping columns from a fixed list, shape
//   a query's text.
// - The stations' snapshot is one text shared by every live client: one
//   query per change, not one per client. A row not written for staleAfter
//   makes its station stale, and the snapshot is remade every second so a
//   station that stopped shows as such without any notification.
//
// Thread rules: every method from any thread (connections are pooled, one
// thread per connection at a time). Failures: the figures return false with
// a message for the client (never a password); the snapshot says when the
// database cannot be read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace drovik::station {
class LineDatabase;
}

namespace drovik::linepage {

// A request's query parameters.
using Params = std::multimap<std::string, std::string>;

struct LineDataSettings {
    std::string lineDb;  // no password in it (libpq's pgpass, as for the stations)
    std::chrono::seconds staleAfter{15};
    int nConnectTimeoutSeconds = 5;
    // The site's shifts (minutes after local midnight, ascending, as the
    // station file gives them); none: today's figures without a shift.
    std::vector<int> shiftStarts = {};
};

class LineData {
public:
    explicit LineData(LineDataSettings settings);
    ~LineData();  // Stop()
    LineData(const LineData&) = delete;
    LineData& operator=(const LineData&) = delete;

    // Starts the listener; false with error when the database cannot be
    // reached at all (a later loss is shown in the snapshot instead).
    bool Start(std::string& error);
    void Stop();

    // The newest stations' snapshot (JSON) and its number, which grows with
    // every new snapshot.
    std::pair<std::string, long long> Snapshot() const;
    // Waits up to limit for a snapshot newer than `seen`, or the stop.
    std::pair<std::string, long long> WaitForSnapshot(long long seen, std::chrono::milliseconds limit) const;
    bool Stopping() const;

    // The line's figures: /api/v1/yield, /pareto, /units-per-hour,
    // /outliers, /history, /today. False with error (a message for the client) and
    // bBadRequest when the request itself is wrong.
    bool Yield(const Params& params, nlohmann::json& out, std::string& error, bool& bBadRequest);
    bool Pareto(const Params& params, nlohmann::json& out, std::string& error, bool& bBadRequest);
    bool UnitsPerHour(const Params& params, nlohmann::json& out, std::string& error, bool& bBadRequest);
    bool Outliers(const Params& params, nlohmann::json& out, std::string& error, bool& bBadRequest);
    bool History(const Params& params, nlohmann::json& out, std::string& error, bool& bBadRequest);
    bool Today(const Params& params, nlohmann::json& out, std::string& error, bool& bBadRequest);

private:
    using Rows = std::vector<std::vector<std::string>>;
    std::unique_ptr<station::LineDatabase> Connect(std::string& error);
    // One statement on a pooled connection.
    bool Run(const std::string& sql, const std::vector<std::string>& values, Rows& rows, std::string& error);
    // work on a pooled connection (one made when none is idle).
    bool WithConnection(const std::function<bool(station::LineDatabase&, std::string&)>& work, std::string& error);
    void Listen();
    void MakeSnapshot(station::LineDatabase* connection, const std::string& problem);
    // Each position's lock on the line: the positions whose last event is a
    // lock (none on a schema that keeps no events).
    bool ReadLocks(station::LineDatabase& connection, Rows& locks, std::string& error);

    LineDataSettings settings_;
    std::thread listener_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    std::string snapshot_;
    long long snapshotNumber_ = 0;
    std::vector<std::unique_ptr<station::LineDatabase>> idle_;  // the pool
    int listenerSchema_ = 0;  // the schema version the listener's connection read (its thread only)
};

}  // namespace drovik::linepage
