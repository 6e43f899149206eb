#include "station_measurement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DownloadShape.h"
#include "cli.h"
#include "image_file.h"
#include "measurements.h"
#include "process_usage.h"
#include "report.h"
#include "safe_ports.h"
#include "sim_process.h"
#include "wire_peer.h"

namespace drovik::bench {
namespace {

constexpr int kWaitSettleMs = 1000;     // every port is open and polling by then
constexpr int kWaitMarginSeconds = 60;  // --wait: ends a tool whose modules never came
constexpr int kSimEndLimitMs = 2000;    // a module ends within 100 ms of EOT

int Fail(const std::string& what) {
    std::printf("error %s\n", what.c_str());
    std::fflush(stdout);
    return 1;
}

int PrintResult(const std::string& fields) {
    std::printf("result%s\n", fields.c_str());
    std::fflush(stdout);
    return 0;
}

// Paced, silent until reset, the first stage starting without a pause: every
// millisecond of a run is the line's, the pauses' or the tool's.
std::vector<std::string> ModuleOptions() {
    return {"--quiet", "--no-start-reset", "--sync-pause", "0", "--pace"};
}

// received: where each module writes the image it got, ending after it
// (none for bare peers). logFolder: where its transcript goes, when not empty.
bool StartModules(const MeasureRequest& request, int count, const ScratchDir* received,
                  const std::string& logFolder, std::vector<std::unique_ptr<SimProcess>>* modules,
                  std::string* error) {
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> options = ModuleOptions();
        if (received != nullptr)
            options.insert(options.end(),
                           {"--once", "--out", received->File("received-" + std::to_string(i))});
        if (!logFolder.empty())
            options.insert(options.end(),
                           {"--transcript", Format("%s/M%d.transcript", logFolder.c_str(), i + 1)});
        modules->push_back(std::make_unique<SimProcess>());
        if (!modules->back()->Start(request.simProgram, options, "", error)) return false;
    }
    return true;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

int MeasureStation(const MeasureRequest& request, int ports) {
    ScratchDir dir;
    std::string error;
    const std::string image = dir.File("image.pmx");
    if (!dir.ok() || !WriteImage(image, request.imageBytes, &error)) return Fail("no image: " + error);
    // With a log directory, the tool's log of each port and each module's
    // transcript go to a folder of this run.
    std::string logFolder;
    if (!request.logDir.empty()) {
        logFolder = Format("%s/station-%d-%d", request.logDir.c_str(), ports, getpid());
        if (mkdir(logFolder.c_str(), 0755) != 0)
            return Fail("cannot make " + logFolder + ": " + std::strerror(errno));
    }
    std::vector<std::unique_ptr<SimProcess>> modules;
    if (!StartModules(request, ports, &dir, logFolder, &modules, &error)) return Fail(error);

    // drovik-cli's own command line, quiet: a station's script reads the table.
    const int waitLimit = kWaitSettleMs / 1000 + request.seconds + kWaitMarginSeconds;
    std::vector<std::string> args{"drovik-cli", "flash", image, "-q", "--wait", std::to_string(waitLimit)};
    if (!logFolder.empty()) args.insert(args.end(), {"--log-dir", logFolder});
    for (int i = 0; i < ports; ++i)
        args.insert(args.end(), {"-p", Format("M%d=%s", i + 1, modules[i]->DevicePath().c_str())});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    // The tool runs on a thread of its own; this thread only sleeps and reads
    // the clocks, so the process's processor time is the tool's.
    std::ostringstream out;
    std::ostringstream err;
    drovik::cli::StopSource stop;
    int exitCode = -1;
    double end = 0;
    std::thread tool([&] {
        exitCode = drovik::cli::RunCli(static_cast<int>(argv.size()), argv.data(), out, err, stop);
        end = MonotonicSeconds();
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSettleMs));
    const double waitStart = MonotonicSeconds();
    const CpuTime waitCpuAtStart = ProcessCpu();
    const long switchesAtStart = VoluntarySwitches();
    std::this_thread::sleep_for(std::chrono::seconds(request.seconds));
    const CpuTime waitCpu = ProcessCpu() - waitCpuAtStart;
    const long waitSleeps = VoluntarySwitches() - switchesAtStart;
    const double waitSeconds = MonotonicSeconds() - waitStart;

    const double start = MonotonicSeconds();
    const CpuTime cpuAtStart = ProcessCpu();
    for (const auto& module : modules) module->Reset();
    tool.join();
    const CpuTime cpu = ProcessCpu() - cpuAtStart;
    const long peakKib = PeakResidentKib();

    if (exitCode != 0)
        return Fail(Format("drovik-cli ended with %d: ", exitCode) + FirstLine(err.str() + out.str()));
    for (int i = 0; i < ports; ++i) {
        const int status = modules[i]->WaitForExit(std::chrono::milliseconds(kSimEndLimitMs));
        std::string why =
            Format("module %d did not end cleanly after the download (status %d)", i + 1, status);
        if (status != 0 || !ReceivedMatches(image, dir.File("received-" + std::to_string(i)), &why))
            return Fail(why);
    }

    const DownloadShape shape = ShapeOfDownload(request.imageBytes);
    return PrintResult(
        Format(" ports=%d bytes=%lld frames=%d wall_s=%.6g cpu_s=%.6g wait_s=%.6g wait_cpu_s=%.6g "
               "wait_sleeps=%ld peak_rss_kib=%ld",
               ports, static_cast<long long>(request.imageBytes), shape.frames(), end - start, cpu.total(),
               waitSeconds, waitCpu.total(), waitSleeps, peakKib));
}

int MeasureBarePeers(const MeasureRequest& request, int ports) {
    std::string error;
    std::vector<std::unique_ptr<SimProcess>> modules;
    if (!StartModules(request, ports, nullptr, "", &modules, &error)) return Fail(error);

    // All peers at once, as the tool's ports run.
    std::vector<std::vector<double>> frameMs(ports);
    std::vector<std::string> errors(ports);
    std::vector<char> ok(ports, 0);
    std::vector<std::thread> peers;
    for (int i = 0; i < ports; ++i)
        peers.emplace_back(
            [&, i] { ok[i] = TimeBareFrames(*modules[i], request.frames, &frameMs[i], &errors[i]); });
    for (std::thread& peer : peers) peer.join();

    // A download's time is the sum of its frames, so each peer's mean (not
    // its median) is its line's lag per frame beyond the line time.
    const double lineMs = (2062.0 + 13.0) / kLineBytesPerSecond * 1000.0;
    std::string surplus;
    for (int i = 0; i < ports; ++i) {
        if (!ok[i]) return Fail(Format("peer %d: ", i + 1) + errors[i]);
        const double mean = std::accumulate(frameMs[i].begin(), frameMs[i].end(), 0.0) / frameMs[i].size();
        surplus += Format("%s%.4f", i ? "," : "", mean - lineMs);
    }
    return PrintResult(Format(" ports=%d surplus_ms=", ports) + surplus);
}

}  // namespace

bool IsStationMeasurement(const MeasureRequest& request) {
    return request.kind == "station" || request.kind == "station-bare";
}

int RunStationMeasurement(const MeasureRequest& request, int ports) {
    PointPortsAt("");
    if (ports < 1) return Fail("--ports must give the number of modules");
    if (request.kind == "station") return MeasureStation(request, ports);
    return MeasureBarePeers(request, ports);
}

}  // namespace drovik::bench
