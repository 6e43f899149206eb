// station_health.h - a station's health on the line's database: the writer
// a station keeps its row with, and the reader of every station's row.
//
// The writer never blocks its caller: Publish copies the state into a
// one-value slot (the newest wins; an older state not yet written is
// dropped, as only the newest matters) and wakes the writer's own thread,
// which upserts the row. The thread also writes the newest state again every
// refresh interval, so the row's time says the station is alive, and once
// more at Stop. It connects as the forwarder does (line_db.h: no password in
// the URL, keepalives, bounded connection attempts) and, while the server is
// away, tries again after 1 s, 2 s, ... up to refresh * 6.
//
// The row's time is the server's (now() at the write), and the reader ages
// it with the server's clock too: a station's clock being wrong makes no
// station look alive or dead. The row is never trusted to say the station
// is alive: a row older than staleAfter is shown as stale, whatever it says.
//
// A conflict: another host wrote the same station's row within the last
// 30 s (two stations given one name). The row keeps that host's name until
// the next write finds no other host.
//
// Thread rules: Publish and State from any thread; Start and Stop on the
// owner's thread. ReadStationHealth on the thread that owns the connection.
// Failures: the writer keeps its last error in State (never a password);
// ReadStationHealth returns false with a message.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace drovik::station {

class LineDatabase;

struct PositionHealth {
    std::string label;
    std::string phase;   // starting, waiting, first-stage, block, finishing, ended, port-missing
    std::string unitId;  // "" until modules carry ids
    int percent = 0;
    std::string since;  // UTC ISO 8601: when the phase began
    bool locked = false;
    std::string lastResult;  // "" before the first unit ended
    std::string lastCode;
};

// The positions as the row keeps them and the page shows them: label, phase,
// unit_id, percent, since, lock, last_result, last_code.
nlohmann::json PositionsJson(const std::vector<PositionHealth>& positions);

struct StationHealth {
    std::string station;
    std::string host;
    std::string version;
    std::string image;
    std::vector<PositionHealth> positions;
    int nRecordsWaiting = 0;
    std::string lastSent;   // the end time of the last record sent, "" before any
    std::string forwarder;  // connecting, connected, unreachable, refused; "off" without a line
    std::string lastError;  // "" when none
};

// A station's row as the line reads it.
struct StationHealthRow {
    StationHealth health;
    std::string updated;  // the row's time, UTC ISO 8601
    double ageSeconds = 0;
    bool stale = false;  // not heard from for staleAfter
    std::string conflictHost;  // "" when none
};

struct HealthWriterSettings {
    std::string lineDb;  // as the forwarder's: libpq connection string or URI, no password
    std::chrono::milliseconds refresh{5000};
    int nConnectTimeoutSeconds = 10;
};

struct HealthWriterState {
    bool connected = false;
    long long nWrites = 0;  // rows the server committed
    std::string lastError;
};

class StationHealthWriter {
public:
    explicit StationHealthWriter(HealthWriterSettings settings);
    ~StationHealthWriter();  // Stop(0)
    StationHealthWriter(const StationHealthWriter&) = delete;
    StationHealthWriter& operator=(const StationHealthWriter&) = delete;

    void Start();
    // The newest state, written as soon as the thread can.
    void Publish(const StationHealth& health);
    HealthWriterState State() const;
    // Writes the newest state once more if the server answers within limit,
    // then ends the thread. (A statement already sent to a server that
    // stopped answering holds it up to the connection's 20 s TCP timeout.)
    void Stop(std::chrono::milliseconds limit);

private:
    void Work();
    bool Write(LineDatabase& connection, const StationHealth& health, std::string& error);

    HealthWriterSettings settings_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<StationHealth> newest_;
    bool fresh_ = false;  // newest_ not yet written
    bool stop_ = false;
    std::chrono::steady_clock::time_point give_up_{};
    HealthWriterState state_;
};

// Every station's row, by name. staleAfter: how long a row may go without a
// write before its station is shown as not heard from.
bool ReadStationHealth(LineDatabase& connection, std::chrono::seconds staleAfter,
                       std::vector<StationHealthRow>& rows, std::string& error);

}  // namespace drovik::station
