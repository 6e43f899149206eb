/*
 * Runs one scenario through the download window against the simulated module and prints either a
 * result line or a failure. The switch at the end picks the scenario from the request's kind. Each
 * scenario opens a session, queues its actions with After or WhenStatus, and then calls Run. The
 * queued actions take the starting readings, reset the module or click Cancel, and write into the
 * function's locals by reference, so results are worked out only once Run has returned. Any
 * failure on the way ends the scenario without a result line.
 */
#include "bench/window_measurements.h"

#include <QTimer>

#include "bench/download_session.h"
#include "bench/probed_application.h"
#include "bench/process_usage.h"
#include "bench/result_line.h"
#include "platform/win32/win32_testing.h"

namespace drovik::bench {
namespace {

constexpr int kResetAfterMs = 200;       // the window is up and the worker waits by then
constexpr int kWaitSettleMs = 1000;      // window creation is over by then
constexpr int kCancelIntoBlockMs = 100;  // well inside the first image block

// Shortens the protocol's fixed pauses (200 ms, 100 ms, 5 s) to a thousandth
// and keeps short pauses (the 10 ms polling pause) real, so that an unpaced
// download of many blocks is not dominated by its pauses. It records nothing,
// so memory stays flat however long the run.
class ShortPausesClock : public win32::SleepClock {
public:
    void Sleep(DWORD ms) override {
        using std::chrono::microseconds;
        // Handled apart because INFINITE is the largest DWORD: scaled like the others it would end
        // after about 71 minutes.
        if (ms == INFINITE) return win32::PauseInterruptibly(microseconds::max());
        // From 100 up the number is reused as microseconds, so 200 ms becomes 0.2 ms and 5000 ms
        // becomes 5 ms; below that it is converted in full, so 10 ms stays 10,000 µs.
        win32::PauseInterruptibly(microseconds(ms >= 100 ? ms : ms * 1000LL));  // ms/1000 in ms = ms in µs
    }
};

int MeasurePaced(const MeasureRequest& request, ProbedApplication& app) {
    DownloadSession session;
    DownloadWindowRun& run = session.Window();
    std::string error;
    if (!session.Open(request, "paced", true, &error)) return PrintFailure(error);
    double start = 0;
    double cpuAtStart = 0;
    double uiAtStart = 0;
    long sleepsAtStart = 0;
    long uiSleepsAtStart = 0;
    // The starting readings are taken here rather than before Run, so that creating the window and
    // the settling time stay out of the differences. The calling-thread counters make sense only
    // if this runs on the thread that reads them again after Run.
    run.After(kResetAfterMs, [&] {
        start = MonotonicSeconds();
        cpuAtStart = ProcessCpuSeconds();
        uiAtStart = CallingThreadCpuSeconds();
        sleepsAtStart = VoluntarySwitches();
        uiSleepsAtStart = CallingThreadVoluntarySwitches();
        app.Arm();
        // Comes last, so the readings and the stall probe are in place before the module's first
        // byte.
        session.ResetModule();
    });
    if (!run.Run(&error)) return PrintFailure(error);
    // Read straight after Run, before Received checks the image, so that the check's own work is
    // not charged to the download.
    const double cpu = ProcessCpuSeconds() - cpuAtStart;
    const double ui = CallingThreadCpuSeconds() - uiAtStart;
    const long sleeps = VoluntarySwitches() - sleepsAtStart;
    const long uiSleeps = CallingThreadVoluntarySwitches() - uiSleepsAtStart;
    app.Disarm();
    PacedRun result;
    if (!session.Received(&result.eotLost, &error))
        return PrintFailure(error + "; last status \"" + run.LastStatus() + "\"");
    // Ends at the run's recorded end, not at the present time, which would add the readings and
    // the check above.
    result.wallSeconds = run.EndTime() - start;
    result.cpuSeconds = cpu;
    result.uiCpuSeconds = ui;
    result.sleeps = static_cast<double>(sleeps);
    result.uiSleeps = static_cast<double>(uiSleeps);
    result.stallMs = app.LongestStallMs();
    result.closeMs = app.CloseMs();
    return PrintResult(result);
}

int MeasureUnpaced(const MeasureRequest& request) {
    DownloadSession session;
    DownloadWindowRun& run = session.Window();
    std::string error;
    if (!session.Open(request, "unpaced", true, &error)) return PrintFailure(error);
    ShortPausesClock clock;
    // Declared after the clock it refers to, so it is destroyed first and never outlives it.
    win32::ScopedSleepClock useClock(clock);
    const DownloadShape shape = ShapeOfImage(request.imagePath);
    run.RecordFrameTimes(static_cast<size_t>(shape.imageFrames));
    UnpacedRun result;
    run.After(kResetAfterMs, [&] {
        // A peak never falls, so this value is needed to tell what the download added from what
        // start-up had already used.
        result.peakAtStartKib = static_cast<double>(PeakResidentKib());
        session.ResetModule();
    });
    if (!run.Run(&error)) return PrintFailure(error);
    // Taken before the frame gaps are collected below, whose vector would otherwise count towards
    // the peak.
    result.peakKib = static_cast<double>(PeakResidentKib());
    if (!session.Received(&result.eotLost, &error))
        return PrintFailure(error + "; last status \"" + run.LastStatus() + "\"");

    // Frame to frame within a block: the PROG line and its pause stand between blocks.
    const std::vector<double>& times = run.FrameTimes();
    // Starts at 1 because a gap needs a predecessor; with fewer than two times frameMs stays
    // empty. Times of 2.000 s and 2.004 s in one block give 4 ms, while a pair that straddles two
    // blocks is dropped.
    for (size_t i = 1; i < times.size(); ++i) {
        const int frame = static_cast<int>(i);
        if (BlockOfImageFrame(shape, frame) == BlockOfImageFrame(shape, frame - 1))
            result.frameMs.push_back((times[i] - times[i - 1]) * 1000.0);
    }
    result.handOverMs = run.HandOverMs();
    return PrintResult(result);
}

int MeasureWaiting(const MeasureRequest& request) {
    DownloadSession session;  // the module is never reset: it stays silent
    DownloadWindowRun& run = session.Window();
    std::string error;
    if (!session.Open(request, "waiting", false, &error)) return PrintFailure(error);
    WaitingRun result;
    double start = 0;
    double click = 0;
    double cpuAtStart = 0;
    long switchesAtStart = 0;
    std::string statusWhileWaiting;
    run.After(kWaitSettleMs, [&] {
        start = MonotonicSeconds();
        cpuAtStart = ProcessCpuSeconds();
        switchesAtStart = VoluntarySwitches();
    });
    // The settling time is added again, so with 10 seconds requested this is due at 11,000 ms, 10
    // s after the first readings.
    run.After(kWaitSettleMs + request.seconds * 1000, [&] {
        result.cpuSeconds = ProcessCpuSeconds() - cpuAtStart;
        result.sleeps = static_cast<double>(VoluntarySwitches() - switchesAtStart);
        // The measured stretch is stored instead of the requested one, since a timer may fire
        // late.
        result.seconds = MonotonicSeconds() - start;
        // Must be read before the click, which can change the status.
        statusWhileWaiting = run.LastStatus();
        click = run.ClickCancel();
    });
    if (!run.Run(&error)) return PrintFailure(error);
    // Checked only now because a queued action cannot return a failure; without it, a window in
    // some other state would pass as a waiting one.
    if (statusWhileWaiting != "Wait for Module Reset...")
        return PrintFailure("the window was not waiting for the module: \"" + statusWhileWaiting + "\"");
    result.cancelMs = (run.EndTime() - click) * 1000.0;
    return PrintResult(result);
}

int MeasureCancelInTransfer(const MeasureRequest& request) {
    DownloadSession session;
    DownloadWindowRun& run = session.Window();
    std::string error;
    if (!session.Open(request, "cancel", false, &error)) return PrintFailure(error);
    double click = 0;
    std::string statusAtClick;
    run.After(kResetAfterMs, [&] { session.ResetModule(); });
    run.WhenStatus("Downloading", [&] {
        // The delay counts from the status change, not from the reset. A precise timer is asked
        // for because Qt's default coarse one may be off by 5 percent.
        QTimer::singleShot(kCancelIntoBlockMs, Qt::PreciseTimer, [&] {
            statusAtClick = run.LastStatus();
            click = run.ClickCancel();
        });
    });
    if (!run.Run(&error)) return PrintFailure(error);
    // A click of 0 means the timer never fired; the prefix test also rejects a click that came
    // after the status had moved on.
    if (click == 0 || statusAtClick.rfind("Downloading", 0) != 0)
        return PrintFailure("Cancel did not come during the image transfer; status \"" + statusAtClick +
                            "\"");
    return PrintResult(CancelRun{(run.EndTime() - click) * 1000.0});
}

}  // namespace

int RunWindowMeasurement(const MeasureRequest& request, ProbedApplication& app) {
    switch (request.kind) {
        case MeasureKind::kPaced:
            return MeasurePaced(request, app);
        case MeasureKind::kUnpaced:
            return MeasureUnpaced(request);
        case MeasureKind::kWaiting:
            return MeasureWaiting(request);
        case MeasureKind::kCancel:
            return MeasureCancelInTransfer(request);
        // Other kinds exist but do not go through the window, so a wrong request ends in a failure
        // line.
        default:
            return PrintFailure("not a measurement through the window");
    }
}

}  // namespace drovik::bench
