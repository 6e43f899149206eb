// drovik-line-bench: how fast a station's forwarder drains a backlog of
// records into the line's database. A throwaway PostgreSQL on this machine
// (the tests' cluster: initdb and pg_ctl as nobody when run as root), a
// records file of 10,000 units kept while no server was named, then the
// forwarder started: the time until nothing waits, and records a second.
// Goal: at least 1,000 records a second. Exit code 0 when the goal is met,
// 1 when not, 2 when the measurement could not be made.
//
// Main thread; the forwarder runs its own.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "station/line_db.h"
#include "station/line_forwarder.h"
#include "station/records_store.h"
#include "tests/support/pg_cluster.h"

using namespace drovik;

namespace {

// A whole number of records from 1 to a million, and nothing else.
bool ParseRecordCount(const char* text, int* nRecords) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || n < 1 || n > 1000000) return false;
    *nRecords = static_cast<int>(n);
    return true;
}

const char kUsage[] = R"(Usage: drovik-line-bench [RECORDS]
Times a station's forwarder draining a backlog of RECORDS records (default
10000, at most 1000000) into a throwaway PostgreSQL on this machine. Exit
status: 0 when at least 1,000 records a second went, 1 when not, 2 when the
measurement could not be made or the command line is wrong.
)";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    int nRecords = 10000;
    if (argc > 2 || (argc == 2 && !ParseRecordCount(argv[1], &nRecords))) {
        std::fprintf(stderr, "drovik-line-bench: takes one number of records from 1 to 1000000\n%s", kUsage);
        return 2;
    }
    constexpr double kGoal = 1000.0;
    test::PgCluster cluster;
    std::string error;
    if (!cluster.Start(error)) {
        std::fprintf(stderr, "drovik-line-bench: cannot start a PostgreSQL server: %s\n", error.c_str());
        return 2;
    }
    const auto owner = station::LineConnection::Connect(cluster.OwnerUrl(), 10, {}, error);
    if (!owner || !owner->InitSchema(error)) {
        std::fprintf(stderr, "drovik-line-bench: %s\n", error.c_str());
        return 2;
    }
    const std::string path = cluster.Folder() + "/records.sqlite";
    {
        const auto store = station::RecordsStore::Open(path, error);
        if (!store) {
            std::fprintf(stderr, "drovik-line-bench: %s\n", error.c_str());
            return 2;
        }
        for (int n = 1; n <= nRecords; ++n) {
            station::UnitRecord record;
            record.id = station::NewRecordId();
            record.station = "bench-station";
            record.position = "P" + std::to_string(n % 8 + 1);
            record.device = "/dev/ttyUSB" + std::to_string(n % 8);
            record.unit = n / 8 + 1;
            record.imagePath = "/srv/images/camera.pmx";
            record.imageBytes = 3923968;
            record.imageSha256 = std::string(64, 'a');
            record.started = "2026-12-16T07:12:01.340Z";
            record.detected = "2026-12-16T07:12:02.340Z";
            record.ended = "2026-12-16T07:24:51.003Z";
            record.waitingSeconds = 1.0;
            record.transferSeconds = 768.663;
            record.result = n % 50 == 0 ? "failed" : "done";
            record.version = "bench";
            if (!store->Append(record, error)) {
                std::fprintf(stderr, "drovik-line-bench: %s\n", error.c_str());
                return 2;
            }
        }
    }
    station::ForwarderSettings settings;
    settings.recordsPath = path;
    settings.lineDb = cluster.StationUrl();
    station::LineForwarder forwarder(settings);
    const auto start = std::chrono::steady_clock::now();
    if (!forwarder.Start(error)) {
        std::fprintf(stderr, "drovik-line-bench: %s\n", error.c_str());
        return 2;
    }
    const auto limit = start + std::chrono::minutes(5);
    station::ForwarderState state = forwarder.State();
    while (state.nWaiting != 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state = forwarder.State();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    forwarder.Stop(std::chrono::milliseconds(0));
    const long long nOnServer = owner->CountRecords(error);
    if (state.nWaiting != 0 || nOnServer != nRecords) {
        std::fprintf(stderr, "drovik-line-bench: the backlog did not drain: %d waiting, %lld on the server (%s)\n",
                     state.nWaiting, nOnServer, state.lastError.c_str());
        return 2;
    }
    const double rate = nRecords / seconds;
    std::printf("Forwarding a backlog of %d records to a local PostgreSQL (batches of %d)\n", nRecords,
                settings.nBatch);
    std::printf("  time to drain  %.2f s\n  records a second  %.0f   (goal: at least %.0f)  %s\n", seconds, rate,
                kGoal, rate >= kGoal ? "met" : "NOT MET");
    return rate >= kGoal ? 0 : 1;
}
