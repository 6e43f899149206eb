#include "bench/station_measurement.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/call_trace.h"
#include "bench/image_files.h"
#include "bench/module_process.h"
#include "bench/process_usage.h"
#include "bench/report.h"
#include "bench/result_line.h"
#include "bench/wire_peer.h"
#include "cli/cli.h"
#include "station/records_store.h"

namespace drovik::bench {
namespace {

// The tool kept one record per unit in the run's records file. Each of them
// is committed again (a new id) the way flash commits a unit that ends, on
// the same file and disk, and timed: what a record costs a unit.
bool TimeRecordCommits(const std::string& path, int ports, Samples* commitMs, std::string* why) {
    std::string error;
    const auto store = drovik::station::RecordsStore::Open(path, error);
    if (!store) {
        *why = "the records file: " + error;
        return false;
    }
    const std::vector<drovik::station::UnitRecord> kept = store->Query({}, error);
    if (static_cast<int>(kept.size()) != ports) {
        *why = Format("the records file holds %d records for %d units %s", static_cast<int>(kept.size()), ports,
                      error.c_str());
        return false;
    }
    for (drovik::station::UnitRecord record : kept) {
        record.id = drovik::station::NewRecordId();
        const double start = MonotonicSeconds();
        if (!store->Append(record, error)) {
            *why = "a record could not be committed: " + error;
            return false;
        }
        commitMs->push_back((MonotonicSeconds() - start) * 1000.0);
    }
    return true;
}

constexpr int kWaitSettleMs = 1000;                      // every port is open and waiting by then
constexpr int kWaitMarginSeconds = 60;                   // --wait: ends a tool whose modules never came
constexpr std::chrono::milliseconds kSimEndLimit{2000};  // a module ends within 100 ms of EOT

using Modules = std::vector<std::unique_ptr<ModuleProcess>>;

// Paced modules, one a port. received: where each leaves the image it got,
// ending after it (none for bare peers). logFolder: where their transcripts
// go, when not empty.
bool StartModules(const MeasureRequest& request, const ScratchDir* received, const std::string& logFolder,
                  Modules* modules, std::string* error) {
    for (int i = 0; i < request.ports; ++i) {
        ModuleSetup setup{true, "", ""};
        if (received != nullptr) setup.receivedPath = received->Join("received-" + std::to_string(i));
        if (!logFolder.empty()) setup.transcriptPath = Format("%s/M%d.transcript", logFolder.c_str(), i + 1);
        modules->push_back(std::make_unique<ModuleProcess>());
        if (!modules->back()->Start(request.simProgram, setup, error)) return false;
    }
    return true;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

constexpr double kMsADay = 86400000.0;

// The milliseconds since midnight (UTC) of now, and of the JSON lines' times
// ("2026-12-16T07:12:01.123Z"): their resolution.
double MsOfDayNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::fmod(std::chrono::duration<double, std::milli>(now).count(), kMsADay);
}

double MsOfDay(const std::string& iso) {
    unsigned hours = 0, minutes = 0, seconds = 0, ms = 0;
    const std::size_t t = iso.find('T');
    if (t == std::string::npos || std::sscanf(iso.c_str() + t + 1, "%u:%u:%u.%u", &hours, &minutes, &seconds, &ms) != 4)
        return -1;
    return ((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0 + ms;
}

// From the tool's start to the last of its ports' "waiting" events: every
// port open and set up. -1 when fewer than `ports` said so.
double SetupMs(const std::string& jsonLines, double startMsOfDay, int ports) {
    std::istringstream lines(jsonLines);
    int waiting = 0;
    double latest = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"event\":\"waiting\"") == std::string::npos) continue;
        const std::size_t at = line.find("\"time\":\"");
        if (at == std::string::npos) continue;
        double ms = MsOfDay(line.substr(at + 8, 24));
        if (ms < 0) continue;
        if (ms < startMsOfDay - kMsADay / 2) ms += kMsADay;  // past midnight
        latest = std::max(latest, ms - startMsOfDay);
        ++waiting;
    }
    return waiting >= ports ? latest : -1;
}

// The measurement holds each module's pipes beside the tool's own
// descriptors, which the tool counts for itself only: all it may have.
void OpenFilesUpToTheHardLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

int MeasureStation(const MeasureRequest& request) {
    OpenFilesUpToTheHardLimit();
    ScratchDir dir;
    if (!dir.Ok()) return PrintFailure("no scratch directory");
    const int ports = request.ports;
    // With a log directory, the tool's log of each port and each module's
    // transcript go to a folder of this run.
    std::string logFolder;
    if (!request.logDir.empty()) {
        logFolder = Format("%s/station-%d-%d", request.logDir.c_str(), ports, getpid());
        if (mkdir(logFolder.c_str(), 0755) != 0)
            return PrintFailure("cannot make " + logFolder + ": " + std::strerror(errno));
    }
    Modules modules;
    std::string error;
    const double modulesStart = MonotonicSeconds();
    const double childrenCpuAtStart = ReapedChildrenCpuSeconds();
    if (!StartModules(request, &dir, logFolder, &modules, &error)) return PrintFailure(error);

    // drovik-cli's own command line, quiet: a station's script reads the table.
    const int waitLimit = kWaitSettleMs / 1000 + request.seconds + kWaitMarginSeconds;
    const std::string records = dir.Join("records.sqlite");
    // --json: each port's "waiting" event, with its time, tells when it was set up.
    std::vector<std::string> args{"drovik-cli", "flash", request.imagePath, "-q", "--json",
                                  "--wait", std::to_string(waitLimit), "--records", records};
    if (!logFolder.empty()) args.insert(args.end(), {"--log-dir", logFolder});
    for (int i = 0; i < ports; ++i)
        args.insert(args.end(), {"-p", Format("M%d=%s", i + 1, modules[i]->DevicePath().c_str())});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    // Counted from before the tool starts: its start-up is the same whatever
    // the image, so it cancels between two images.
    CallTrace calls;
    const long switchesBeforeTool = VoluntarySwitches();
    if (request.countCalls && !calls.Start(dir.Join("strace.txt"), &error)) return PrintFailure(error);

    // The tool runs on a thread of its own; this thread only sleeps and reads
    // the clocks, so the process's processor time is the tool's.
    std::ostringstream out;
    std::ostringstream err;
    drovik::cli::StopSource stop;
    int exitCode = -1;
    double end = 0;
    const double startMsOfDay = MsOfDayNow();
    std::thread tool([&] {
        exitCode = drovik::cli::RunCli(static_cast<int>(argv.size()), argv.data(), out, err, stop);
        end = MonotonicSeconds();
    });

    StationRun result;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSettleMs));
    const double waitStart = MonotonicSeconds();
    const double waitCpuAtStart = ProcessCpuSeconds();
    const long switchesAtStart = VoluntarySwitches();
    std::this_thread::sleep_for(std::chrono::seconds(request.seconds));
    result.waitCpuSeconds = ProcessCpuSeconds() - waitCpuAtStart;
    result.waitSleeps = static_cast<double>(VoluntarySwitches() - switchesAtStart);
    result.waitSeconds = MonotonicSeconds() - waitStart;

    const double start = MonotonicSeconds();
    const double cpuAtStart = ProcessCpuSeconds();
    for (const auto& module : modules) module->Reset();
    tool.join();
    result.cpuSeconds = ProcessCpuSeconds() - cpuAtStart;
    // Under strace every call stops the thread: sleeps count only untraced.
    result.wakeups = static_cast<double>(VoluntarySwitches() - switchesBeforeTool);
    if (request.countCalls) {
        CallCount count;
        if (!calls.Stop(&count, &error)) return PrintFailure(error);
        result.calls = count.calls;
        result.pauseSeconds = count.pauseSeconds;
        result.pauseCalls = count.pauseCalls;
        result.pauseWaitSeconds = count.pauseWaitSeconds;
    }
    result.peakKib = static_cast<double>(PeakResidentKib());
    result.wallSeconds = end - start;

    if (exitCode != 0)
        return PrintFailure(Format("drovik-cli ended with %d: ", exitCode) +
                            FirstLine(err.str() + out.str()));
    for (int i = 0; i < ports; ++i) {
        const int status = modules[i]->WaitForExit(kSimEndLimit);
        std::string why =
            Format("module %d did not end cleanly after the download (status %d)", i + 1, status);
        if (status != 0 ||
            !ReceivedMatches(request.imagePath, dir.Join("received-" + std::to_string(i)), &why))
            return PrintFailure(why);
    }
    // Every module has ended and been waited for: their processor time, told
    // beside the tool's, says when the modules themselves saturate the machine.
    result.simCpuSeconds = ReapedChildrenCpuSeconds() - childrenCpuAtStart;
    result.simSeconds = MonotonicSeconds() - modulesStart;
    result.setupMs = SetupMs(out.str(), startMsOfDay, ports);
    if (result.setupMs < 0) return PrintFailure("not every port said it was waiting");
    std::string recordsWhy;
    if (!TimeRecordCommits(records, ports, &result.commitMs, &recordsWhy)) return PrintFailure(recordsWhy);
    return PrintResult(result);
}

int MeasureBarePeers(const MeasureRequest& request) {
    OpenFilesUpToTheHardLimit();
    Modules modules;
    std::string error;
    if (!StartModules(request, nullptr, "", &modules, &error)) return PrintFailure(error);

    CallTrace calls;
    const long switchesBefore = VoluntarySwitches();
    if (request.countCalls && !calls.Start(Format("/tmp/drovik-bench-strace-%d.txt", getpid()), &error))
        return PrintFailure(error);

    // All peers at once, as the tool's ports run.
    const int ports = request.ports;
    std::vector<BareRun> runs(ports);
    std::vector<std::string> errors(ports);
    std::vector<char> ok(ports, 0);
    std::vector<std::thread> peers;
    for (int i = 0; i < ports; ++i)
        peers.emplace_back(
            [&, i] { ok[i] = TimeBareFrames(*modules[i], request.frames, &runs[i], &errors[i]); });
    for (std::thread& peer : peers) peer.join();
    StationBareRun result;
    result.wakeups = static_cast<double>(VoluntarySwitches() - switchesBefore);
    if (request.countCalls) {
        CallCount count;
        const bool counted = calls.Stop(&count, &error);
        std::remove(Format("/tmp/drovik-bench-strace-%d.txt", getpid()).c_str());
        if (!counted) return PrintFailure(error);
        result.calls = count.calls;
    }

    // A download's time is the sum of its frames, so each peer's mean (not
    // its median) is its line's lag per frame beyond the line time.
    for (int i = 0; i < ports; ++i) {
        if (!ok[i]) return PrintFailure(Format("peer %d: ", i + 1) + errors[i]);
        const Samples& frameMs = runs[i].frameMs;
        const double mean = std::accumulate(frameMs.begin(), frameMs.end(), 0.0) / frameMs.size();
        result.surplusMs.push_back(mean - LineMsOfBareFrame());
    }
    return PrintResult(result);
}

}  // namespace

int RunStationMeasurement(const MeasureRequest& request) {
    if (request.kind == MeasureKind::kStation) return MeasureStation(request);
    return MeasureBarePeers(request);
}

}  // namespace drovik::bench
