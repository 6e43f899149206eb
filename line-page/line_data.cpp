// line_data.cpp - see line_data.h.
#include "line-page/line_data.h"

#include <algorithm>
#include <cstdlib>

#include "station/first_pass_yield.h"
#include "station/iso_time.h"
#include "station/line_db.h"
#include "station/local_time.h"
#include "station/records_store.h"
#include "station/shift_calendar.h"
#include "station/station_health.h"
#include "station/yield_stats.h"

namespace drovik::linepage {

namespace {

using nlohmann::json;

constexpr int kApiVersion = 1;
// Joined into the LISTEN statement as an identifier, because PostgreSQL takes no bound parameter
// there.
constexpr const char* kChannel = "drovik_station_state";
// How a record counts (as yield_stats.h counts them): done, stopped (not a
// unit), and every other result a failed unit.
constexpr const char* kDone = "count(*) FILTER (WHERE result = 'done')";
// Together with kDone this makes up the units; a stopped record is in neither. With 18 done, 2
// failed and 5 stopped there are 20 units.
constexpr const char* kFailed = "count(*) FILTER (WHERE result NOT IN ('done', 'stopped'))";
constexpr const char* kStopped = "count(*) FILTER (WHERE result = 'stopped')";
// Invalid UTF-8 in a station's text is replaced, never a reason to fail.
constexpr auto kReplace = json::error_handler_t::replace;

// A missing parameter and an empty one look the same to the callers, and both mean that the filter
// is not set.
std::string Param(const Params& params, const std::string& name) {
    const auto it = params.find(name);
    return it != params.end() ? it->second : std::string();
}

// The WHERE clause of the common filters (since, until, station, position,
// result, image), values bound as $n in `values`; false, a bad request, for
// a time that is not one.
bool Where(const Params& params, std::vector<std::string>& values, std::string& sql, std::string& error,
           bool& bBadRequest) {
    station::RecordFilter filter;
    filter.since = Param(params, "since");
    filter.until = Param(params, "until");
    error = station::TimeBoundProblem(filter);
    bBadRequest = !error.empty();
    if (bBadRequest) return false;
    // Stores the value and returns its placeholder, so the number is the value's place in the
    // vector: the first becomes $1. Callers hand in an empty vector and pass it on unchanged, or
    // text and values would no longer match.
    auto bind = [&](std::string value) {
        values.push_back(std::move(value));
        return "$" + std::to_string(values.size());
    };
    // The constant condition lets each filter below, and those that callers append themselves,
    // begin with AND.
    sql = " WHERE true";
    if (!filter.since.empty()) sql += " AND ended >= " + bind(station::AsRecordTime(filter.since));
    if (!filter.until.empty()) {
        const std::string p = bind(station::AsRecordTime(filter.until));
        // Compares only as many characters as the bound has, so a short bound includes the whole
        // period it names. With 2026-12-19T10 as the bound, a record ended at 2026-12-19T10:59
        // still passes, since its first 13 characters are equal. The one placeholder is used twice
        // for a single bound value.
        sql += " AND substr(ended, 1, length(" + p + ")) <= " + p;
    }
    // These names go into the SQL text as columns, which is possible because they come from this
    // fixed list; what the request supplies is bound.
    for (const char* name : {"station", "position", "result"})
        if (const std::string value = Param(params, name); !value.empty())
            sql += std::string(" AND ") + name + " = " + bind(value);
    if (const std::string image = Param(params, "image"); !image.empty()) {
        const std::string p = bind(image);
        // The path must match exactly, while the hash may be given by its beginning: AB12 finds
        // hashes that start with ab12. Only the request's text is lowered, so the stored hash has
        // to be in lower case to match.
        sql += " AND (image_path = " + p + " OR substr(image_sha256, 1, length(" + p + ")) = lower(" + p + "))";
    }
    return true;
}

// Meant for the count columns, which arrive as text. Text that does not begin with a number gives
// 0, not an error.
long long Number(const std::string& text) { return std::atoll(text.c_str()); }

// A position locked on the line: its station and label, the rule that
// locked it and when (UTC), from its last event.
struct LineLock {
    std::string station, position, rule, since;
};

// The pointer leads into the caller's vector and holds only while that vector is unchanged. Both
// station and label must match, because a label can occur on several stations.
const LineLock* LockOf(const std::vector<LineLock>& locks, const std::string& stationName, const std::string& label) {
    for (const LineLock& lock : locks)
        if (lock.station == stationName && lock.position == label) return &lock;
    return nullptr;
}

// Combines the station's own report with the locks read from the position events. Where an event
// holds a lock, it adds the rule and the time.
json StationJson(const station::StationHealthRow& row, const std::vector<LineLock>& locks) {
    const station::StationHealth& h = row.health;
    json positions = station::PositionsJson(h.positions);
    for (json& p : positions)
        if (const LineLock* lock = LockOf(locks, h.station, p.value("label", ""))) {
            // Set from the event even if the station's row does not report the lock yet. Positions
            // without an event lock keep what PositionsJson wrote.
            p["lock"] = true;
            p["lock_rule"] = lock->rule;
            p["locked_since"] = lock->since;
        }
    return {{"station", h.station},       {"host", h.host},
            {"version", h.version},       {"image", h.image},
            {"positions", positions},     {"records_waiting", h.nRecordsWaiting},
            {"last_sent", h.lastSent},    {"forwarder", h.forwarder},
            {"last_error", h.lastError},  {"updated", row.updated},
            {"age_s", row.ageSeconds},    {"stale", row.stale},
            {"conflict_host", row.conflictHost}};
}

// What a line engineer should look at first, most urgent first.
json Alerts(const std::vector<station::StationHealthRow>& rows, const std::vector<LineLock>& locks) {
    // The order of urgency comes from separate passes over the rows, one for each kind of alert,
    // so merging the loops would regroup the list by station. One station can appear under several
    // kinds.
    json alerts = json::array();
    auto add = [&](const char* kind, const std::string& name, std::string text) {
        alerts.push_back({{"kind", kind}, {"station", name}, {"text", std::move(text)}});
    };
    for (const auto& row : rows)
        if (row.stale)
            add("stale", row.health.station,
                "not heard from for " + std::to_string(static_cast<long long>(row.ageSeconds)) + " s");
    for (const auto& row : rows)
        if (!row.conflictHost.empty())
            add("conflict", row.health.station,
                "written by two hosts: " + row.health.host + " and " + row.conflictHost + "; give each its own name");
    for (const auto& row : rows) {
        const std::string& f = row.health.forwarder;
        if (f == "unreachable" || f == "refused")
            add("forwarder", row.health.station,
                "not forwarding (" + f + "), " + std::to_string(row.health.nRecordsWaiting) + " records waiting" +
                    (row.health.lastError.empty() ? "" : ": " + row.health.lastError));
    }
    // Event locks come first because they carry a time and perhaps a rule. The pass after this one
    // adds a lock from a station's row only where LockOf finds no event for it, so a position
    // known from both sources is not listed twice.
    for (const LineLock& lock : locks)
        add("lock", lock.station,
            "position " + lock.position + " locked since " + lock.since + (lock.rule.empty() ? "" : ": " + lock.rule) +
                "; it takes no module until a technician releases it");
    // A lock the station's row reports before its event reached the line.
    for (const auto& row : rows)
        for (const auto& p : row.health.positions)
            if (p.locked && LockOf(locks, row.health.station, p.label) == nullptr)
                add("lock", row.health.station, "position " + p.label + " is locked");
    return alerts;
}

// Null keeps a share that cannot be computed apart from a real share of 0.
json Share(std::optional<double> share) { return share ? json(*share) : json(nullptr); }

// A group's units as yield_stats.h counts them and its modules as
// first_pass_yield.h counts them.
json Figures(const station::YieldCount& count, const station::IdYield& modules) {
    // Units and modules are counted separately: stopped records are reported but do not enter the
    // units, and without units the yield is null, not a division by zero. The caller adds the
    // station and position keys.
    return {{"units", count.Units()},
            {"done", count.done},
            {"failed", count.failed},
            {"stopped", count.stopped},
            {"yield", count.Units() > 0 ? json(count.Yield()) : json(nullptr)},
            {"ids", modules.ids},
            {"first_pass_yield", Share(modules.FirstPass())},
            {"final_yield", Share(modules.Final())}};
}

// The rows of a period [from, to) (UTC record-time text): per station, its
// own row (position "") and then its positions, as a person orders labels.
json PeriodRows(const std::vector<station::UnitRecord>& records, const std::string& from, const std::string& to) {
    // Each record inside the period goes into the unit tally, and those with a unit id are also
    // kept by station for the module counts. Both therefore cover exactly the same period.
    station::YieldTally tally;
    std::map<std::string, std::vector<station::UnitRecord>> withIds;  // by station
    for (const station::UnitRecord& record : records) {
        // The period is half open, so a record that ended exactly at its end belongs to the next
        // period and adjoining periods do not count it twice. Comparing text works because record
        // times begin with the year and go down to smaller parts.
        if (record.ended < from || record.ended >= to) continue;
        tally.Add(record);
        // A record without an id still counts as a unit, but it cannot be assigned to a module.
        if (!record.unitId.empty()) withIds[record.station].push_back(record);
    }
    const station::YieldReport report = tally.Report();
    json rows = json::array();
    for (const station::StationYield& s : report.stations) {
        // For a station whose records carry no ids, the map access creates an empty list, and the
        // module counts are taken from that.
        const station::FirstPassReport modules = station::CountFirstPass(withIds[s.station]);
        json row = Figures(s.count, modules.total);
        row["station"] = s.station;
        row["position"] = "";
        rows.push_back(std::move(row));
        for (const station::PositionYield& p : report.positions) {
            // The report holds the positions of all stations in one list; this filter puts each
            // station's positions directly behind its own row.
            if (p.station != s.station) continue;
            const std::string key = p.station + " " + p.position;  // as first_pass_yield.h keys a position
            // A position without any module ids may have no row here, and then default module
            // figures are used beside its real unit counts.
            const auto it = std::find_if(modules.positions.begin(), modules.positions.end(),
                                         [&](const station::IdYieldRow& m) { return m.key == key; });
            json prow = Figures(p.count, it != modules.positions.end() ? it->yield : station::IdYield{});
            prow["station"] = p.station;
            prow["position"] = p.position;
            // Only position rows carry this key; a station's own row has none.
            prow["flagged"] = p.flagged;
            rows.push_back(std::move(prow));
        }
    }
    return rows;
}

// A record as the line's history lists it.
json HistoryJson(const station::UnitRecord& r) {
    return {{"id", r.id},
            {"station", r.station},
            {"position", r.position},
            {"unit", r.unit},
            {"unit_id", r.unitId},
            {"attempt", r.attempt},
            {"rework", r.rework},
            {"operator", r.operatorName},
            {"image", r.imagePath},
            {"image_sha256", r.imageSha256},
            {"started", r.started},
            {"ended", r.ended},
            {"result", r.result},
            {"code", r.code},
            {"reason", r.reason},
            {"transfer_s", r.transferSeconds},
            {"resends", r.resends}};
}

}  // namespace

LineData::LineData(LineDataSettings settings) : settings_(std::move(settings)) {}

// Destroying a std::thread that is still joinable ends the process, so the listener has to be
// joined before the members go.
LineData::~LineData() { Stop(); }

// Must be called without mutex_ held: the callback handed to the connection goes through Stopping,
// which takes that mutex, and the mutex is not recursive. The callback lets a shutdown be noticed
// while a connection is in use.
std::unique_ptr<station::LineDatabase> LineData::Connect(std::string& error) {
    auto connection = station::LineDatabase::Connect(settings_.lineDb, settings_.nConnectTimeoutSeconds,
                                                       [this] { return Stopping(); }, error);
    // Makes the session's transactions read-only by default. If the setting fails, the connection
    // is dropped, so callers do not get one that lacks it.
    if (connection && !connection->Execute("SET default_transaction_read_only = on", {}, nullptr, error))
        connection.reset();
    return connection;
}

// The first connection is made on the caller's thread, so a wrong setting or an absent database is
// returned as an error and no thread is started.
bool LineData::Start(std::string& error) {
    auto first = Connect(error);
    if (!first) return false;
    // Made before the listener exists, so a snapshot is there as soon as Start succeeds. The order
    // also keeps listenerSchema_, which has no lock, to one thread at a time.
    MakeSnapshot(first.get(), "");
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The connection is kept for the first request; the listener opens its own.
        idle_.push_back(std::move(first));
    }
    listener_ = std::thread([this] { Listen(); });
    return true;
}

// May be called more than once, as by a caller and then the destructor: after the first join the
// thread is no longer joinable.
void LineData::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so a waiter cannot test the flag, miss the notification and then
        // sleep on. The lock is released before the join because the listener needs it to read the
        // flag.
        stop_ = true;
    }
    changed_.notify_all();
    // The notification does not end the listener's wait for database messages, so the join can
    // last until that wait of up to a second is over.
    if (listener_.joinable()) listener_.join();
}

bool LineData::Stopping() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

// Text and number are copied under one lock, so the number belongs to the text returned with it.
std::pair<std::string, long long> LineData::Snapshot() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return {snapshot_, snapshotNumber_};
}

// Returns on a newer snapshot, at the limit or on Stop, and the caller tells these apart by the
// number. A caller that has seen 7 while the current number is 9 gets 9 at once; number 8 is
// skipped, which loses nothing since each snapshot is complete.
std::pair<std::string, long long> LineData::WaitForSnapshot(long long seen, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return stop_ || snapshotNumber_ > seen; });
    return {snapshot_, snapshotNumber_};
}

// Collects the locks that still hold. The test for a lock stands outside the inner query on
// purpose: if a position was locked at 10:00 and released at 10:05, its last event is the release
// and the position drops out, while a test inside would find the old lock again.
bool LineData::ReadLocks(station::LineDatabase& connection, Rows& locks, std::string& error) {
    locks.clear();
    // to_regclass: a schema before position events has none, and no error.
    if (listenerSchema_ == 0) {
        Rows has;
        if (!connection.Execute("SELECT to_regclass('drovik_position_events') IS NOT NULL", {}, &has, error))
            return false;
        // PostgreSQL sends a true boolean as the text t. Without the table the result is an empty
        // list and success, and the check is repeated for the next snapshot, so a table created
        // later is found.
        if (has.empty() || has[0][0] != "t") return true;
        // Remembered for as long as the listener keeps its connection, which saves the table check
        // on later snapshots.
        listenerSchema_ = 1;
    }
    // Each position's last event, by its time and then the order the line
    // received them; a lock not followed by a release holds.
    return connection.Execute(
        "SELECT station, position, rule, time FROM (SELECT DISTINCT ON (station, position) station, position, "
        "event, rule, time FROM drovik_position_events ORDER BY station, position, time DESC, arrival DESC) AS last "
        "WHERE event = 'locked' ORDER BY station, position",
        {}, &locks, error);
}

// Builds the complete state and publishes it under a new number. Without a connection, the
// stations and locks are empty and the problem text explains why. If the stations can be read but
// the locks cannot, the stations are still published, with the database marked as not ok.
void LineData::MakeSnapshot(station::LineDatabase* connection, const std::string& problem) {
    std::vector<station::StationHealthRow> rows;
    std::vector<LineLock> locks;
    std::string error = problem;
    if (connection != nullptr && station::ReadStationHealth(*connection, settings_.staleAfter, rows, error)) {
        Rows lockRows;
        if (ReadLocks(*connection, lockRows, error))
            for (const auto& r : lockRows) locks.push_back({r[0], r[1], r[2], r[3]});
    }
    json lockList = json::array();
    for (const LineLock& lock : locks)
        lockList.push_back(
            {{"station", lock.station}, {"position", lock.position}, {"rule", lock.rule}, {"since", lock.since}});
    json snapshot = {{"api", kApiVersion},
                     {"stale_after_s", settings_.staleAfter.count()},
                     {"database", {{"ok", error.empty()}, {"error", error}}},
                     {"stations", json::array()},
                     {"locks", lockList},
                     {"alerts", Alerts(rows, locks)}};
    for (const auto& row : rows) snapshot["stations"].push_back(StationJson(row, locks));
    // The text is made before the lock is taken, so readers wait only for the move and not for the
    // formatting.
    std::string text = snapshot.dump(-1, ' ', false, kReplace);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        snapshot_ = std::move(text);
        // Raised in the same locked section that replaces the text; WaitForSnapshot recognises a
        // new snapshot by this number alone.
        ++snapshotNumber_;
    }
    changed_.notify_all();
}

// The listener thread's loop: connect, subscribe, then remake the snapshot after each wait. A lost
// connection is published as a problem and the next pass connects again.
void LineData::Listen() {
    std::unique_ptr<station::LineDatabase> connection;
    while (!Stopping()) {
        std::string error;
        if (!connection) {
            listenerSchema_ = 0;  // read again: the line may have been migrated meanwhile
            connection = Connect(error);
            if (connection && !connection->Execute(std::string("LISTEN ") + kChannel, {}, nullptr, error))
                connection.reset();
            if (!connection) {
                // Published on every failed attempt, so waiting readers learn of the fault without
                // having to reach their own limit.
                MakeSnapshot(nullptr, error);
                std::unique_lock<std::mutex> lock(mutex_);
                // Pauses between attempts so that an unreachable database is not tried without a
                // break. Stop ends the pause early; other notifications on the same condition do
                // not, because the predicate looks at the flag only.
                changed_.wait_for(lock, std::chrono::seconds(2), [&] { return stop_; });
                continue;
            }
            // Comes after the subscription: a change made before LISTEN is read here, and a later
            // one brings a notification. In the opposite order, a change between the two would go
            // unnoticed until the next regular snapshot.
            MakeSnapshot(connection.get(), "");
        }
        // A second's wait: the snapshot is remade after it even without a
        // change, so that stations age into stale on the page.
        std::vector<std::string> payloads;
        // The payloads are not examined, since any change leads to a full read. Several
        // notifications received in one wait therefore cost a single snapshot.
        if (!connection->WaitForNotifications(std::chrono::milliseconds(1000), payloads, error)) {
            connection.reset();
            MakeSnapshot(nullptr, error);
            continue;
        }
        MakeSnapshot(connection.get(), "");
    }
}

// Lends one connection to the work and takes it back afterwards. The mutex guards only the list of
// idle connections and is not held while the work runs, so requests can query side by side, each
// on its own connection.
bool LineData::WithConnection(const std::function<bool(station::LineDatabase&, std::string&)>& work,
                              std::string& error) {
    std::unique_ptr<station::LineDatabase> connection;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            connection = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    // An idle connection may have failed since its last use; it is replaced by a new one before
    // the work begins.
    if (connection && !connection->Ok()) connection.reset();
    if (!connection) connection = Connect(error);
    if (!connection) return false;
    const bool bOk = work(*connection, error);
    // What counts is the state of the connection, not the result of the work: after a refused
    // query it can be used again, but a broken one is closed when the function returns.
    if (connection->Ok()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        // At most eight are kept. A ninth returned at a busy moment is closed, which limits the
        // idle sessions on the server but not the number in use at once.
        if (idle_.size() < 8) idle_.push_back(std::move(connection));
    }
    return bOk;
}

bool LineData::Run(const std::string& sql, const std::vector<std::string>& values, Rows& rows, std::string& error) {
    return WithConnection(
        [&](station::LineDatabase& connection, std::string& failure) {
            return connection.Execute(sql, values, &rows, failure);
        },
        error);
}

bool LineData::Yield(const Params& params, json& out, std::string& error, bool& bBadRequest) {
    // Grouping columns only from this list; "by" names them.
    static const std::vector<std::pair<std::string, std::string>> kGroups = {
        {"station", "station"}, {"position", "position"}, {"image", "image_path"}, {"day", "substr(ended, 1, 10)"}};
    std::vector<std::string> by;
    std::string wanted = Param(params, "by");
    // Without a choice all four groupings apply, which gives the finest rows.
    if (wanted.empty()) wanted = "station,position,image,day";
    // For \"station,day\" the first pass takes the name up to index 7 and goes on at 8; the second
    // finds no comma, takes the rest and ends the loop with 12, past the length of 11. Because the
    // test includes the length itself, a trailing comma yields an empty name, which is refused
    // below.
    for (std::size_t from = 0; from <= wanted.size();) {
        const std::size_t comma = std::min(wanted.find(',', from), wanted.size());
        const std::string name = wanted.substr(from, comma - from);
        const auto it = std::find_if(kGroups.begin(), kGroups.end(), [&](const auto& g) { return g.first == name; });
        // Column names cannot be bound as values and become part of the SQL text, so a name
        // outside the list must not get past this point.
        if (it == kGroups.end()) {
            bBadRequest = true;
            error = "by takes station, position, image and day, separated by commas";
            return false;
        }
        // A name given twice is used once, which keeps the column positions and the keys of a row
        // in step.
        if (std::find(by.begin(), by.end(), name) == by.end()) by.push_back(name);
        from = comma + 1;
    }
    std::vector<std::string> values;
    std::string where;
    if (!Where(params, values, where, error, bBadRequest)) return false;
    // Built in the order of the names, so result column n belongs to name n. The search cannot
    // fail here, since each name was found in the list above.
    std::string columns;
    for (const std::string& name : by)
        columns += (columns.empty() ? "" : ", ") +
                   std::find_if(kGroups.begin(), kGroups.end(), [&](const auto& g) { return g.first == name; })->second;
    Rows rows;
    if (!Run("SELECT " + columns + ", " + kDone + ", " + kFailed + ", " + kStopped + " FROM drovik_records" + where +
                 " GROUP BY " + columns + " ORDER BY " + columns,
             values, rows, error))
        return false;
    json list = json::array();
    for (const auto& r : rows) {
        json row;
        for (std::size_t n = 0; n < by.size(); ++n) row[by[n]] = r[n];
        // The counts follow the grouping columns in the order of the SELECT. Grouped by station
        // and day, columns 0 and 1 are the names, 2 is done, 3 failed and 4 stopped.
        const long long nDone = Number(r[by.size()]), nFailed = Number(r[by.size() + 1]);
        row["units"] = nDone + nFailed;
        row["done"] = nDone;
        row["failed"] = nFailed;
        row["stopped"] = Number(r[by.size() + 2]);
        // A group with nothing but stopped records has no units and gets 0.0 here, whereas Figures
        // reports null in that case.
        row["yield"] = nDone + nFailed > 0 ? static_cast<double>(nDone) / static_cast<double>(nDone + nFailed) : 0.0;
        // Modules are counted for today (/api/v1/today): a module's yield
        // needs every unit of each id, which over any period is a read of
        // its every record, the one read that grows with the line.
        row["first_pass_yield"] = nullptr;
        row["final_yield"] = nullptr;
        list.push_back(std::move(row));
    }
    out = {{"api", kApiVersion}, {"by", by}, {"rows", list}};
    return true;
}

// Lists the causes of failure, most frequent first, each with its share and the running share up
// to it. Equal counts are ordered by code, so the same data gives the same list.
bool LineData::Pareto(const Params& params, json& out, std::string& error, bool& bBadRequest) {
    std::vector<std::string> values;
    std::string where;
    if (!Where(params, values, where, error, bBadRequest)) return false;
    Rows rows;
    // A failure without a code is counted under its result.
    if (!Run("SELECT CASE WHEN code = '' THEN result ELSE code END AS c, count(*) FROM drovik_records" + where +
                 " AND result NOT IN ('done', 'stopped') GROUP BY c ORDER BY count(*) DESC, c",
             values, rows, error))
        return false;
    // The total is needed before the first share can be computed. It is zero only if there are no
    // rows, and then the loop that divides by it does not run.
    long long nTotal = 0;
    for (const auto& r : rows) nTotal += Number(r[1]);
    json list = json::array();
    long long nSoFar = 0;
    for (const auto& r : rows) {
        // Summed as whole numbers, so rounding does not build up. Counts of 6, 3 and 1 give
        // cumulative shares of 0.6, 0.9 and exactly 1.
        nSoFar += Number(r[1]);
        list.push_back({{"code", r[0]},
                        {"count", Number(r[1])},
                        {"share", static_cast<double>(Number(r[1])) / static_cast<double>(nTotal)},
                        {"cumulative", static_cast<double>(nSoFar) / static_cast<double>(nTotal)}});
    }
    out = {{"api", kApiVersion}, {"failed", nTotal}, {"codes", list}};
    return true;
}

// Counts units by hour and station. The default start is cut to the full hour, so the oldest hour
// is complete: at 14:25 the list begins with 14:00 of the day before.
bool LineData::UnitsPerHour(const Params& params, json& out, std::string& error, bool& bBadRequest) {
    std::vector<std::string> values;
    std::string where;
    if (!Where(params, values, where, error, bBadRequest)) return false;
    // Without since: the last 24 hours by the server's clock.
    if (Param(params, "since").empty())
        where += " AND ended >= to_char((now() - interval '24 hours') AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24')";
    Rows rows;
    // The first 13 characters of a record time are its date and hour, as in 2026-12-19T14. An hour
    // without records has no row, while one with only stopped records appears with 0 units.
    if (!Run(std::string("SELECT substr(ended, 1, 13) AS h, station, ") + kDone + ", " + kFailed +
                 " FROM drovik_records" + where + " GROUP BY h, station ORDER BY h, station",
             values, rows, error))
        return false;
    json list = json::array();
    for (const auto& r : rows)
        list.push_back({{"hour", r[0] + ":00Z"},
                        {"station", r[1]},
                        {"units", Number(r[2]) + Number(r[3])},
                        {"done", Number(r[2])},
                        {"failed", Number(r[3])}});
    out = {{"api", kApiVersion}, {"hours", list}};
    return true;
}

// Looks for positions that fail more often than the rest of the line. One query brings the counts,
// and the comparison figures are derived by subtracting a position's own counts from the totals.
bool LineData::Outliers(const Params& params, json& out, std::string& error, bool& bBadRequest) {
    std::vector<std::string> values;
    std::string where;
    if (!Where(params, values, where, error, bBadRequest)) return false;
    Rows rows;
    if (!Run(std::string("SELECT station, position, ") + kDone + ", " + kFailed + " FROM drovik_records" + where +
                 " GROUP BY station, position",
             values, rows, error))
        return false;
    station::YieldRules rules;
    struct Cell {
        std::string station, position;
        long long nDone, nFailed;
    };
    std::vector<Cell> cells;
    long long nLineDone = 0, nLineFailed = 0;
    std::map<std::string, std::pair<long long, long long>> byLabel;  // label -> (done, failed) on every station
    // All totals must be complete before the first comparison, so the cells are collected here and
    // judged in a later pass.
    for (const auto& r : rows) {
        cells.push_back({r[0], r[1], Number(r[2]), Number(r[3])});
        nLineDone += cells.back().nDone;
        nLineFailed += cells.back().nFailed;
        byLabel[r[1]].first += cells.back().nDone;
        byLabel[r[1]].second += cells.back().nFailed;
    }
    // Each position against the rest of the whole line (Fisher's exact
    // test, one-sided), Bonferroni over every position tested.
    int nTested = 0;
    // Uses the same conditions as the test loop below. If the two differed, the threshold would be
    // divided by a number other than the tests actually made.
    for (const Cell& c : cells)
        if (c.nDone + c.nFailed >= rules.minUnits && cells.size() > 1) ++nTested;
    // The more positions are tested, the smaller p must be: an alpha of 0.05 over 10 positions
    // would leave 0.005 for each. With nothing tested the threshold is 0 and the list stays empty.
    const double threshold = nTested > 0 ? rules.alpha / nTested : 0;
    json list = json::array();
    auto rate = [](long long nFailed, long long nUnits) {
        return nUnits > 0 ? json(static_cast<double>(nFailed) / static_cast<double>(nUnits)) : json(nullptr);
    };
    {
        // lgamma (inside the test) may write the C library's signgam.
        static std::mutex lgammaMutex;
        // The mutex is static, so it covers simultaneous requests and other LineData objects too.
        // It is taken after the query, and requests do not wait here for the database.
        const std::lock_guard<std::mutex> lock(lgammaMutex);
        for (const Cell& c : cells) {
            const long long nUnits = c.nDone + c.nFailed;
            if (nUnits < rules.minUnits || cells.size() < 2) continue;
            // With 95 done and 5 failed on the line, a position with 17 done and 3 failed leaves
            // 78 and 2: its rate of 0.15 is set against 0.025.
            const long long nRestDone = nLineDone - c.nDone, nRestFailed = nLineFailed - c.nFailed;
            const double p = station::FisherGreaterP(static_cast<int>(c.nFailed), static_cast<int>(c.nDone),
                                                     static_cast<int>(nRestFailed), static_cast<int>(nRestDone));
            const auto& label = byLabel[c.position];
            // The same label on the other stations, which helps to tell a fault of one station
            // from one that follows the position. If no other station has units there, both counts
            // are 0 and the rate is null.
            const long long nSameDone = label.first - c.nDone, nSameFailed = label.second - c.nFailed;
            list.push_back({{"station", c.station},
                            {"position", c.position},
                            {"units", nUnits},
                            {"failed", c.nFailed},
                            {"rate", rate(c.nFailed, nUnits)},
                            {"rest_of_line_rate", rate(nRestFailed, nRestDone + nRestFailed)},
                            {"same_position_elsewhere_rate", rate(nSameFailed, nSameDone + nSameFailed)},
                            {"p", p},
                            {"flagged", p < threshold}});
        }
    }
    // The least likely to be chance comes first; positions with equal p keep the order in which
    // they were added.
    std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
        return a["p"].get<double>() < b["p"].get<double>();
    });
    out = {{"api", kApiVersion}, {"tested", nTested}, {"threshold", threshold}, {"positions", list}};
    return true;
}

bool LineData::History(const Params& params, json& out, std::string& error, bool& bBadRequest) {
    // As `drovik-cli records` reads the line: newest first, or with a unit
    // id (ID* for a prefix) a module's every attempt, oldest first.
    station::RecordFilter filter;
    filter.since = Param(params, "since");
    filter.until = Param(params, "until");
    filter.station = Param(params, "station");
    filter.position = Param(params, "position");
    filter.result = Param(params, "result");
    filter.image = Param(params, "image");
    const std::string unitId = Param(params, "unit_id");
    // A star alone is taken as a literal id, since the prefix would be empty and the id filter
    // would vanish. AB12* searches for ids beginning with AB12.
    filter.bUnitIdPrefix = unitId.size() > 1 && unitId.back() == '*';
    filter.unitId = filter.bUnitIdPrefix ? unitId.substr(0, unitId.size() - 1) : unitId;
    error = station::TimeBoundProblem(filter);
    bBadRequest = !error.empty();
    if (bBadRequest) return false;
    long long nLimit = 200;
    if (const std::string limit = Param(params, "limit"); !limit.empty()) {
        nLimit = std::atoll(limit.c_str());
        // The number conversion stops at the first other character, so 12abc would pass as 12; the
        // check for digits refuses it. It also refuses a sign, as in +5.
        if (nLimit < 1 || nLimit > 5000 || limit.find_first_not_of("0123456789") != std::string::npos) {
            bBadRequest = true;
            error = "limit takes a number of records from 1 to 5000";
            return false;
        }
    }
    json list = json::array();
    if (!WithConnection(
            [&](station::LineDatabase& connection, std::string& failure) {
                return connection.QueryEach(
                    filter,
                    [&](const station::UnitRecord& record) {
                        list.push_back(HistoryJson(record));
                        // The limit is applied here, by ending the read: with 200, the 200th
                        // record is added and the callback then returns false.
                        return static_cast<long long>(list.size()) < nLimit;
                    },
                    failure);
            },
            error))
        return false;
    out = {{"api", kApiVersion},
           {"limit", nLimit},
           {"unit_id", unitId},
           {"order", filter.unitId.empty() ? "newest first" : "oldest first"},
           {"records", list}};
    return true;
}

// Reports one local day and, if no day was asked for, also the current shift. Both are counted
// from a single read of the records, which PeriodRows then cuts to each period.
bool LineData::Today(const Params& params, json& out, std::string& error, bool& bBadRequest) {
    // Today by this process's clock and zone, or the local day asked for.
    std::string at = station::IsoTime(station::WallClock::now());
    const std::string day = Param(params, "day");
    if (!day.empty()) {
        std::string reason;
        // The length check admits only text as long as a full date, because a time bound could
        // have other forms that do not name a single day.
        const std::optional<std::string> first =
            day.size() == 10 ? station::ReadTimeBound(day, station::BoundEnd::Since, reason) : std::nullopt;
        if (!first) {
            bBadRequest = true;
            error = "day takes a local date such as 2026-12-19" + (reason.empty() ? "" : ": " + reason);
            return false;
        }
        at = *first;
    }
    station::LocalCalendar calendar(settings_.shiftStarts);
    const station::CalendarPlace place = calendar.Of(at);
    const station::LocalDay& today = *place.day;
    // The current shift, only for today (a night shift began the day before).
    const station::LocalShift* shift = day.empty() ? place.shift : nullptr;
    station::RecordFilter filter;
    // Starts at whichever begins first. If the day starts at 2026-12-19T00:00 and the shift at
    // 2026-12-18T22:00, reading starts at 22:00, and the two hours before midnight count for the
    // shift but not for the day.
    filter.since = shift != nullptr && shift->from < today.from ? shift->from : today.from;
    // The few fields the counts need, one record at a time as the server
    // sends them.
    std::vector<station::UnitRecord> records;
    if (!WithConnection(
            [&](station::LineDatabase& connection, std::string& failure) {
                return connection.QueryEach(
                    filter,
                    [&](const station::UnitRecord& r) {
                        // The other fields keep their defaults in these copies, so a new figure in
                        // PeriodRows that needs another field must have it copied here as well.
                        station::UnitRecord& kept = records.emplace_back();
                        kept.station = r.station;
                        kept.position = r.position;
                        kept.imagePath = r.imagePath;
                        kept.imageSha256 = r.imageSha256;
                        kept.ended = r.ended;
                        kept.result = r.result;
                        kept.unitId = r.unitId;
                        // Goes on to the last record: unlike the history, these counts would be
                        // wrong if the read ended early.
                        return true;
                    },
                    failure);
            },
            error))
        return false;
    // The period limits are held without a zone mark, as PeriodRows compares them, and get their Z
    // only for output. The shift stays null if a day was asked for or no shift applies.
    out = {{"api", kApiVersion},
           {"day", today.date},
           {"zone", today.zone},
           {"from", today.from + "Z"},
           {"to", today.to + "Z"},
           {"rows", PeriodRows(records, today.from, today.to)},
           {"shift", nullptr}};
    if (shift != nullptr)
        out["shift"] = {{"label", shift->Label()},
                        {"hours", shift->Hours()},
                        {"from", shift->from + "Z"},
                        {"to", shift->to + "Z"},
                        {"rows", PeriodRows(records, shift->from, shift->to)}};
    return true;
}

}  // namespace drovik::linepage
