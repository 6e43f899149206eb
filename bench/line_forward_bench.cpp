// drovik-line-bench: the line's database from a station's side, on a
// throwaway PostgreSQL on this machine (the tests' cluster: initdb and pg_ctl
// as nobody when run as root).
//
// 1. The forwarder draining a backlog: a records file of N units (default
//    100,000) kept while no server was named, then the forwarder started;
//    its rate over the whole drain, and over the first and the last fifth of
//    the backlog, which must be the same rate (a drain that slows as the
//    backlog grows would show it). Goal: at least 3,000 records a second,
//    the last fifth at least 80 % of the first's rate.
// 2. `drovik-cli records --line-db URL --json` on a table of M rows
//    (default 1,000,000): the time to its first row and its peak memory.
//    Goal: the first row within 0.1 s, at most 50 MB.
//
// Exit code 0 when every goal is met, 1 when not, 2 when a measurement could
// not be made. POSIX here (fork, exec, a pipe, wait4): the child's own peak
// memory and the first byte of its output are the figures.
//
// Main thread; the forwarder runs its own.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "station/line_db.h"
#include "station/line_forwarder.h"
#include "station/records_store.h"
#include "tests/support/pg_cluster.h"

using namespace drovik;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A records file of n units, written in one transaction (a station writes
// one at a time; the figure is the drain, not the writing).
bool WriteBacklog(const std::string& path, int nRecords, std::string& error) {
    {
        const auto store = station::RecordsStore::Open(path, error);
        if (!store) return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        error = "cannot open " + path;
        sqlite3_close(db);
        return false;
    }
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(nRecords) +
        ") INSERT INTO records (id, station, position, device, by_path, unit, image_path, image_bytes, "
        "image_sha256, started, detected, ended, waiting_s, transfer_s, result, code, reason, resends, version) "
        "SELECT lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || '-4' || substr(hex(randomblob(2)), 2) || "
        "'-a' || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))), 'bench-station', 'P' || (i % 8 + 1), "
        "'/dev/ttyUSB' || (i % 8), '', i / 8 + 1, '/srv/images/camera.pmx', 3923968, "
        "'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', '2026-12-16T07:12:01.340Z', "
        "'2026-12-16T07:12:02.340Z', '2026-12-16T07:24:51.003Z', 1.0, 768.663, "
        "CASE WHEN i % 50 = 0 THEN 'failed' ELSE 'done' END, CASE WHEN i % 50 = 0 THEN 'no-reply' ELSE '' END, "
        "'', 0, 'bench' FROM n";
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) error = "cannot write the backlog: " + std::string(message != nullptr ? message : "?");
    sqlite3_free(message);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

struct Drain {
    double seconds = 0;
    double rate = 0;
    double firstRate = 0;  // over the first fifth of the backlog
    double lastRate = 0;   // over the last fifth
};

bool MeasureDrain(test::PgCluster& cluster, int nRecords, Drain& drain, std::string& error) {
    const std::string path = cluster.Folder() + "/records.sqlite";
    if (!WriteBacklog(path, nRecords, error)) return false;
    station::ForwarderSettings settings;
    settings.recordsPath = path;
    settings.lineDb = cluster.StationUrl();
    station::LineForwarder forwarder(settings);
    const auto start = Clock::now();
    if (!forwarder.Start(error)) return false;
    const int nFifth = nRecords / 5;
    std::optional<Clock::time_point> firstFifth;
    std::optional<Clock::time_point> lastFifth;
    const auto limit = start + std::chrono::minutes(10);
    station::ForwarderState state = forwarder.State();
    while (state.nSent < nRecords && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state = forwarder.State();
        if (!firstFifth && state.nSent >= nFifth) firstFifth = Clock::now();
        if (!lastFifth && state.nSent >= nRecords - nFifth) lastFifth = Clock::now();
    }
    const auto end = Clock::now();
    forwarder.Stop(std::chrono::milliseconds(0));
    const auto owner = station::LineDatabase::Connect(cluster.OwnerUrl(), 10, {}, error);
    const long long nOnServer = owner ? owner->CountRecords(error) : -1;
    if (state.nSent != nRecords || nOnServer != nRecords || !firstFifth || !lastFifth) {
        error = "the backlog did not drain: " + std::to_string(state.nSent) + " sent, " + std::to_string(nOnServer) +
                " on the server (" + state.lastError + ")";
        return false;
    }
    drain.seconds = Seconds(end - start);
    drain.rate = nRecords / drain.seconds;
    drain.firstRate = nFifth / Seconds(*firstFifth - start);
    drain.lastRate = nFifth / Seconds(end - *lastFifth);
    return true;
}

struct Listing {
    double firstRowSeconds = 0;
    double seconds = 0;
    long peakKib = 0;
    long long nBytes = 0;
};

// drovik-cli records --line-db URL --json, its output read and let go.
bool MeasureListing(const std::string& url, Listing& listing, std::string& error) {
    int fds[2];
    if (pipe(fds) != 0) {
        error = "cannot make a pipe";
        return false;
    }
    std::vector<std::string> words = {DROVIK_CLI_PROGRAM, "records", "--line-db", url, "--json"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        if (listing.nBytes == 0) listing.firstRowSeconds = Seconds(Clock::now() - start);
        listing.nBytes += n;
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    listing.seconds = Seconds(Clock::now() - start);
    listing.peakKib = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || listing.nBytes == 0) {
        error = "drovik-cli records --line-db ended with status " + std::to_string(status);
        return false;
    }
    return true;
}

// A whole number from 1 to most, and nothing else.
bool ParseCount(const char* text, long long most, long long* n) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > most) return false;
    *n = value;
    return true;
}

const char kUsage[] = R"(Usage: drovik-line-bench [BACKLOG [ROWS]]
On a throwaway PostgreSQL on this machine: times a station's forwarder
draining a backlog of BACKLOG records (default 100000, at most 1000000), and
`drovik-cli records --line-db --json` on a table of ROWS rows (default
1000000, at most 10000000): its first row and its peak memory. Exit status:
0 when every goal is met, 1 when not, 2 when a measurement could not be made
or the command line is wrong.
)";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    long long nBacklog = 100000;
    long long nRows = 1000000;
    if (argc > 3 || (argc > 1 && !ParseCount(argv[1], 1000000, &nBacklog)) ||
        (argc > 2 && !ParseCount(argv[2], 10000000, &nRows))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int nRecords = static_cast<int>(nBacklog);
    constexpr double kRateGoal = 3000.0;
    constexpr double kSteadyGoal = 0.8;
    constexpr double kFirstRowGoal = 0.1;
    constexpr long kPeakGoalKib = 50 * 1024;
    test::PgCluster cluster;
    std::string error;
    if (!cluster.Start(error)) {
        std::fprintf(stderr, "drovik-line-bench: cannot start a PostgreSQL server: %s\n", error.c_str());
        return 2;
    }
    const auto owner = station::LineDatabase::Connect(cluster.OwnerUrl(), 10, {}, error);
    if (!owner || !owner->InitSchema(error)) {
        std::fprintf(stderr, "drovik-line-bench: %s\n", error.c_str());
        return 2;
    }
    Drain drain;
    if (!MeasureDrain(cluster, nRecords, drain, error)) {
        std::fprintf(stderr, "drovik-line-bench: %s\n", error.c_str());
        return 2;
    }
    const bool bRate = drain.rate >= kRateGoal;
    const bool bSteady = drain.lastRate >= kSteadyGoal * drain.firstRate;
    std::printf("Forwarding a backlog of %d records to a local PostgreSQL (batches of 200, one statement each)\n",
                nRecords);
    std::printf("  time to drain  %.2f s\n  records a second  %.0f   (goal: at least %.0f)  %s\n", drain.seconds,
                drain.rate, kRateGoal, bRate ? "met" : "NOT MET");
    std::printf("  first fifth  %.0f a second, last fifth  %.0f a second   (goal: the last at least %.0f %% of the "
                "first)  %s\n",
                drain.firstRate, drain.lastRate, kSteadyGoal * 100, bSteady ? "met" : "NOT MET");

    // The rows the listing reads, made on the server: checked, but without
    // the stamping trigger (the owner's replica role), which would make the
    // filling, not the figure, take minutes.
    const std::string fill =
        "SET session_replication_role = replica; INSERT INTO drovik_records (id, station, position, device, by_path, unit, image_path, image_bytes, "
        "image_sha256, started, detected, ended, waiting_s, transfer_s, result, code, reason, resends, version) "
        "SELECT gen_random_uuid(), 'bench-line', 'P' || (i % 8 + 1), '/dev/ttyUSB' || (i % 8), '', i / 8 + 1, "
        "'/srv/images/camera.pmx', 3923968, repeat('b', 64), '2026-12-16T07:12:01.340Z', "
        "'2026-12-16T07:12:02.340Z', to_char(timestamp '2026-01-01' + i * interval '1 second', "
        "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), 1.0, 768.663, 'done', '', '', 0, 'bench' "
        "FROM generate_series(1, " +
        std::to_string(std::max(0LL, nRows - nRecords)) + ") i; ANALYZE drovik_records";
    const auto fillStart = Clock::now();
    if (!cluster.Sql(fill, error)) {
        std::fprintf(stderr, "drovik-line-bench: cannot fill the table: %s\n", error.c_str());
        return 2;
    }
    const double fillSeconds = Seconds(Clock::now() - fillStart);
    const long long nTable = owner->CountRecords(error);
    Listing listing;
    if (!MeasureListing(cluster.StationUrl(), listing, error)) {
        std::fprintf(stderr, "drovik-line-bench: %s\n", error.c_str());
        return 2;
    }
    const bool bFirstRow = listing.firstRowSeconds <= kFirstRowGoal;
    const bool bPeak = listing.peakKib <= kPeakGoalKib;
    std::printf("records --line-db --json of a table of %lld rows (made in %.1f s), by end time\n", nTable,
                fillSeconds);
    std::printf("  first row after  %.3f s   (goal: at most %.1f s)  %s\n", listing.firstRowSeconds, kFirstRowGoal,
                bFirstRow ? "met" : "NOT MET");
    std::printf("  peak memory  %.1f MB   (goal: at most %ld MB)  %s\n", listing.peakKib / 1024.0,
                kPeakGoalKib / 1024, bPeak ? "met" : "NOT MET");
    std::printf("  whole listing  %.1f s, %.0f MB of JSON Lines\n", listing.seconds, listing.nBytes / 1e6);
    return bRate && bSteady && bFirstRow && bPeak ? 0 : 1;
}
