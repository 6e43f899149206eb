/*
 * Turns the finished runs of the window series into report rows for figures 1 to 5. The functions
 * reduce the runs to a median and spread, hold the median or the worst value against a goal and
 * append their rows, so the order of the calls is the order of the table. Where the module or a
 * sleep loop was also measured alone, its median is subtracted and the remainder shown as a net
 * figure. A measurement without results gives a FAILED row, while a missing reference just leaves
 * its net rows out. Rows with an empty first column belong to the figure above them.
 */
#include "bench/window_figures.h"

#include <algorithm>

#include "bench/stats.h"
#include "bench/wire_peer.h"
#include "protocol/DownloadShape.h"
#include "protocol/FrameFormat.h"
#include "protocol/ProtocolLimits.h"

namespace drovik::bench {
namespace {

// The goals set for the tool.
constexpr double kTimeGoalPercent = 2.0;
constexpr double kFrameGoalMs = 0.5;
constexpr double kSendingCpuGoalPercent = 2.0;
constexpr double kWaitingCpuGoalPercent = 0.5;
constexpr double kMemorySpreadGoalMib = 1.0;
constexpr double kStallGoalMs = 50.0;
constexpr double kCancelWaitingGoalMs = 100.0;
constexpr double kCancelTransferGoalMs = kWorkerEndLimitMs + 250.0;  // the limit of the wait, and the release
constexpr double kForcedEndGoalMs = 50.0;
constexpr double kWaitLateGoalMs = 50.0;
constexpr double kReadAtOnceGoalMs = 8.0;  // below the 10 ms interval it must not wait for

// The columns are figure, what, result, goal and verdict. The error text gets a row of its own
// beneath, left out when it is empty.
void FailureRow(std::vector<ReportRow>& rows, const std::string& figure, const std::string& what,
                const SeriesBase& series) {
    rows.push_back({figure, what, "no result", "", "FAILED"});
    if (!series.error.empty()) rows.push_back({"", "  " + series.error, "", "", ""});
}

// The simulated line's lag per frame beyond the line time of 2075 bytes, from
// the module-alone runs: the median of each run, summarised over the runs.
Summary BarePacingLagMs(const WindowSeries& s) {
    return SummaryOf(s.barePaced.runs,
                     [](const BareRun& r) { return Summarize(r.frameMs).median - LineMsOfBareFrame(); });
}

void AddPacedTimeRows(std::vector<ReportRow>& rows, const Series<PacedRun>& series, const std::string& figure,
                      const Summary& lag) {
    const DownloadShape shape = ShapeOfDownload(series.imageBytes);
    const std::string what =
        Format("Paced download of %lld B (%d block%s), reset to close",
               static_cast<long long>(series.imageBytes), shape.blocks, shape.blocks == 1 ? "" : "s");
    if (series.runs.empty()) return FailureRow(rows, figure, what, series);
    const Summary t = SummaryOf(series.runs, &PacedRun::wallSeconds);
    const double floor = shape.floorSeconds();
    // Relative to the floor: a median of 51 s on a floor of 50 s is +2.00 %, which still passes,
    // as the goal is inclusive.
    const double excess = (t.median - floor) / floor * 100.0;
    rows.push_back({figure, what, MedianAndSpread(t, "%.2f", " s"),
                    Format("floor %.2f s, goal ≤ +%.0f %%", floor, kTimeGoalPercent),
                    Format("%+.2f %% %s", excess, Verdict(excess <= kTimeGoalPercent))});
    // 5236 B/s and 10 ms are plain text here, while the floor itself comes from floorSeconds(); a
    // change to its terms has to be repeated in this row.
    rows.push_back({"", "  floor = bytes both ways / 5236 B/s + pauses + quiet",
                    Format("%lld B, %.1f s, %d × 10 ms", static_cast<long long>(shape.wireBytes()),
                           shape.pauseSeconds, shape.frames()),
                    "", ""});
    if (lag.count == 0) return;
    // The lag is per frame, so it grows with the download: 2 ms over 500 frames make 1.00 s.
    const double simSeconds = lag.median * shape.frames() / 1000.0;
    // The bounds below swap the ends, as the largest lag leaves the smallest net. With the median
    // 1.5 s over the floor, 500 frames and a lag of 1 to 3 ms, median 2, net is 0.5 s, netLow 0 s
    // and netHigh 1.0 s. The spread of the downloads themselves is not in these bounds.
    const double net = t.median - floor - simSeconds;
    // The spread of the line's lag over its runs carries over to the net figure.
    const double netLow = t.median - floor - lag.max * shape.frames() / 1000.0;
    const double netHigh = t.median - floor - lag.min * shape.frames() / 1000.0;
    rows.push_back({"", "  the simulated line's own lag (module alone)",
                    Format("%.1f ms/frame × %d = %.2f s", lag.median, shape.frames(), simSeconds) +
                        (lag.count > 1 ? Format(" [%.1f–%.1f ms]", lag.min, lag.max) : ""),
                    "", ""});
    rows.push_back(
        {"", "  the tool's excess net of that lag",
         Format("%+.2f s (%+.2f %%", net, net / floor * 100.0) +
             (lag.count > 1 ? Format(" [%+.1f–%+.1f]", netLow / floor * 100.0, netHigh / floor * 100.0)
                            : "") +
             ")",
         Format("goal ≤ +%.0f %%", kTimeGoalPercent), Verdict(net / floor * 100.0 <= kTimeGoalPercent)});
}

double Percent(double part, double whole) { return part / whole * 100.0; }

// What a peer that keeps the tool's timing on the wire, and does nothing
// else, costs on this machine: a floor for the sending figure.
void AddBarePeerCpuRows(std::vector<ReportRow>& rows, const std::vector<BareRun>& bare,
                        double workerMsPerMb) {
    if (bare.empty()) return;
    // Megabytes are 1e6 bytes here and count whole frames of kFrameSize, one for each entry in
    // frameMs, so a run must hold at least one.
    const auto msPerMb = [](const BareRun& r) {
        return r.cpuSeconds * 1000.0 / (r.frameMs.size() * kFrameSize / 1e6);
    };
    const auto sleepsPerFrame = [](const BareRun& r) { return r.sleeps / r.frameMs.size(); };
    const Summary peer = SummaryOf(bare, msPerMb);
    rows.push_back({"", "  a bare peer with the same timing on the wire (module alone)",
                    MedianAndSpread(peer, "%.0f", " ms/MB") +
                        Format(", %.2f sleeps per frame", SummaryOf(bare, sleepsPerFrame).median),
                    "", ""});
    // Signed, because the difference falls below zero when the tool's other threads cost less than
    // the bare peer.
    rows.push_back(
        {"", "  the other threads net of that", Format("%+.0f ms/MB", workerMsPerMb - peer.median), "", ""});
}

}  // namespace

// One lag serves both downloads, because it is per frame and AddPacedTimeRows() scales it by the
// frame count of each. The largest image gets no figure number and reads as a continuation of
// figure 1.
void AddTimeRows(std::vector<ReportRow>& rows, const WindowSeries& s, bool full) {
    const Summary lag = BarePacingLagMs(s);
    AddPacedTimeRows(rows, s.paced, "1", lag);
    if (full) AddPacedTimeRows(rows, s.pacedLargest, "", lag);
}

// Pools the frames of the two larger unpaced series, so the headline median and p99 weigh each
// frame alike and a long download counts for more than a short one. The median of each run is kept
// as well, to show how far the runs differ.
void AddFrameRows(std::vector<ReportRow>& rows, const WindowSeries& s) {
    Samples above;
    Samples runMedians;
    Samples handOvers;
    std::string error;
    for (const Series<UnpacedRun>* series : {&s.unpacedMebibyte, &s.unpacedLargest}) {
        if (!series->error.empty()) error = series->error;
        for (const UnpacedRun& r : series->runs) {
            Samples run;
            // With the 10 ms quiet that the row names, a frame of 10.4 ms counts as 0.4 ms.
            for (double ms : r.frameMs) run.push_back(ms - kQuietSeconds * 1000.0);
            // An empty run would summarise to NaN, and a NaN among runMedians would break the
            // ordering that std::sort needs.
            if (run.empty()) continue;
            runMedians.push_back(Summarize(run).median);
            above.insert(above.end(), run.begin(), run.end());
        }
        const Samples handed = Pooled(series->runs, &UnpacedRun::handOverMs);
        handOvers.insert(handOvers.end(), handed.begin(), handed.end());
    }
    const std::string what = "Tool's time per frame above the 10 ms quiet";
    if (above.empty()) {
        rows.push_back({"2", what, "no result", "", "FAILED"});
        if (!error.empty()) rows.push_back({"", "  " + error, "", "", ""});
        return;
    }
    const Summary sum = Summarize(above);
    rows.push_back({"2", what, Format("median %.3f ms, p99 %.3f ms", sum.median, sum.p99),
                    Format("goal median < %.1f ms", kFrameGoalMs), Verdict(sum.median < kFrameGoalMs)});
    rows.push_back({"",
                    Format("  median of each of %d unpaced runs (%d frames)",
                           static_cast<int>(runMedians.size()), sum.count),
                    MedianAndSpread(Summarize(runMedians), "%.3f", " ms"), "", ""});
    if (!handOvers.empty())
        rows.push_back({"", "  of it handing the frame's progress to the window",
                        Format("%.3f ms", Summarize(handOvers).median), "", ""});
    const Summary turnaround = Summarize(Pooled(s.bareUnpaced.runs, &BareRun::frameMs));
    if (turnaround.count == 0) return;
    // A difference of two medians, each over its own pool of frames, not a frame-by-frame one:
    // 0.42 ms with a turnaround of 0.30 ms leaves 0.12 ms.
    const double net = sum.median - turnaround.median;
    rows.push_back(
        {"", "  of it the module's turnaround (module alone)", Format("%.3f ms", turnaround.median), "", ""});
    rows.push_back({"", "  the tool's own time net of that", Format("%.3f ms", net),
                    Format("goal median < %.1f ms", kFrameGoalMs), Verdict(net < kFrameGoalMs)});
}

// Two independent halves: a paced series without runs gives a FAILED row and the waiting part
// still follows. The waiting part returns early, so rows added after it could be skipped.
void AddCpuRows(std::vector<ReportRow>& rows, const WindowSeries& s, int waitSeconds) {
    const std::vector<PacedRun>& paced = s.paced.runs;
    const std::string sendingWhat = "Processor time while sending (paced)";
    if (paced.empty()) {
        FailureRow(rows, "3", sendingWhat, s.paced);
    } else {
        const DownloadShape shape = ShapeOfDownload(s.paced.imageBytes);
        const double frameMb = shape.frameMegabytes();
        const int frames = shape.frames();
        // Processor seconds over elapsed seconds, so 100 % is one core fully busy: 0.5 s in a 50 s
        // download is 1 %.
        const auto percent = [](const PacedRun& r) { return Percent(r.cpuSeconds, r.wallSeconds); };
        const auto msPerMb = [&](const PacedRun& r) { return r.cpuSeconds * 1000.0 / frameMb; };
        const auto uiPercent = [](const PacedRun& r) { return Percent(r.uiCpuSeconds, r.wallSeconds); };
        const Summary sending = SummaryOf(paced, percent);
        rows.push_back({"3", sendingWhat, MedianAndSpread(sending, "%.2f", " % of a core"),
                        Format("goal < %.0f %%", kSendingCpuGoalPercent),
                        Verdict(sending.median < kSendingCpuGoalPercent)});
        rows.push_back({"", "  per megabyte of frames sent",
                        MedianAndSpread(SummaryOf(paced, msPerMb), "%.0f", " ms/MB"), "", ""});
        const auto uiMsPerMb = [&](const PacedRun& r) { return r.uiCpuSeconds * 1000.0 / frameMb; };
        // What is left without the user-interface thread: 0.50 s in all, 0.20 s of it in that
        // thread, and 0.25 MB of frames make 1200 ms/MB.
        const auto otherMsPerMb = [&](const PacedRun& r) {
            return (r.cpuSeconds - r.uiCpuSeconds) * 1000.0 / frameMb;
        };
        const auto otherSleeps = [&](const PacedRun& r) { return (r.sleeps - r.uiSleeps) / frames; };
        rows.push_back({"", "  of it the user-interface thread (showing the progress)",
                        MedianAndSpread(SummaryOf(paced, uiPercent), "%.2f", " % of a core") +
                            Format(", %.0f ms/MB", SummaryOf(paced, uiMsPerMb).median),
                        "", ""});
        const Summary other = SummaryOf(paced, otherMsPerMb);
        rows.push_back({"", "  the other threads (the worker, Qt's painting helpers)",
                        MedianAndSpread(other, "%.0f", " ms/MB") +
                            Format(", %.2f sleeps per frame", SummaryOf(paced, otherSleeps).median),
                        "", ""});
        // The bare peer is set against the other threads alone, so the cost of showing the
        // progress does not enter the net figure.
        AddBarePeerCpuRows(rows, s.barePaced.runs, other.median);
    }
    const std::vector<WaitingRun>& waiting = s.waiting.runs;
    if (waiting.empty()) return FailureRow(rows, "", "Processor time waiting for the module", s.waiting);
    const auto percent = [](const WaitingRun& r) { return Percent(r.cpuSeconds, r.seconds); };
    const auto sleepsPerSecond = [](const WaitingRun& r) { return r.sleeps / r.seconds; };
    // Charges all the processor time to the sleeps: 0.02 s over 2000 of them is 10 µs each.
    const auto usPerSleep = [](const WaitingRun& r) { return r.cpuSeconds * 1e6 / r.sleeps; };
    const Summary w = SummaryOf(waiting, percent);
    rows.push_back({"", Format("Processor time waiting for the module, %d × %d s", w.count, waitSeconds),
                    MedianAndSpread(w, "%.2f", " % of a core"),
                    Format("goal < %.1f %%", kWaitingCpuGoalPercent),
                    Verdict(w.median < kWaitingCpuGoalPercent)});
    rows.push_back({"", "  the threads' sleeps a second, and the cost of each",
                    Format("%.0f a second, %.0f µs each", SummaryOf(waiting, sleepsPerSecond).median,
                           SummaryOf(waiting, usPerSleep).median),
                    "", ""});
    if (s.sleeps.runs.empty()) return;
    const Summary b =
        SummaryOf(s.sleeps.runs, [](const SleepLoopRun& r) { return Percent(r.cpuSeconds, r.seconds); });
    rows.push_back({"", "  100 sleeps of 10 ms a second alone (no tool)",
                    MedianAndSpread(b, "%.2f", " % of a core"), "", ""});
    // A second verdict against the same goal, so this row can pass where the one for the whole
    // waiting time fails: 0.6 % with the bare sleeps at 0.2 % leaves 0.4 %.
    rows.push_back({"", "  the tool's waiting net of that", Format("%.2f %% of a core", w.median - b.median),
                    Format("goal < %.1f %%", kWaitingCpuGoalPercent),
                    Verdict(w.median - b.median < kWaitingCpuGoalPercent)});
}

void AddMemoryRows(std::vector<ReportRow>& rows, const WindowSeries& s) {
    // The names are fixed text: if the largest image changes, the last one has to change with it.
    const std::pair<const Series<UnpacedRun>*, const char*> sizes[] = {
        {&s.unpacedOneByte, "1 B"}, {&s.unpacedMebibyte, "1 MiB"}, {&s.unpacedLargest, "3,923,968 B"}};
    Samples medians;
    for (const auto& [series, name] : sizes) {
        const bool first = series == &s.unpacedOneByte;
        const std::string figure = first ? "4" : "";
        const std::string what = Format("%s image %s", first ? "Peak resident memory," : " ", name);
        if (series->runs.empty()) {
            FailureRow(rows, figure, what, *series);
            continue;
        }
        const Summary peak = SummaryOf(series->runs, [](const UnpacedRun& r) { return r.peakKib / 1024.0; });
        const Summary growth = SummaryOf(
            series->runs, [](const UnpacedRun& r) { return (r.peakKib - r.peakAtStartKib) / 1024.0; });
        medians.push_back(peak.median);
        rows.push_back(
            {figure, what,
             MedianAndSpread(peak, "%.2f", " MiB") + Format(", +%.2f MiB in the transfer", growth.median), "",
             ""});
    }
    // A size without runs leaves no median. With one missing the other two are still compared;
    // with two missing there is no difference to show.
    if (medians.size() < 2) return;
    // The extremes are compared, whichever sizes they belong to: 40.1, 40.3 and 40.2 MiB differ by
    // 0.20 MiB. lo and hi are iterators into medians.
    const auto [lo, hi] = std::minmax_element(medians.begin(), medians.end());
    rows.push_back({"", "  difference between the sizes (medians)", Format("%.2f MiB", *hi - *lo),
                    Format("goal ≤ %.0f MiB", kMemorySpreadGoalMib),
                    Verdict(*hi - *lo <= kMemorySpreadGoalMib)});
}

void AddResponsivenessRows(std::vector<ReportRow>& rows, const WindowSeries& s) {
    const std::string stall = "Longest stall of the UI thread's event loop";
    if (s.paced.runs.empty()) {
        FailureRow(rows, "5", stall, s.paced);
    } else {
        // Here the worst run decides, not the median: stalls of 12, 15 and 60 ms fail the 50 ms
        // goal.
        const Summary st = SummaryOf(s.paced.runs, &PacedRun::stallMs);
        rows.push_back({"5", stall, MedianAndSpread(st, "%.1f", " ms"),
                        Format("goal < %.0f ms", kStallGoalMs), Verdict(st.max < kStallGoalMs)});
        rows.push_back({"", "  closing the window after EOT (not a stall)",
                        MedianAndSpread(SummaryOf(s.paced.runs, &PacedRun::closeMs), "%.1f", " ms"), "", ""});
    }
    // The series is passed beside its samples for the error text of the FAILED row. The worst
    // sample must be strictly below the goal.
    auto cancel = [&](const Samples& ms, const SeriesBase& series, const std::string& what, double goal,
                      const std::string& goalText) {
        if (ms.empty()) return FailureRow(rows, "", what, series);
        const Summary c = Summarize(ms);
        rows.push_back({"", what, MedianAndSpread(c, "%.1f", " ms"), goalText, Verdict(c.max < goal)});
    };
    cancel(Each(s.waiting.runs, &WaitingRun::cancelMs), s.waiting,
           "Cancel to window closed, waiting for the module", kCancelWaitingGoalMs,
           Format("goal < %.0f ms", kCancelWaitingGoalMs));
    cancel(Each(s.cancel.runs, &CancelRun::cancelMs), s.cancel, "Cancel to window closed, during a transfer",
           kCancelTransferGoalMs, "goal ≤ about 3 s");

    // The layer's latencies: every sample of every run.
    auto pooled = [&](Samples LayerRun::*list, const std::string& what, double goal) {
        // list is a pointer to a member of LayerRun, so one lambda serves the four latencies. The
        // samples of the runs are put together, and a single late one fails the goal.
        const Samples ms = Pooled(s.layer.runs, list);
        if (ms.empty()) return FailureRow(rows, "", what, s.layer);
        const Summary l = Summarize(ms);
        // A goal of 0 means none: the row then has neither goal nor verdict, as for waitEndMs.
        rows.push_back({"", what, MedianAndSpread(l, "%.3f", " ms"),
                        goal > 0 ? Format("goal < %.0f ms", goal) : "",
                        goal > 0 ? Verdict(l.max < goal) : ""});
    };
    pooled(&LayerRun::writeEndMs, "Forced end of a worker blocked in WriteFile (TerminateThread)",
           kForcedEndGoalMs);
    pooled(&LayerRun::waitEndMs, "  of one blocked in WaitForSingleObject without a limit", 0);
    pooled(&LayerRun::waitLateMs, "A 20 ms WaitForSingleObject: time beyond the limit", kWaitLateGoalMs);
    pooled(&LayerRun::readMs, "ReadFile of a reply already waiting (10 ms interval)", kReadAtOnceGoalMs);
}

}  // namespace drovik::bench
