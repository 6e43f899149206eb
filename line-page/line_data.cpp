// line_data.cpp - see line_data.h.
#include "line-page/line_data.h"

#include <algorithm>
#include <cstdlib>

#include "station/line_db.h"
#include "station/records_store.h"
#include "station/station_health.h"
#include "station/yield_stats.h"

namespace drovik::linepage {

namespace {

using nlohmann::json;

constexpr int kApiVersion = 1;
constexpr const char* kChannel = "drovik_station_state";
// How a record counts (as yield_stats.h counts them): done, stopped (not a
// unit), and every other result a failed unit.
constexpr const char* kDone = "count(*) FILTER (WHERE result = 'done')";
constexpr const char* kFailed = "count(*) FILTER (WHERE result NOT IN ('done', 'stopped'))";
constexpr const char* kStopped = "count(*) FILTER (WHERE result = 'stopped')";
// Invalid UTF-8 in a station's text is replaced, never a reason to fail.
constexpr auto kReplace = json::error_handler_t::replace;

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
    auto bind = [&](std::string value) {
        values.push_back(std::move(value));
        return "$" + std::to_string(values.size());
    };
    sql = " WHERE true";
    if (!filter.since.empty()) sql += " AND ended >= " + bind(station::AsRecordTime(filter.since));
    if (!filter.until.empty()) {
        const std::string p = bind(station::AsRecordTime(filter.until));
        sql += " AND substr(ended, 1, length(" + p + ")) <= " + p;
    }
    for (const char* name : {"station", "position", "result"})
        if (const std::string value = Param(params, name); !value.empty())
            sql += std::string(" AND ") + name + " = " + bind(value);
    if (const std::string image = Param(params, "image"); !image.empty()) {
        const std::string p = bind(image);
        sql += " AND (image_path = " + p + " OR substr(image_sha256, 1, length(" + p + ")) = lower(" + p + "))";
    }
    return true;
}

long long Number(const std::string& text) { return std::atoll(text.c_str()); }

json StationJson(const station::StationHealthRow& row) {
    const station::StationHealth& h = row.health;
    const json positions = station::PositionsJson(h.positions);
    return {{"station", h.station},       {"host", h.host},
            {"version", h.version},       {"image", h.image},
            {"positions", positions},     {"records_waiting", h.nRecordsWaiting},
            {"last_sent", h.lastSent},    {"forwarder", h.forwarder},
            {"last_error", h.lastError},  {"updated", row.updated},
            {"age_s", row.ageSeconds},    {"stale", row.stale},
            {"conflict_host", row.conflictHost}};
}

// What a line engineer should look at first, most urgent first.
json Alerts(const std::vector<station::StationHealthRow>& rows) {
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
    for (const auto& row : rows)
        for (const auto& p : row.health.positions)
            if (p.locked) add("lock", row.health.station, "position " + p.label + " is locked");
    return alerts;
}

}  // namespace

LineData::LineData(LineDataSettings settings) : settings_(std::move(settings)) {}

LineData::~LineData() { Stop(); }

std::unique_ptr<station::LineDatabase> LineData::Connect(std::string& error) {
    auto connection = station::LineDatabase::Connect(settings_.lineDb, settings_.nConnectTimeoutSeconds,
                                                       [this] { return Stopping(); }, error);
    if (connection && !connection->Execute("SET default_transaction_read_only = on", {}, nullptr, error))
        connection.reset();
    return connection;
}

bool LineData::Start(std::string& error) {
    auto first = Connect(error);
    if (!first) return false;
    MakeSnapshot(first.get(), "");
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(std::move(first));
    }
    listener_ = std::thread([this] { Listen(); });
    return true;
}

void LineData::Stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (listener_.joinable()) listener_.join();
}

bool LineData::Stopping() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

std::pair<std::string, long long> LineData::Snapshot() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return {snapshot_, snapshotNumber_};
}

std::pair<std::string, long long> LineData::WaitForSnapshot(long long seen, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return stop_ || snapshotNumber_ > seen; });
    return {snapshot_, snapshotNumber_};
}

void LineData::MakeSnapshot(station::LineDatabase* connection, const std::string& problem) {
    std::vector<station::StationHealthRow> rows;
    std::string error = problem;
    if (connection != nullptr) station::ReadStationHealth(*connection, settings_.staleAfter, rows, error);
    json snapshot = {{"api", kApiVersion},
                     {"stale_after_s", settings_.staleAfter.count()},
                     {"database", {{"ok", error.empty()}, {"error", error}}},
                     {"stations", json::array()},
                     {"alerts", Alerts(rows)}};
    for (const auto& row : rows) snapshot["stations"].push_back(StationJson(row));
    std::string text = snapshot.dump(-1, ' ', false, kReplace);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        snapshot_ = std::move(text);
        ++snapshotNumber_;
    }
    changed_.notify_all();
}

void LineData::Listen() {
    std::unique_ptr<station::LineDatabase> connection;
    while (!Stopping()) {
        std::string error;
        if (!connection) {
            connection = Connect(error);
            if (connection && !connection->Execute(std::string("LISTEN ") + kChannel, {}, nullptr, error))
                connection.reset();
            if (!connection) {
                MakeSnapshot(nullptr, error);
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait_for(lock, std::chrono::seconds(2), [&] { return stop_; });
                continue;
            }
            MakeSnapshot(connection.get(), "");
        }
        // A second's wait: the snapshot is remade after it even without a
        // change, so that stations age into stale on the page.
        std::vector<std::string> payloads;
        if (!connection->WaitForNotifications(std::chrono::milliseconds(1000), payloads, error)) {
            connection.reset();
            MakeSnapshot(nullptr, error);
            continue;
        }
        MakeSnapshot(connection.get(), "");
    }
}

bool LineData::Run(const std::string& sql, const std::vector<std::string>& values, Rows& rows, std::string& error) {
    std::unique_ptr<station::LineDatabase> connection;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            connection = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    if (connection && !connection->Ok()) connection.reset();
    if (!connection) connection = Connect(error);
    if (!connection) return false;
    const bool bOk = connection->Execute(sql, values, &rows, error);
    if (connection->Ok()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < 8) idle_.push_back(std::move(connection));
    }
    return bOk;
}

bool LineData::Yield(const Params& params, json& out, std::string& error, bool& bBadRequest) {
    // Grouping columns only from this list; "by" names them.
    static const std::vector<std::pair<std::string, std::string>> kGroups = {
        {"station", "station"}, {"position", "position"}, {"image", "image_path"}, {"day", "substr(ended, 1, 10)"}};
    std::vector<std::string> by;
    std::string wanted = Param(params, "by");
    if (wanted.empty()) wanted = "station,position,image,day";
    for (std::size_t from = 0; from <= wanted.size();) {
        const std::size_t comma = std::min(wanted.find(',', from), wanted.size());
        const std::string name = wanted.substr(from, comma - from);
        const auto it = std::find_if(kGroups.begin(), kGroups.end(), [&](const auto& g) { return g.first == name; });
        if (it == kGroups.end()) {
            bBadRequest = true;
            error = "by takes station, position, image and day, separated by commas";
            return false;
        }
        if (std::find(by.begin(), by.end(), name) == by.end()) by.push_back(name);
        from = comma + 1;
    }
    std::vector<std::string> values;
    std::string where;
    if (!Where(params, values, where, error, bBadRequest)) return false;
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
        const long long nDone = Number(r[by.size()]), nFailed = Number(r[by.size() + 1]);
        row["units"] = nDone + nFailed;
        row["done"] = nDone;
        row["failed"] = nFailed;
        row["stopped"] = Number(r[by.size() + 2]);
        row["yield"] = nDone + nFailed > 0 ? static_cast<double>(nDone) / static_cast<double>(nDone + nFailed) : 0.0;
        // First-pass and final yield need each module known by its id
        // (a retry of the same module is then told from a new one); until
        // records carry unit ids they stay null.
        row["first_pass_yield"] = nullptr;
        row["final_yield"] = nullptr;
        list.push_back(std::move(row));
    }
    out = {{"api", kApiVersion}, {"by", by}, {"rows", list}};
    return true;
}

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
    long long nTotal = 0;
    for (const auto& r : rows) nTotal += Number(r[1]);
    json list = json::array();
    long long nSoFar = 0;
    for (const auto& r : rows) {
        nSoFar += Number(r[1]);
        list.push_back({{"code", r[0]},
                        {"count", Number(r[1])},
                        {"share", static_cast<double>(Number(r[1])) / static_cast<double>(nTotal)},
                        {"cumulative", static_cast<double>(nSoFar) / static_cast<double>(nTotal)}});
    }
    out = {{"api", kApiVersion}, {"failed", nTotal}, {"codes", list}};
    return true;
}

bool LineData::UnitsPerHour(const Params& params, json& out, std::string& error, bool& bBadRequest) {
    std::vector<std::string> values;
    std::string where;
    if (!Where(params, values, where, error, bBadRequest)) return false;
    // Without since: the last 24 hours by the server's clock.
    if (Param(params, "since").empty())
        where += " AND ended >= to_char((now() - interval '24 hours') AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24')";
    Rows rows;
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
    for (const Cell& c : cells)
        if (c.nDone + c.nFailed >= rules.minUnits && cells.size() > 1) ++nTested;
    const double threshold = nTested > 0 ? rules.alpha / nTested : 0;
    json list = json::array();
    auto rate = [](long long nFailed, long long nUnits) {
        return nUnits > 0 ? json(static_cast<double>(nFailed) / static_cast<double>(nUnits)) : json(nullptr);
    };
    {
        // lgamma (inside the test) may write the C library's signgam.
        static std::mutex lgammaMutex;
        const std::lock_guard<std::mutex> lock(lgammaMutex);
        for (const Cell& c : cells) {
            const long long nUnits = c.nDone + c.nFailed;
            if (nUnits < rules.minUnits || cells.size() < 2) continue;
            const long long nRestDone = nLineDone - c.nDone, nRestFailed = nLineFailed - c.nFailed;
            const double p = station::FisherGreaterP(static_cast<int>(c.nFailed), static_cast<int>(c.nDone),
                                                     static_cast<int>(nRestFailed), static_cast<int>(nRestDone));
            const auto& label = byLabel[c.position];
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
    std::stable_sort(list.begin(), list.end(), [](const json& a, const json& b) {
        return a["p"].get<double>() < b["p"].get<double>();
    });
    out = {{"api", kApiVersion}, {"tested", nTested}, {"threshold", threshold}, {"positions", list}};
    return true;
}

bool LineData::History(const Params& params, json& out, std::string& error, bool& bBadRequest) {
    if (!Param(params, "unit_id").empty()) {
        // The place for a module's own id: records do not carry one yet.
        bBadRequest = true;
        error = "records do not carry unit ids yet: search by time, station and position";
        return false;
    }
    std::vector<std::string> values;
    std::string where;
    if (!Where(params, values, where, error, bBadRequest)) return false;
    long long nLimit = 200;
    if (const std::string limit = Param(params, "limit"); !limit.empty()) {
        nLimit = std::atoll(limit.c_str());
        if (nLimit < 1 || nLimit > 5000 || limit.find_first_not_of("0123456789") != std::string::npos) {
            bBadRequest = true;
            error = "limit takes a number of records from 1 to 5000";
            return false;
        }
    }
    values.push_back(std::to_string(nLimit));
    Rows rows;
    if (!Run("SELECT id::text, station, position, unit, image_path, started, ended, result, code, reason, "
             "transfer_s, resends FROM drovik_records" +
                 where + " ORDER BY ended DESC, arrival DESC LIMIT $" + std::to_string(values.size()) + "::bigint",
             values, rows, error))
        return false;
    json list = json::array();
    for (const auto& r : rows)
        list.push_back({{"id", r[0]},
                        {"station", r[1]},
                        {"position", r[2]},
                        {"unit", Number(r[3])},
                        {"image", r[4]},
                        {"started", r[5]},
                        {"ended", r[6]},
                        {"result", r[7]},
                        {"code", r[8]},
                        {"reason", r[9]},
                        {"transfer_s", std::strtod(r[10].c_str(), nullptr)},
                        {"resends", Number(r[11])}});
    out = {{"api", kApiVersion}, {"limit", nLimit}, {"records", list}};
    return true;
}

}  // namespace drovik::linepage
