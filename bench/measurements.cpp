/*
 * Makes one measurement in this process and prints it as a single line on standard output, "result
 * key=value ..." or "error why". RunMeasurement sets up the port names and picks the measurement.
 * Those with a window write an image, start a simulated module, point the ports at it, open the
 * window, schedule callbacks and then block in Run until the download or the cancel is over.
 * Starting values are taken inside the callbacks, so that window creation stays out of the
 * figures, and the differences are formed afterwards.
 */
#include "measurements.h"

#include <unistd.h>

#include <QTimer>

#include <cstdio>
#include <sstream>

#include "download_window_run.h"
#include "image_file.h"
#include "layer_timing.h"
#include "module_transcript.h"
#include "probed_application.h"
#include "process_usage.h"
#include "safe_ports.h"
#include "scaled_clock.h"
#include "sim_process.h"
#include "DownloadShape.h"
#include "wire_peer.h"
#include "win32/win32.h"

namespace drovik::bench {
namespace {

constexpr int kResetAfterMs = 200;       // the window is up and the worker polls by then
constexpr int kWaitSettleMs = 1000;      // window creation is over by then
constexpr int kCancelIntoBlockMs = 100;  // well inside the first image block
constexpr int kSimEndLimitMs = 2000;     // it ends within 100 ms of EOT
constexpr int kLayerRounds = 20;

// Gathers the figures of a run as " key=value" pieces and prints them together at the end, so a
// run that fails halfway prints no partial result. Keys and values are separated by spaces and
// must hold none themselves.
class Output {
public:
    // Keeps six significant digits: 12.3456789 becomes 12.3457. Whole numbers that must stay exact
    // go through AddCount, as 3923968 would come out here as 3.92397e+06.
    void Add(const std::string& key, double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6g", value);
        Add(key, std::string(text));
    }
    void Add(const std::string& key, const std::string& value) { line_ << ' ' << key << '=' << value; }
    void AddCount(const std::string& key, long long value) { Add(key, std::to_string(value)); }
    // Joins the values with commas and no spaces, so that the list stays one field: 1.5 and 2 give
    // "1.5000,2.0000". An empty list leaves nothing after the equals sign.
    void AddList(const std::string& key, const std::vector<double>& values) {
        std::ostringstream list;
        for (size_t i = 0; i < values.size(); ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "%s%.4f", i ? "," : "", values[i]);
            list << text;
        }
        Add(key, list.str());
    }
    int Print() {
        std::printf("result%s\n", line_.str().c_str());
        std::fflush(stdout);
        return 0;
    }

private:
    std::ostringstream line_;
};

// The reason goes to standard output, in the place of the result line, because that is the stream
// the parent reads. The returned 1 is passed straight up by the callers.
int Fail(const std::string& what) {
    std::printf("error %s\n", what.c_str());
    std::fflush(stdout);
    return 1;
}

// The module is silent until reset, and its first stage starts without a
// pause, so that every millisecond of a run is the line's, the pauses' or the
// tool's. Its transcript goes to `transcript` when given.
std::vector<std::string> ModuleOptions(const MeasureRequest& request, const std::string& transcript) {
    std::vector<std::string> options{"--quiet", "--no-start-reset", "--sync-pause", "0"};
    if (request.pace) options.push_back("--pace");
    if (!transcript.empty()) options.insert(options.end(), {"--transcript", transcript});
    return options;
}

// Where the module's transcript goes: the log directory, or the scratch one.
std::string TranscriptPath(const MeasureRequest& request, const ScratchDir& dir, const std::string& name) {
    if (request.logDir.empty()) return dir.File("transcript.txt");
    // The process id keeps repeated runs of one kind from writing over each other's transcripts in
    // a shared folder.
    return request.logDir + "/" + name + "-" + std::to_string(getpid()) + ".transcript";
}

// The device path belongs to the started module, so the ports are pointed after Start and before
// the caller opens the window. If Start fails, they stay as RunMeasurement left them.
bool StartModule(SimProcess& module, const MeasureRequest& request, std::vector<std::string> options,
                 std::string* error) {
    if (!module.Start(request.simProgram, options, "", error)) return false;
    PointPortsAt(module.DevicePath());
    return true;
}

// Did the module get the image? A benchmark of a broken download would
// measure nothing. "" when it got it whole; "eot-lost" when it took and
// programmed every block without a failed check but never saw the EOT line
// (the tool sent it: the window's close purged the port before the line was
// through), which leaves the measured figures valid; else what went wrong.
std::string CheckReceived(SimProcess& module, const DownloadShape& shape, const std::string& image,
                          const std::string& received, const std::string& transcript) {
    const int status = module.WaitForExit(std::chrono::milliseconds(kSimEndLimitMs));
    // A clean exit alone is not enough: the received file must also match the image that was sent.
    if (status == 0) {
        std::string why;
        return ReceivedMatches(image, received, &why) ? "" : why;
    }
    // The module is stopped before its transcript is read, so that the file is no longer being
    // written to.
    module.Stop();
    const ModuleTranscript seen = ReadModuleTranscript(transcript);
    // All four conditions must hold. With 3 blocks expected, 3 programmed, no failed check and no
    // EOT gives "eot-lost"; 2 programmed is a failed download.
    if (seen.readable && !seen.eotReceived && seen.checksFailed == 0 && seen.blocksProgrammed == shape.blocks)
        return "eot-lost";
    return "the module saw no clean download (" + std::to_string(seen.blocksProgrammed) + " of " +
           std::to_string(shape.blocks) + " blocks, " + std::to_string(seen.checksFailed) +
           " failed checks, " + (seen.eotReceived ? "EOT received)" : "no EOT)");
}

// Times a whole download from the module's reset to the end of the run and sets it beside the
// floor computed from the image's shape. Processor time is taken for the process and, separately,
// for the user-interface thread.
int MeasurePaced(const MeasureRequest& request, ProbedApplication& app) {
    ScratchDir dir;
    std::string error;
    const std::string image = dir.File("image.pmx");
    const std::string received = dir.File("received.pmx");
    if (!dir.ok() || !WriteImage(image, request.imageBytes, &error)) return Fail("no image: " + error);
    const std::string transcript = TranscriptPath(request, dir, "paced");
    SimProcess module;
    std::vector<std::string> options = ModuleOptions(request, transcript);
    // CheckReceived depends on both options: it waits for the module to end by itself and then
    // compares the file it wrote.
    options.insert(options.end(), {"--once", "--out", received});
    if (!StartModule(module, request, options, &error)) return Fail(error);

    const DownloadShape shape = ShapeOfDownload(request.imageBytes);
    DownloadWindowRun run;
    if (!run.Open(image, &error)) return Fail(error);
    double start = 0;
    CpuTime cpuAtStart;
    CpuTime uiAtStart;
    // Everything is read and armed before Reset, the step that sets the download going, so no part
    // of the transfer falls outside the figures. The callback writes to locals of this function,
    // which stay alive because Run is called from here.
    run.After(kResetAfterMs, [&] {
        start = MonotonicSeconds();
        cpuAtStart = ProcessCpu();
        uiAtStart = CallingThreadCpu();
        app.Arm();
        module.Reset();
    });
    if (!run.Run(&error)) return Fail(error);
    // Read straight after Run, before CheckReceived, whose wait and file comparison would
    // otherwise be charged to the tool. CallingThreadCpu counts the thread that calls it, so both
    // readings have to come from the same one.
    const CpuTime cpu = ProcessCpu() - cpuAtStart;
    const CpuTime ui = CallingThreadCpu() - uiAtStart;
    app.Disarm();
    const std::string wrong = CheckReceived(module, shape, image, received, transcript);
    // A lost EOT still counts as a measurement and is passed on as eot_lost=1, so that the reader
    // of the result can tell.
    if (!wrong.empty() && wrong != "eot-lost")
        return Fail(wrong + "; last status \"" + run.LastStatus() + "\"");

    Output out;
    out.AddCount("eot_lost", wrong == "eot-lost");
    out.AddCount("bytes", request.imageBytes);
    // Uses the end time the run recorded, not the present time, which would include the check of
    // the received image.
    out.Add("wall_s", run.EndTime() - start);
    out.Add("floor_s", shape.floorSeconds());
    out.AddCount("frames", shape.frames());
    out.Add("frame_mb", shape.frameMegabytes());
    out.Add("cpu_s", cpu.total());
    out.Add("cpu_user_s", cpu.user);
    out.Add("ui_cpu_s", ui.total());
    out.Add("stall_ms", app.LongestStallMs());
    out.Add("close_ms", app.CloseMs());
    return out.Print();
}

// Downloads with shortened pauses, which leaves the tool's own cost per frame, its cost per call
// to the user interface and its peak memory to be seen.
int MeasureUnpaced(const MeasureRequest& request, ProbedApplication& app) {
    ScratchDir dir;
    std::string error;
    const std::string image = dir.File("image.pmx");
    const std::string received = dir.File("received.pmx");
    if (!dir.ok() || !WriteImage(image, request.imageBytes, &error)) return Fail("no image: " + error);
    const std::string transcript = TranscriptPath(request, dir, "unpaced");
    SimProcess module;
    std::vector<std::string> options = ModuleOptions(request, transcript);
    options.insert(options.end(), {"--once", "--out", received});
    if (!StartModule(module, request, options, &error)) return Fail(error);

    // The clock is declared before the object that installs it and before the run, so it is
    // destroyed after both. It is in place before the window opens, so the run's sleeps go through
    // it from the start.
    ShortPausesClock clock;
    drovik::win32::ScopedSleepClock useClock(clock);
    const DownloadShape shape = ShapeOfDownload(request.imageBytes);
    DownloadWindowRun run;
    if (!run.Open(image, &error)) return Fail(error);
    run.RecordProgressTimes(static_cast<size_t>(shape.imageFrames));
    double start = 0;
    long residentAtStart = 0;
    run.After(kResetAfterMs, [&] {
        start = MonotonicSeconds();
        // A peak never falls, so this reading is the base for the later one: 40000 KiB here and
        // 42000 at the end mean the download raised the peak by 2000.
        residentAtStart = PeakResidentKib();
        app.Arm();
        module.Reset();
    });
    if (!run.Run(&error)) return Fail(error);
    app.Disarm();
    // Taken before CheckReceived, since comparing the images in this process could itself raise
    // the peak.
    const long resident = PeakResidentKib();
    const std::string wrong = CheckReceived(module, shape, image, received, transcript);
    if (!wrong.empty() && wrong != "eot-lost")
        return Fail(wrong + "; last status \"" + run.LastStatus() + "\"");

    // Frame to frame within a block: the PROG line and its pause stand between blocks.
    const std::vector<double>& times = run.ProgressTimes();
    std::vector<double> frameMs;
    // Entry i belongs to image frame i, and a gap needs a predecessor, so the loop starts at 1.
    // With two blocks of four frames, eight times give seven gaps; the one from frame 3 to frame 4
    // crosses blocks and is left out, leaving six.
    for (size_t i = 1; i < times.size(); ++i) {
        const int frame = static_cast<int>(i);
        if (BlockOfImageFrame(shape, frame) == BlockOfImageFrame(shape, frame - 1))
            frameMs.push_back((times[i] - times[i - 1]) * 1000.0);
    }
    // The status line and the progress bar are two calls carried over to the
    // user-interface thread, one after the other: the time between them is
    // about what one such call costs the worker.
    const std::vector<double>& statusTimes = run.StatusTimes();
    std::vector<double> uiCallMs;
    // Pairs the two lists by index and stops at the shorter one. A status at 2.0000 s and its
    // progress at 2.0003 s give 0.3 ms.
    for (size_t i = 0; i < statusTimes.size() && i < times.size(); ++i)
        uiCallMs.push_back((times[i] - statusTimes[i]) * 1000.0);

    Output out;
    out.AddCount("eot_lost", wrong == "eot-lost");
    out.AddCount("bytes", request.imageBytes);
    out.Add("wall_s", run.EndTime() - start);
    out.AddCount("peak_rss_kib", resident);
    out.AddCount("rss_at_start_kib", residentAtStart);
    out.AddCount("progress_updates", static_cast<long long>(times.size()));
    out.Add("stall_ms", app.LongestStallMs());
    out.AddList("frame_ms", frameMs);
    out.AddList("ui_call_ms", uiCallMs);
    return out.Print();
}

// Measures what the tool costs while nothing happens, then how fast it reacts to Cancel. The two
// phases share one run but not their figures.
int MeasureWaiting(const MeasureRequest& request, ProbedApplication& app) {
    ScratchDir dir;
    std::string error;
    const std::string image = dir.File("image.pmx");
    // One block is enough: the window needs an image to open, but a silent module never takes any
    // of it.
    if (!dir.ok() || !WriteImage(image, 65536, &error)) return Fail("no image: " + error);
    SimProcess module;  // never reset: it stays silent
    if (!StartModule(module, request, ModuleOptions(request, ""), &error)) return Fail(error);

    DownloadWindowRun run;
    if (!run.Open(image, &error)) return Fail(error);
    double start = 0;
    double stop = 0;
    double click = 0;
    CpuTime cpuAtStart;
    CpuTime uiAtStart;
    CpuTime cpu;
    CpuTime ui;
    std::string statusWhileWaiting;
    long switchesAtStart = 0;
    long switches = 0;
    run.After(kWaitSettleMs, [&] {
        start = MonotonicSeconds();
        cpuAtStart = ProcessCpu();
        uiAtStart = CallingThreadCpu();
        switchesAtStart = VoluntarySwitches();
    });
    // Set from the same moment as the first callback, so 20 seconds means 1000 and 21000 ms. The
    // real span is measured as stop - start, because timers may fire late.
    run.After(kWaitSettleMs + request.seconds * 1000, [&] {
        // The readings of the wait are closed before Cancel is clicked, so that the work of
        // closing the window doesn't count as waiting. Only then is the probe armed, for the
        // cancel alone.
        cpu = ProcessCpu() - cpuAtStart;
        ui = CallingThreadCpu() - uiAtStart;
        switches = VoluntarySwitches() - switchesAtStart;
        stop = MonotonicSeconds();
        statusWhileWaiting = run.LastStatus();
        app.Arm();
        click = run.ClickCancel();
    });
    if (!run.Run(&error)) return Fail(error);
    app.Disarm();
    // A window that had stopped on an error would also use little processor time and pass for a
    // cheap wait, so the status at the click is checked.
    if (statusWhileWaiting != "Wait for Module Reset...")
        return Fail("the window was not waiting for the module: \"" + statusWhileWaiting + "\"");

    Output out;
    out.Add("seconds", stop - start);
    out.Add("cpu_s", cpu.total());
    out.Add("ui_cpu_s", ui.total());
    // The figure is the number of voluntary context switches during the wait; each time a thread
    // blocks, as in a sleep, adds one.
    out.AddCount("sleeps", switches);
    out.Add("cancel_ms", (run.EndTime() - click) * 1000.0);
    out.Add("close_ms", app.CloseMs());
    return out.Print();
}

// Clicks Cancel while image data is on its way and times how long the window takes to finish. The
// received image isn't checked, as the download is meant to break off.
int MeasureCancelInTransfer(const MeasureRequest& request, ProbedApplication& app) {
    ScratchDir dir;
    std::string error;
    const std::string image = dir.File("image.pmx");
    if (!dir.ok() || !WriteImage(image, request.imageBytes, &error)) return Fail("no image: " + error);
    SimProcess module;
    if (!StartModule(module, request, ModuleOptions(request, ""), &error)) return Fail(error);

    DownloadWindowRun run;
    if (!run.Open(image, &error)) return Fail(error);
    double click = 0;
    std::string statusAtClick;
    run.After(kResetAfterMs, [&] { module.Reset(); });
    run.WhenStatus("Downloading", [&] {
        // Starts counting only when the status appears, so the click lands inside the transfer
        // however long the earlier stages took. A precise timer is asked for because Qt's default
        // one may be off by 5 percent.
        QTimer::singleShot(kCancelIntoBlockMs, Qt::PreciseTimer, [&] {
            statusAtClick = run.LastStatus();
            app.Arm();
            click = run.ClickCancel();
        });
    });
    if (!run.Run(&error)) return Fail(error);
    app.Disarm();
    // click is still 0 if the status never appeared. rfind with position 0 matches only at the
    // start of the text, so a status that had moved on by the time of the click also fails the
    // run.
    if (click == 0 || statusAtClick.rfind("Downloading", 0) != 0)
        return Fail("Cancel did not come during the image transfer; status \"" + statusAtClick + "\"");

    Output out;
    out.Add("cancel_ms", (run.EndTime() - click) * 1000.0);
    out.Add("close_ms", app.CloseMs());
    return out.Print();
}

// Times frames against the module without the tool, as a reference for the window's figures. It
// calls Start directly instead of StartModule, so the ports are not pointed at this module.
int MeasureBareFrames(const MeasureRequest& request) {
    SimProcess module;
    std::string error;
    if (!module.Start(request.simProgram, ModuleOptions(request, ""), "", &error)) return Fail(error);
    std::vector<double> frameMs;
    if (!TimeBareFrames(module, request.frames, &frameMs, &error)) return Fail(error);
    Output out;
    out.AddList("frame_ms", frameMs);
    return out.Print();
}

// What 100 wake-ups a second cost on this machine by themselves: the layer's
// Sleep(10) in a loop, nothing else. The waiting tool polls at that rate.
int MeasureSleepLoop(const MeasureRequest& request) {
    // At 10 ms a turn, 20 seconds make at most about 2000 sleeps. The time is tested before each
    // sleep, so the loop can overrun by one; the result therefore gives the measured seconds, not
    // the requested ones.
    constexpr DWORD kPollPauseMs = 10;
    const double start = MonotonicSeconds();
    const CpuTime cpuAtStart = ProcessCpu();
    const long switchesAtStart = VoluntarySwitches();
    while (MonotonicSeconds() - start < request.seconds) Sleep(kPollPauseMs);
    Output out;
    out.Add("seconds", MonotonicSeconds() - start);
    out.Add("cpu_s", (ProcessCpu() - cpuAtStart).total());
    out.AddCount("sleeps", VoluntarySwitches() - switchesAtStart);
    return out.Print();
}

// Passes on the four lists of latencies that TimeLayer fills, one value list to a field, so the
// reader can form its own median and spread.
int MeasureLayer() {
    LayerTimes times;
    std::string error;
    if (!TimeLayer(kLayerRounds, &times, &error)) return Fail(error);
    Output out;
    out.AddList("write_end_ms", times.writeEndMs);
    out.AddList("wait_end_ms", times.waitEndMs);
    out.AddList("wait_late_ms", times.waitLateMs);
    out.AddList("read_ms", times.readMs);
    return out.Print();
}

}  // namespace

// The port setup comes before the choice of measurement, so that it holds for each of them; those
// using StartModule point the ports at their module later. The return value is 0 from Print or 1
// from Fail. Only the measurements that open a window are given app, which they arm around the
// part whose stalls and closing time they report.
int RunMeasurement(const MeasureRequest& request, ProbedApplication& app) {
    FillPortNames();
    PointPortsAt("");
    if (request.kind == "paced") return MeasurePaced(request, app);
    if (request.kind == "unpaced") return MeasureUnpaced(request, app);
    if (request.kind == "waiting") return MeasureWaiting(request, app);
    if (request.kind == "cancel") return MeasureCancelInTransfer(request, app);
    if (request.kind == "bare") return MeasureBareFrames(request);
    if (request.kind == "sleeps") return MeasureSleepLoop(request);
    if (request.kind == "layer") return MeasureLayer();
    return Fail("unknown measurement " + request.kind);
}

}  // namespace drovik::bench
