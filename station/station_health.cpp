// station_health.cpp - see station_health.h.
#include "station/station_health.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "station/line_db.h"

namespace drovik::station {

namespace {

using Clock = std::chrono::steady_clock;

// A conflict is another host's write within this window.
constexpr const char* kConflictWindow = "interval '30 seconds'";

// The row's positions as the station wrote them; what does not read as a
// position (another program's row, say) is left out rather than trusted.
std::vector<PositionHealth> ParsePositions(const std::string& text) {
    std::vector<PositionHealth> positions;
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // array, so it yields an empty list instead of a throw.
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return positions;
    for (const nlohmann::json& item : list) {
        if (!item.is_object()) continue;
        // A missing key and a value of another type both read as "", so one odd field does not
        // cost the rest of the position.
        auto text_of = [&](const char* key) {
            const auto it = item.find(key);
            return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        PositionHealth p;
        p.label = text_of("label");
        p.phase = text_of("phase");
        p.unitId = text_of("unit_id");
        p.since = text_of("since");
        p.lastResult = text_of("last_result");
        p.lastCode = text_of("last_code");
        // Clamped while still a double, since casting one outside int's range is undefined: 250.7
        // gives 100, -3 gives 0.
        if (const auto it = item.find("percent"); it != item.end() && it->is_number())
            p.percent = static_cast<int>(std::clamp(it->get<double>(), 0.0, 100.0));
        if (const auto it = item.find("lock"); it != item.end() && it->is_boolean()) p.locked = it->get<bool>();
        positions.push_back(std::move(p));
    }
    return positions;
}

}  // namespace

StationHealthWriter::StationHealthWriter(HealthWriterSettings settings) : settings_(std::move(settings)) {}

// The thread must be joined before thread_ is destroyed, as destroying a joinable std::thread ends
// the program.
StationHealthWriter::~StationHealthWriter() { Stop(std::chrono::milliseconds(0)); }

void StationHealthWriter::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Work(); });
}

void StationHealthWriter::Publish(const StationHealth& health) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        newest_ = health;
        fresh_ = true;
    }
    wake_.notify_one();
}

HealthWriterState StationHealthWriter::State() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void StationHealthWriter::Stop(std::chrono::milliseconds limit) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Only the first call sets the deadline; the destructor's Stop(0) after an owner's Stop
        // leaves it as it was.
        if (!stop_) give_up_ = Clock::now() + limit;
        stop_ = true;
    }
    wake_.notify_one();
    // Joined with mutex_ released, because Work needs it to see stop_ and to leave its wait.
    if (thread_.joinable()) thread_.join();
}

// Each round waits, copies the newest state, writes it with the mutex released, then records the
// outcome and sets the time of the next try. The connection belongs to this thread alone and is
// kept between rounds.
void StationHealthWriter::Work() {
    std::unique_ptr<LineDatabase> connection;
    const std::chrono::milliseconds maxRetry = settings_.refresh * 6;
    std::chrono::milliseconds retry{1000};
    bool failing = false;  // the last try failed: wait for nextWrite before the next
    Clock::time_point nextWrite = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // A fresh state ends the wait early only while writes succeed. After a failure a Publish
        // does not cut the retry delay short, but a stop does.
        wake_.wait_until(lock, nextWrite, [&] { return stop_ || (fresh_ && !failing) || Clock::now() >= nextWrite; });
        // Read once per round: a stop that arrives during a write leaves this false, so the loop
        // goes round again and the final write carries the newest state.
        const bool bStopping = stop_;
        if (bStopping && (!newest_ || Clock::now() >= give_up_)) break;
        if (!newest_) {
            nextWrite = Clock::now() + settings_.refresh;
            continue;
        }
        // Copied under the lock so that connecting and writing can run without it; Publish and
        // State then never wait for the network.
        const StationHealth health = *newest_;
        // Cleared before the write, not after it, so a Publish made meanwhile sets it again and is
        // written in the next round.
        fresh_ = false;
        lock.unlock();
        std::string error;
        if (connection && !connection->Ok()) connection.reset();
        if (!connection) {
            // The callback locks mutex_ itself, so the lock must be released by now. A stop alone
            // does not end the attempt; the deadline must have passed too.
            connection = LineDatabase::Connect(settings_.lineDb, settings_.nConnectTimeoutSeconds, [this] {
                const std::lock_guard<std::mutex> guard(mutex_);
                return stop_ && Clock::now() >= give_up_;
            }, error);
        }
        const bool bWritten = connection && Write(*connection, health, error);
        lock.lock();
        state_.connected = connection && connection->Ok();
        if (bWritten) {
            ++state_.nWrites;
            state_.lastError.clear();
            failing = false;
            retry = std::chrono::milliseconds(1000);
            nextWrite = Clock::now() + settings_.refresh;
        } else {
            state_.lastError = error;
            fresh_ = true;  // still to be written, newest or not
            failing = true;
            nextWrite = Clock::now() + retry;
            // Doubled after nextWrite has used it: with a refresh of 5 s the waits are 1, 2, 4, 8,
            // 16, then 30 s. The inner max keeps the cap at 1 s or more when refresh is very
            // short.
            retry = std::min(retry * 2, std::max(maxRetry, std::chrono::milliseconds(1000)));
        }
        if (bStopping) break;
    }
}

bool StationHealthWriter::Write(LineDatabase& connection, const StationHealth& h, std::string& error) {
    // In the update, s is the stored row and EXCLUDED the new one. Say host A writes at 0 s and B
    // at 3 s: conflict_host becomes A and conflict_seen 3 s. B's write at 8 s finds its own host
    // in the row but keeps A, as the conflict is under 30 s old; its write at 34 s clears the
    // name.
    static const std::string kUpsert =
        std::string("INSERT INTO drovik_station_state AS s (station, host, version, image, positions, "
                    "records_waiting, last_sent, forwarder, last_error, updated) "
                    "VALUES ($1, $2, $3, $4, $5::jsonb, $6::integer, $7, $8, $9, now()) "
                    "ON CONFLICT (station) DO UPDATE SET host = EXCLUDED.host, version = EXCLUDED.version, "
                    "image = EXCLUDED.image, positions = EXCLUDED.positions, "
                    "records_waiting = EXCLUDED.records_waiting, last_sent = EXCLUDED.last_sent, "
                    "forwarder = EXCLUDED.forwarder, last_error = EXCLUDED.last_error, updated = now(), "
                    "conflict_host = CASE WHEN s.host <> EXCLUDED.host AND s.updated > now() - ") +
        kConflictWindow + " THEN s.host WHEN s.conflict_seen > now() - " + kConflictWindow +
        " AND s.conflict_host <> EXCLUDED.host THEN s.conflict_host ELSE '' END, "
        "conflict_seen = CASE WHEN s.host <> EXCLUDED.host AND s.updated > now() - " +
        kConflictWindow + " THEN now() ELSE s.conflict_seen END";
    // Invalid UTF-8 from a label is replaced, never a reason to lose the row.
    const std::string positions =
        PositionsJson(h.positions).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (connection.Execute(kUpsert,
                           {h.station, h.host, h.version, h.image, positions,
                            std::to_string(h.nRecordsWaiting), h.lastSent, h.forwarder, h.lastError},
                           nullptr, error))
        return true;
    // PostgreSQL names row-level security when a policy rejects the row, so the hint about station
    // names is added only to that refusal and the server's own words stay in front.
    if (error.find("row-level security") != std::string::npos)
        error += " (another role keeps the row of station " + h.station + ": give each station its own name)";
    return false;
}

// Rows are cleared first, so a failed query leaves none from an earlier read.
bool ReadStationHealth(LineDatabase& connection, std::chrono::seconds staleAfter,
                       std::vector<StationHealthRow>& rows, std::string& error) {
    rows.clear();
    std::vector<std::vector<std::string>> table;
    // The loop below reads the columns by index, r[0] to r[11], so their order here must match it.
    // The conflict's age is checked again because a row that is no longer written would otherwise
    // keep its last conflict_host.
    const std::string sql =
        std::string("SELECT station, host, version, image, positions::text, records_waiting, last_sent, forwarder, "
                    "last_error, to_char(updated AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
                    "extract(epoch FROM now() - updated)::float8, "
                    "CASE WHEN conflict_seen > now() - ") +
        kConflictWindow + " THEN conflict_host ELSE '' END FROM drovik_station_state ORDER BY station";
    if (!connection.Execute(sql, {}, &table, error)) return false;
    for (const std::vector<std::string>& r : table) {
        StationHealthRow row;
        row.health.station = r[0];
        row.health.host = r[1];
        row.health.version = r[2];
        row.health.image = r[3];
        row.health.positions = ParsePositions(r[4]);
        row.health.nRecordsWaiting = std::atoi(r[5].c_str());
        row.health.lastSent = r[6];
        row.health.forwarder = r[7];
        row.health.lastError = r[8];
        row.updated = r[9];
        row.ageSeconds = std::strtod(r[10].c_str(), nullptr);
        // Strictly older: with staleAfter at 15 s, an age of 15.0 is not stale and 15.2 is.
        row.stale = row.ageSeconds > static_cast<double>(staleAfter.count());
        row.conflictHost = r[11];
        rows.push_back(std::move(row));
    }
    return true;
}

// The keys must stay the same as those ParsePositions looks up. Starting from an explicit array
// makes an empty list "[]" rather than "null".
nlohmann::json PositionsJson(const std::vector<PositionHealth>& positions) {
    nlohmann::json list = nlohmann::json::array();
    for (const PositionHealth& p : positions)
        list.push_back({{"label", p.label},
                        {"phase", p.phase},
                        {"unit_id", p.unitId},
                        {"percent", p.percent},
                        {"since", p.since},
                        {"lock", p.locked},
                        {"last_result", p.lastResult},
                        {"last_code", p.lastCode}});
    return list;
}

}  // namespace drovik::station
