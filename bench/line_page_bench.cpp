// drovik-line-page-bench: the line's page on a line of 8 stations x 32
// positions with a million records over the last 30 days, on a throwaway
// PostgreSQL on this machine (the tests' cluster), and what a station's
// health row costs it.
//   1. The page's first view: the page and every request it makes when it
//      opens (the stations, today's figures with the modules' first-pass
//      yield, then the figures of today as the page asks for them), one
//      after the other as the page makes them. Goal: under 1 s.
//      The same figures over all time (on request: Since cleared) are shown
//      beside it.
//   2. A live update: a station's new state published (as a station does
//      when a unit ends) until the page's event stream carries it. Goal:
//      under 1 s.
//   3. The health row's cost: Publish on the caller's thread (the run's),
//      which only copies; and the writer's time per row on its own thread,
//      which, at a station's rate of rows, is the share of a thread (the
//      forwarder's kind of thread) its writes take. Goal: under 1 %. The
//      forwarder's time per record is shown beside it.
// Exit code 0 when every goal is met, 1 when one is not, 2 when the
// measurement could not be made.
//
// Main thread, and one thread reading the event stream.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "line-page/line_data.h"
#include "line-page/line_server.h"
#include "station/line_db.h"
#include "station/line_forwarder.h"
#include "station/records_store.h"
#include "station/station_health.h"
#include "station/unit_record.h"
#include "tests/support/pg_cluster.h"

using namespace drovik;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStations = 8;
constexpr int kPositions = 32;
constexpr long long kRecords = 1000000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int Fail(const std::string& what) {
    std::fprintf(stderr, "drovik-line-page-bench: %s\n", what.c_str());
    return 2;
}

// A million records over the last 30 days, made by the server itself: each
// column from the record's field list, those that matter spread over the
// line's stations, positions, days and results.
std::string FillSql() {
    std::string columns, values;
    for (const station::RecordField& field : station::kRecordFields) {
        const std::string name = field.name;
        const std::string type = field.postgresType;
        std::string value;
        if (name == "id")
            value = "gen_random_uuid()";
        else if (name == "station")
            value = "'line1-station' || (n % " + std::to_string(kStations) + " + 1)";
        else if (name == "position")
            value = "'P' || (n / " + std::to_string(kStations) + " % " + std::to_string(kPositions) + " + 1)";
        else if (name == "unit")
            value = "(n / " + std::to_string(kStations * kPositions) + " + 1)::integer";
        else if (name == "unit_id")  // about 2.5 units a module: retries across the line
            value = "'CM' || lpad((n % 400000)::text, 8, '0')";
        else if (name == "attempt")
            value = "(n / 400000 + 1)::integer";
        else if (name == "image_path")
            value = "'/srv/images/camera-v' || (n % 3 + 1) || '.pmx'";
        else if (name == "started" || name == "ended" || name == "detected")
            value = "to_char((now() - interval '30 days' * (1 - n::float8 / " + std::to_string(kRecords) +
                    ")) AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
        else if (name == "result")
            value = "CASE WHEN n % 50 = 0 THEN 'failed' WHEN n % 997 = 0 THEN 'stopped' ELSE 'done' END";
        else if (name == "code")
            // Seven of the codes the line's database takes.
            value = "CASE WHEN n % 50 = 0 THEN (ARRAY['no-reply', 'frame-refused', 'no-sync', 'no-announcement', "
                    "'port-lost', 'wrong-reply', 'module-restarted'])[n / 50 % 7 + 1] ELSE '' END";
        else if (type.rfind("text", 0) == 0)
            value = "''";
        else if (type.rfind("uuid", 0) == 0)
            value = "gen_random_uuid()";
        else
            value = "0";
        columns += (columns.empty() ? "" : ", ") + name;
        values += (values.empty() ? "" : ", ") + value;
    }
    return "INSERT INTO drovik_records (" + columns + ") SELECT " + values + " FROM generate_series(1, " +
           std::to_string(kRecords) + ") AS n";
}

station::StationHealth Health(int nStation, const std::string& lastResult) {
    station::StationHealth h;
    h.station = "line1-station" + std::to_string(nStation);
    h.host = "pc-" + std::to_string(nStation);
    h.version = "bench";
    h.image = "camera-v2.pmx";
    h.forwarder = "connected";
    for (int p = 1; p <= kPositions; ++p)
        h.positions.push_back(
            {"P" + std::to_string(p), "block", "", 40, "2026-12-19T08:00:00.000Z", false, lastResult, ""});
    return h;
}

}  // namespace

int main() {
    test::PgCluster cluster;
    std::string error;
    if (!cluster.Start(error)) return Fail("cannot start a PostgreSQL server: " + error);
    const auto owner = station::LineDatabase::Connect(cluster.OwnerUrl(), 10, {}, error);
    if (!owner || !owner->InitSchema(error)) return Fail(error);
    if (!cluster.Sql("CREATE ROLE drovik_page LOGIN PASSWORD 'page-secret'", error) ||
        !cluster.Sql("GRANT SELECT ON ALL TABLES IN SCHEMA public TO drovik_page", error))
        return Fail(error);
    const std::string pagePass = cluster.Folder() + "/page.pgpass";
    {
        std::FILE* file = std::fopen(pagePass.c_str(), "w");
        if (file == nullptr) return Fail("cannot write " + pagePass);
        std::fprintf(file, "127.0.0.1:%d:drovik:drovik_page:page-secret\n", cluster.Port());
        std::fclose(file);
        std::system(("chmod 600 " + pagePass).c_str());
    }
    const std::string pageUrl = "postgresql://drovik_page@127.0.0.1:" + std::to_string(cluster.Port()) +
                                "/drovik?passfile=" + pagePass;
    std::fprintf(stderr, "filling %lld records...\n", kRecords);
    const auto fillStart = Clock::now();
    if (!owner->Execute(FillSql(), {}, nullptr, error) ||
        !owner->Execute("ANALYZE drovik_records", {}, nullptr, error))
        return Fail(error);
    std::fprintf(stderr, "  %.1f s\n", Seconds(Clock::now() - fillStart));

    std::vector<std::unique_ptr<station::StationHealthWriter>> writers;
    for (int s = 1; s <= kStations; ++s) {
        writers.push_back(std::make_unique<station::StationHealthWriter>(
            station::HealthWriterSettings{cluster.StationUrl(), std::chrono::milliseconds(2000)}));
        writers.back()->Start();
        writers.back()->Publish(Health(s, "done"));
    }

    linepage::LineData data({pageUrl, std::chrono::seconds(15), 5});
    linepage::LineServer server(data);
    if (!data.Start(error) || !server.Start("127.0.0.1", 0, error)) return Fail(error);
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(60, 0);

    // 1. The first view, as the page asks for it.
    std::time_t now = std::time(nullptr);
    char today[16];
    // gmtime_r: the station's threads (the run's, the window's) format times at once.
    std::tm fields{};
    gmtime_r(&now, &fields);
    std::strftime(today, sizeof today, "%Y-%m-%d", &fields);
    const auto view = [&](const std::string& since) {
        const std::string q = since.empty() ? "?by=station,position,image,day"
                                            : "?since=" + since + "&by=station,position,image,day";
        const std::string f = since.empty() ? "" : "?since=" + since;
        const auto start = Clock::now();
        for (const std::string& path :
             {std::string("/"), std::string("/line.js"), std::string("/api/v1/stations"), std::string("/api/v1/today"),
              "/api/v1/yield" + q,
              "/api/v1/pareto" + f, "/api/v1/units-per-hour" + f, "/api/v1/outliers" + f}) {
            const auto answer = client.Get(path.c_str());
            if (!answer || answer->status != 200) return -1.0;
        }
        return Seconds(Clock::now() - start);
    };
    std::vector<double> firstViews, allTime;
    for (int n = 0; n < 5; ++n) {
        firstViews.push_back(view(today));
        allTime.push_back(view(""));
        if (firstViews.back() < 0 || allTime.back() < 0) return Fail("a request of the page failed");
    }

    // 2. Live updates: from Publish to the event that carries the change.
    std::atomic<int> nSeen{-1};
    std::atomic<bool> bStop{false};
    std::thread reader([&] {
        httplib::Client events("127.0.0.1", server.Port());
        events.set_read_timeout(60, 0);
        std::string buffer;
        events.Get("/api/v1/events", [&](const char* bytes, size_t length) {
            buffer.append(bytes, length);
            for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;
                 buffer.erase(0, end + 2)) {
                const std::string event = buffer.substr(0, end);
                const std::size_t at = event.find("\"last_result\":\"unit-");
                if (at != std::string::npos) nSeen = std::atoi(event.c_str() + at + 20);
            }
            return !bStop.load();
        });
    });
    std::vector<double> updates;
    for (int n = 0; n < 20; ++n) {
        const auto start = Clock::now();
        writers[0]->Publish(Health(1, "unit-" + std::to_string(n)));
        while (nSeen.load() != n && Clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (nSeen.load() != n) return Fail("the page's event stream did not carry an update within 10 s");
        updates.push_back(Seconds(Clock::now() - start));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    bStop = true;
    writers[0]->Publish(Health(1, "done"));  // one more event ends the reader's wait
    reader.join();

    // 3. The health row's cost. Publish on the run's thread: a copy.
    std::vector<double> publishes;
    const station::StationHealth big = Health(2, "done");
    for (int n = 0; n < 1000; ++n) {
        const auto start = Clock::now();
        writers[1]->Publish(big);
        publishes.push_back(Seconds(Clock::now() - start));
    }
    // The writer's time per row: rows written back to back.
    const long long nBefore = writers[2]->State().nWrites;
    const auto rowsStart = Clock::now();
    constexpr int kRows = 200;
    for (int n = 0; n < kRows; ++n) {
        writers[2]->Publish(Health(3, "unit-" + std::to_string(n)));
        while (writers[2]->State().nWrites <= nBefore + n)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double perRow = Seconds(Clock::now() - rowsStart) / kRows;
    for (auto& writer : writers) writer->Stop(std::chrono::milliseconds(500));
    // The forwarder's time per record: a backlog of 2,000 drained.
    const std::string path = cluster.Folder() + "/records.sqlite";
    constexpr int kForwarded = 2000;
    {
        const auto store = station::RecordsStore::Open(path, error);
        if (!store) return Fail(error);
        for (int n = 0; n < kForwarded; ++n) {
            station::UnitRecord r;
            r.id = station::NewRecordId();
            r.station = "bench-station";
            r.position = "P1";
            r.unit = n + 1;
            r.started = r.detected = r.ended = "2026-12-19T08:00:00.000Z";
            r.result = "done";
            if (!store->Append(r, error)) return Fail(error);
        }
    }
    station::LineForwarder forwarder({path, cluster.StationUrl()});
    const auto forwardStart = Clock::now();
    if (!forwarder.Start(error)) return Fail(error);
    while (forwarder.State().nWaiting != 0 && Clock::now() - forwardStart < std::chrono::minutes(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double perRecord = Seconds(Clock::now() - forwardStart) / kForwarded;
    forwarder.Stop(std::chrono::milliseconds(0));
    // A station of 32 positions: while its units run, a row a second (a
    // percent that moved alone is published at most once a second, besides
    // each phase change: about 5 a unit), and one record a unit. A unit of a
    // full image takes about 13 min on each position.
    constexpr double kUnitSeconds = 13 * 60;
    const double rowsPerSecond = 1.0 + kPositions * 5 / kUnitSeconds;
    const double recordsPerSecond = kPositions / kUnitSeconds;
    const double rowShare = rowsPerSecond * perRow;  // of one thread's time

    server.Stop();
    data.Stop();
    const double first = Median(firstViews), update = *std::max_element(updates.begin(), updates.end());
    std::printf("The line's page: %d stations x %d positions, %lld records over 30 days, local PostgreSQL\n",
                kStations, kPositions, kRecords);
    std::printf("  first view (today)        %.3f s median of 5 [%.3f-%.3f]   (goal: under 1 s)  %s\n", first,
                *std::min_element(firstViews.begin(), firstViews.end()),
                *std::max_element(firstViews.begin(), firstViews.end()), first < 1 ? "met" : "NOT MET");
    std::printf("  the same over all time    %.3f s median of 5 (on request)\n", Median(allTime));
    std::printf("  live update               %.3f s median, %.3f s worst of 20   (goal: under 1 s)  %s\n",
                Median(updates), update, update < 1 ? "met" : "NOT MET");
    std::printf("  health: Publish on the run's thread  %.1f us median (a copy of %d positions)\n",
                Median(publishes) * 1e6, kPositions);
    std::printf("  health: a row on its own thread  %.2f ms; the forwarder: %.2f ms a record\n", perRow * 1e3,
                perRecord * 1e3);
    std::printf("  health rows' time at a station's rate: %.3f %% of a thread   (goal: under 1 %%)  %s\n",
                rowShare * 100, rowShare < 0.01 ? "met" : "NOT MET");
    std::printf("  the forwarder's records at that rate: %.4f %% of a thread\n",
                recordsPerSecond * perRecord * 100);
    return first < 1 && update < 1 && rowShare < 0.01 ? 0 : 1;
}
