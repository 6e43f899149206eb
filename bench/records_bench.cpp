// drovik-records-bench: how the records and yield commands fare on a large
// records file. For each size (10,000, 100,000 and 1,000,000 records by
// default, or the sizes given as arguments) it writes a records file of that
// many units in a scratch folder (the station's schema, through the store;
// the rows in one transaction, as no station would, to save time), then runs
// the real drovik-cli on it as a child process with its standard output on a
// pipe that this program reads as fast as it comes:
//
//   records (the table), records --json, records --csv: the time from the
//     start to the first record's line, the time to the end, and the peak
//     resident memory of the child (wait4's ru_maxrss);
//   yield: the time to the end and the peak memory; also with a station
//     file that names three shifts, counted per local day and shift in a
//     zone with summer time (TZ is Central Europe's for every command); and
//     on a second file of as many units that carry their modules' ids (one
//     in 37 failed and tried again), which adds the first-pass yield.
//
// Then, on the same file, what a station's units cost it: 100 units written
// as a station writes them through the store (WAL, synchronous=FULL), each a
// begun row when its module answers and then its record, which replaces the
// row in one transaction; the median time of each.
//
// Goals: the first record within 0.1 s and at most 50 MB at any size;
// yield within 1 s on a million records, at most 50 MB; a begun row no dearer
// than the unit's record (one synced commit, no checkpoint).
// Exit code 0 when every goal is met, 1 when one is missed, 2 when a
// measurement could not be made.
//
// Main thread only. Every port name points nowhere: the commands measured
// open no port, and none could be opened by mistake.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "station/records_store.h"
#include "station/unit_record.h"
#include "tests/support/temp_folder.h"

using namespace drovik;

namespace {

constexpr double kFirstRowGoalSeconds = 0.1;
constexpr double kPeakGoalMb = 50.0;
constexpr double kYieldGoalSeconds = 1.0;
constexpr long long kYieldGoalRecords = 1'000'000;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A unit as a station of two times eight positions records it, one every
// 20 s, four images over the file, about one in 37 failed and one in 101
// stopped; with bIds each carries its module's serial number, and a failed
// module is tried again as the next unit.
station::UnitRecord MadeRecord(long long n, bool bIds = false) {
    station::UnitRecord record;
    record.id = station::NewRecordId();
    record.station = "line2-station" + std::to_string(n % 2 + 1);
    record.position = "A" + std::to_string(n / 2 % 8 + 1);
    record.device = "/dev/ttyUSB" + std::to_string(n / 2 % 8);
    record.byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1." + std::to_string(n / 2 % 8) + ":1.0-port0";
    record.unit = static_cast<int>(n / 16 + 1);
    const long long image = n * 4 / 1'000'000 % 4;
    record.imagePath = "/srv/images/camera-v" + std::to_string(image + 1) + ".pmx";
    record.imageBytes = 3923968;
    record.imageSha256 = std::string(60, 'a') + std::to_string(1000 + image);
    char time[32];
    const std::time_t ended = 1'780'000'000 + n * 20;
    std::tm parts{};
    gmtime_r(&ended, &parts);
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S.000Z", &parts);
    record.started = time;
    record.detected = time;
    record.ended = time;
    record.waitingSeconds = 3.25;
    record.transferSeconds = 760 + n % 100 / 10.0;
    record.result = n % 37 == 0 ? "failed" : n % 101 == 0 ? "stopped" : "done";
    if (record.result == "failed") {
        record.code = "frame-refused";
        record.reason = "the module refused a frame after four attempts; reset it and try again";
    }
    record.resends = static_cast<int>(n % 5);
    record.version = "bench";
    if (bIds) {
        char id[24];
        std::snprintf(id, sizeof id, "CM%08lld", n - (n - 1) / 37);
        record.unitId = id;
        record.attempt = n > 1 && (n - 1) % 37 == 0 ? 2 : 1;
    }
    return record;
}

// A records file of nRecords units (with bIds, units with ids); "" or why not.
std::string WriteRecordsFile(const std::string& path, long long nRecords, bool bIds = false) {
    std::string error;
    if (!station::RecordsStore::Open(path, error)) return error;
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return "cannot open " + path;
    std::string columns;
    std::string values;
    int n = 0;
    for (const station::RecordField& field : station::kRecordFields) {
        columns += (n > 0 ? ", " : "") + std::string(field.name);
        values += (n > 0 ? ", ?" : "?") + std::to_string(n + 1);
        ++n;
    }
    const std::string sql = "INSERT INTO records (" + columns + ") VALUES (" + values + ")";
    sqlite3_stmt* insert = nullptr;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) error = sqlite3_errmsg(db);
    for (long long i = 1; error.empty() && i <= nRecords; ++i) {
        const station::UnitRecord record = MadeRecord(i, bIds);
        int nIndex = 0;
        // As text: the columns' types take the numbers back as numbers.
        for (const station::RecordField& field : station::kRecordFields)
            sqlite3_bind_text(insert, ++nIndex, station::FieldText(record, field).c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) error = sqlite3_errmsg(db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (error.empty() && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return error;
}

struct Run {
    bool ok = false;
    double firstRowSeconds = -1;  // to the first record's line (the second line of a table or CSV)
    double totalSeconds = 0;
    double peakMb = 0;
    long long nLines = 0;
    std::string failure;
};

// drovik-cli with these arguments, its output read and counted as it comes.
// nLineOfFirstRow: which line is the first record's (1 for JSON Lines).
Run RunCli(const std::vector<std::string>& args, long long nLineOfFirstRow) {
    Run run;
    int out[2];
    if (pipe(out) != 0) {
        run.failure = "no pipe";
        return run;
    }
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        std::string program = DROVIK_RECORDS_BENCH_CLI;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(out[0], buffer.data(), buffer.size());
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[static_cast<std::size_t>(i)] != '\n') continue;
            if (++run.nLines == nLineOfFirstRow) run.firstRowSeconds = Now() - start;
        }
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        run.failure = "lost the child";
        return run;
    }
    run.totalSeconds = Now() - start;
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok) run.failure = "drovik-cli ended with status " + std::to_string(status);
    return run;
}

std::string Verdict(bool bMet) { return bMet ? "met" : "MISSED"; }

}  // namespace

// The median seconds of a begun row and of the record that replaces it, over
// nUnits units written into the file at path; false with error set when a
// write fails.
struct UnitWrites {
    double begunSeconds = 0;
    double recordSeconds = 0;
};
bool MeasureUnitWrites(const std::string& path, int nUnits, UnitWrites& writes, std::string& error) {
    const std::unique_ptr<station::RecordsStore> store = station::RecordsStore::Open(path, error);
    if (!store) return false;
    std::vector<double> begun, recorded;
    for (int n = 0; n < nUnits; ++n) {
        station::UnitRecord record = MadeRecord(n);
        record.station = "line2-bench";
        record.result = "incomplete";
        record.code = "interrupted";
        const double dStart = Now();
        if (!store->Begin(record, error)) return false;
        const double dBegun = Now();
        record.result = "done";
        record.code.clear();
        if (!store->Append(record, error)) return false;
        begun.push_back(dBegun - dStart);
        recorded.push_back(Now() - dBegun);
    }
    auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    writes.begunSeconds = median(begun);
    writes.recordSeconds = median(recorded);
    return true;
}

int main(int argc, char** argv) {
    std::vector<long long> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoll(argv[i]));
    if (sizes.empty()) sizes = {10'000, 100'000, 1'000'000};
    // Days and shifts are local: a zone whose clocks change.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    for (int n = 1; n <= 8; ++n)
        setenv(("DROVIK_COM" + std::to_string(n)).c_str(), "/nonexistent/drovik-records-bench", 1);

    bool bAllMet = true;
    std::vector<std::pair<long long, UnitWrites>> unitWrites;
    std::printf("| Records | Command | First record | To the end | Peak memory | Verdict |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const long long nRecords : sizes) {
        test::TempFolder folder("drovik-records-bench");
        if (!folder.Ok()) {
            std::fprintf(stderr, "drovik-records-bench: no scratch folder\n");
            return 2;
        }
        const std::string path = folder.Join("records.sqlite");
        std::fprintf(stderr, "writing %lld records...\n", nRecords);
        const std::string idsPath = folder.Join("records-ids.sqlite");
        std::string error = WriteRecordsFile(path, nRecords);
        if (error.empty()) {
            std::fprintf(stderr, "writing %lld records of units with ids...\n", nRecords);
            error = WriteRecordsFile(idsPath, nRecords, true);
        }
        if (!error.empty()) {
            std::fprintf(stderr, "drovik-records-bench: cannot write the records file: %s\n", error.c_str());
            return 2;
        }
        struct Command {
            const char* name;
            std::vector<std::string> args;
            long long nLineOfFirstRow;  // 0: not a listing
            long long nLines;           // the lines a full listing has
        };
        const std::string stationFile = folder.Join("station.toml");
        if (FILE* file = std::fopen(stationFile.c_str(), "w")) {
            std::fputs("records = \"records.sqlite\"\nshifts = [\"06:00\", \"14:00\", \"22:00\"]\n", file);
            std::fclose(file);
        }
        const std::vector<Command> commands = {
            {"records", {"records", "--records", path}, 2, nRecords + 1},
            {"records --json", {"records", "--records", path, "--json"}, 1, nRecords},
            {"records --csv", {"records", "--records", path, "--csv"}, 2, nRecords + 1},
            {"yield", {"yield", "--records", path}, 0, 0},
            {"yield with shifts", {"yield", "--station", stationFile}, 0, 0},
            // Every unit with its module's id: the first-pass yield too.
            {"yield, units with ids", {"yield", "--records", idsPath}, 0, 0},
        };
        for (const Command& command : commands) {
            std::fprintf(stderr, "  %s on %lld records\n", command.name, nRecords);
            const Run run = RunCli(command.args, command.nLineOfFirstRow);
            if (!run.ok || (command.nLines > 0 && run.nLines != command.nLines)) {
                std::fprintf(stderr, "drovik-records-bench: %s: %s (%lld lines)\n", command.name,
                             run.failure.c_str(), run.nLines);
                return 2;
            }
            bool bMet = run.peakMb <= kPeakGoalMb;
            std::string first = "-";
            if (command.nLineOfFirstRow > 0) {
                char text[32];
                std::snprintf(text, sizeof text, "%.3f s", run.firstRowSeconds);
                first = text;
                bMet = bMet && run.firstRowSeconds <= kFirstRowGoalSeconds;
            } else if (nRecords >= kYieldGoalRecords) {
                bMet = bMet && run.totalSeconds <= kYieldGoalSeconds;
            }
            bAllMet = bAllMet && bMet;
            std::printf("| %lld | %s | %s | %.2f s | %.1f MB | %s |\n", nRecords, command.name, first.c_str(),
                        run.totalSeconds, run.peakMb, Verdict(bMet).c_str());
            std::fflush(stdout);
        }
        std::fprintf(stderr, "  a unit's writes on %lld records\n", nRecords);
        UnitWrites writes;
        std::string writeError;
        if (!MeasureUnitWrites(path, 100, writes, writeError)) {
            std::fprintf(stderr, "drovik-records-bench: a unit's writes: %s\n", writeError.c_str());
            return 2;
        }
        unitWrites.emplace_back(nRecords, writes);
    }
    std::printf("\n| Records | A unit's begun row (median) | Its record (median) | Verdict |\n");
    std::printf("|---|---|---|---|\n");
    for (const auto& [nRecords, writes] : unitWrites) {
        const bool bMet = writes.begunSeconds <= writes.recordSeconds;
        bAllMet = bAllMet && bMet;
        std::printf("| %lld | %.2f ms | %.2f ms | %s |\n", nRecords, writes.begunSeconds * 1000.0,
                    writes.recordSeconds * 1000.0, Verdict(bMet).c_str());
    }
    std::printf("\nGoals: the first record within %.1f s and at most %.0f MB at any size; yield within %.0f s "
                "on %lld records; a begun row no dearer than its record.\n",
                kFirstRowGoalSeconds, kPeakGoalMb, kYieldGoalSeconds, kYieldGoalRecords);
    return bAllMet ? 0 : 1;
}
