/*
 * Builds the station figure: how drovik-cli's time, processor use, memory and record commits grow
 * with the number of ports. StationSeries sets up the measurements and Schedule lists them, a
 * bare-peer run before the matching tool run. When the runs are done, AddStationRows makes a
 * StationFigure, which condenses each port count into a Measured and appends rows to the table.
 * Counts and Measured entries share an index, and the first must be the one-port count, because
 * the larger ones are compared with it. A measurement without results gives a failure row and the
 * rest is still reported.
 */
#include "bench/station_figure.h"

#include "bench/stats.h"
#include "protocol/DownloadShape.h"
#include "protocol/ProtocolLimits.h"

#include <thread>

namespace drovik::bench {
namespace {

constexpr int64_t kImageBytes = kStationImageBytes;  // 18 + 32 frames and one 5 s pause
constexpr int kWaitSeconds = 10;                     // the tool's processor time while every port waits
constexpr int kBareFrames = 10;                      // per bare peer, to time the line alone
// The goals set for a station.
constexpr double kBatchGoalPercent = 3.0;
// Both processor goals are percentages of one core for one port, so the same limit applies to each
// port count.
constexpr double kSendingCpuGoalPercent = 0.2;   // per port while sending
constexpr double kWaitingCpuGoalPercent = 0.05;  // per port while waiting: no polling wake-ups
constexpr double kRecordGoalPercent = 0.1;       // a record's commit, of a full image's time

// What one count measured, over its rounds.
struct Measured {
    Samples wall;     // s, reset to the tool's end
    // The lag, peerLag and net lists are filled only from rounds in which both the bare peers and
    // the tool succeeded, so they can be shorter than wall.
    Samples lag;      // ms a frame: the median of the peers' means, per round
    Samples peerLag;  // ms a frame: every peer's mean, every round
    Samples net;      // s: wall minus frames × lag of its own round
    Samples sendingPercent;
    Samples waitingPercent;
    Samples simPercent;     // each simulated module's own, over its whole run
    Samples setupMs;        // from the tool's start to every port waiting
    Samples sleepsPerPort;  // a second, while waiting
    Samples usPerSleep;     // processor time per sleep, while waiting
    Samples peakMib;
    Samples commitMs;  // every unit's record, every round
    // The ports work side by side, so the batch's wall time also stands for the time of one unit.
    Samples unitSeconds;  // a unit's time: the batch's, per round
};

// Condenses the rounds of one port count. It walks results rather than runs, because results keeps
// an empty slot for a failed attempt, and so the same index means the same round for the tool and
// for the bare peers.
Measured Collect(const StationCount& count, int frames) {
    Measured m;
    for (size_t round = 0; round < count.tool.results.size(); ++round) {
        if (!count.tool.results[round]) continue;
        const StationRun& s = *count.tool.results[round];
        m.wall.push_back(s.wallSeconds);
        // Share of one core for one port: 0.8 s of processor time in a 40 s batch on 8 ports is
        // 0.8 / 40 / 8 = 0.25 %.
        m.sendingPercent.push_back(s.cpuSeconds / s.wallSeconds / count.ports * 100.0);
        m.waitingPercent.push_back(s.waitCpuSeconds / s.waitSeconds / count.ports * 100.0);
        m.sleepsPerPort.push_back(s.waitSleeps / s.waitSeconds / count.ports);
        // A run that reports no module time is left out here, which also avoids a division by
        // zero.
        if (s.simSeconds > 0) m.simPercent.push_back(s.simCpuSeconds / s.simSeconds / count.ports * 100.0);
        m.setupMs.push_back(s.setupMs);
        // Seconds to microseconds per sleep: 0.02 s over 1000 sleeps is 20 µs.
        m.usPerSleep.push_back(s.waitCpuSeconds * 1e6 / s.waitSleeps);
        m.peakMib.push_back(s.peakKib / 1024.0);
        m.commitMs.insert(m.commitMs.end(), s.commitMs.begin(), s.commitMs.end());
        m.unitSeconds.push_back(s.wallSeconds);
        // Without a bare result for this round the tool's own values above still count, but no lag
        // can be taken off.
        if (round >= count.bare.results.size() || !count.bare.results[round]) continue;
        const Samples& peers = count.bare.results[round]->surplusMs;
        const double lag = Summarize(peers).median;
        m.lag.push_back(lag);
        m.peerLag.insert(m.peerLag.end(), peers.begin(), peers.end());
        // The lag is in ms per frame and the wall time in seconds: 50 frames at 4 ms take 0.2 s
        // off. Using the lag of the same round keeps a change in the machine's load between rounds
        // out of the net time.
        m.net.push_back(s.wallSeconds - frames * lag / 1000.0);
    }
    return m;
}

std::string Ports(int n) { return Format("%d %s", n, n == 1 ? "port" : "ports"); }
std::string Modules(int n) { return Format("%d paced module%s", n, n == 1 ? "" : "s"); }

// Holds the condensed measurements while the rows are written. It keeps only a reference to the
// series, which must outlive it.
class StationFigure {
public:
    explicit StationFigure(const StationSeries& s) : s_(s) {
        // shape_ has its initial value before this body runs, so its frame count can be used here.
        for (const StationCount& count : s.counts) measured_.push_back(Collect(count, shape_.frames()));
    }
    void Report(std::vector<ReportRow>& rows) const;

private:
    void ReportTime(std::vector<ReportRow>& rows, const StationCount& count, const Measured& m,
                    const Measured& one) const;
    void ReportPerPort(std::vector<ReportRow>& rows, const std::string& what, Samples Measured::*percent,
                       bool withSleeps) const;
    void ReportModules(std::vector<ReportRow>& rows) const;
    void ReportCalls(std::vector<ReportRow>& rows) const;
    void ReportSetup(std::vector<ReportRow>& rows) const;
    void ReportMemory(std::vector<ReportRow>& rows) const;
    void ReportRecords(std::vector<ReportRow>& rows) const;

    const StationSeries& s_;
    const DownloadShape shape_ = ShapeOfDownload(kImageBytes);
    // One entry for each element of s_.counts, in the same order.
    std::vector<Measured> measured_;
};

// Writes the time rows of one port count. With one port the yardstick is the floor computed from
// the download's shape; with more it is the one-port median in `one`, so that what every run
// shares drops out of the comparison.
void StationFigure::ReportTime(std::vector<ReportRow>& rows, const StationCount& count, const Measured& m,
                               const Measured& one) const {
    const bool single = count.ports == 1;
    const std::string figure = single ? "6" : "";
    const std::string what =
        single ? Format("drovik-cli flashing 1 paced module, %lld B, reset to the tool's end",
                        static_cast<long long>(kImageBytes))
               : Format("%d paced modules at once, reset to the tool's end", count.ports);
    // A count without a single successful tool run gets a failure row, and a second row with the
    // reason.
    if (m.wall.empty()) {
        rows.push_back({figure, what, "no result", "", "FAILED"});
        // The tool's failure says more than its peers'.
        rows.push_back(
            {"", "  " + (count.tool.error.empty() ? count.bare.error : count.tool.error), "", "", ""});
        return;
    }
    const Summary wall = Summarize(m.wall);
    const double floor = shape_.floorSeconds();
    const Summary oneWall = Summarize(one.wall);
    if (single) {
        // The floor has no goal, so the last column gives only the distance: a median of 41 s over
        // a floor of 40 s reads +2.50 %.
        rows.push_back({figure, what, MedianAndSpread(wall, "%.2f", " s"), Format("floor %.2f s", floor),
                        Format("%+.2f %% over the floor", (wall.median - floor) / floor * 100.0)});
    } else if (oneWall.count > 0) {
        // With one module at 40 s, a batch of 41 s is 2.5 % slower and meets the 3 % goal, while
        // 42 s is 5 % slower and misses it. If the one-port runs all failed there is nothing to
        // compare with, and this row is left out.
        const double excess = (wall.median - oneWall.median) / oneWall.median * 100.0;
        rows.push_back({figure, what, MedianAndSpread(wall, "%.2f", " s"),
                        Format("1 module %.2f s, goal ≤ +%.0f %%", oneWall.median, kBatchGoalPercent),
                        Format("%+.2f %% %s", excess, Verdict(excess <= kBatchGoalPercent))});
    }
    // Collect fills lag, peerLag and net together, so this one test covers all three summaries
    // below.
    if (m.net.empty()) return;
    const Summary lag = Summarize(m.lag);
    const Summary peers = Summarize(m.peerLag);
    const Summary net = Summarize(m.net);
    // The median lag is scaled to the whole download, for example 4.0 ms × 50 frames = 0.20 s. The
    // range behind it spans single peers over all rounds, so it can be wider than the spread of
    // the per-round medians.
    rows.push_back({"",
                    single ? std::string("  the simulated line's own lag (1 bare peer)")
                           : Format("  the simulated lines' own lag (%d bare peers at once)", count.ports),
                    Format("%.1f ms/frame × %d = %.2f s", lag.median, shape_.frames(),
                           lag.median * shape_.frames() / 1000.0) +
                        (peers.count > 1 ? Format(" [%.1f–%.1f ms]", peers.min, peers.max) : ""),
                    "", ""});
    const Summary oneNet = Summarize(one.net);
    if (single) {
        rows.push_back({"", "  net of that lag", MedianAndSpread(net, "%.2f", " s"), "",
                        Format("%+.2f %% over the floor", (net.median - floor) / floor * 100.0)});
    } else if (oneNet.count > 0) {
        // Each side has the lag of its own port count removed. What remains is the slowdown that
        // the simulated lines don't explain, judged by the same goal as the raw times.
        const double excess = (net.median - oneNet.median) / oneNet.median * 100.0;
        rows.push_back({"", "  the batch net of that lag, against 1 module's net",
                        MedianAndSpread(net, "%.2f", " s"),
                        Format("1 module %.2f s, goal ≤ +%.0f %%", oneNet.median, kBatchGoalPercent),
                        Format("%+.2f %% %s", excess, Verdict(excess <= kBatchGoalPercent))});
    }
}

// Shared by the sending and the waiting table. The member pointer picks the list to report, while
// withSleeps picks both the extra text and the goal, so the two arguments must belong together:
// waitingPercent goes with true, sendingPercent with false.
void StationFigure::ReportPerPort(std::vector<ReportRow>& rows, const std::string& what,
                                  Samples Measured::*percent, bool withSleeps) const {
    rows.push_back({"", what, "", "", ""});
    for (size_t i = 0; i < measured_.size(); ++i) {
        const Samples& values = measured_[i].*percent;
        if (values.empty()) {
            rows.push_back({"", "  " + Ports(s_.counts[i].ports), "no result", "", "FAILED"});
            continue;
        }
        const Summary s = Summarize(values);
        std::string measured = MedianAndSpread(s, "%.3f", " % of a core");
        // How often each port's thread woke, and what a wake-up cost: the
        // waiting tool polls, so this is where its time goes.
        if (withSleeps)
            measured +=
                Format("; %.0f sleeps/s a port, %.0f µs each", Summarize(measured_[i].sleepsPerPort).median,
                       Summarize(measured_[i].usPerSleep).median);
        // The comparison is strict: a median exactly at the goal counts as missed.
        const double goal = withSleeps ? kWaitingCpuGoalPercent : kSendingCpuGoalPercent;
        rows.push_back({"", "  " + Ports(s_.counts[i].ports), measured, Format("goal < %.2f %%", goal),
                        Verdict(s.median < goal)});
    }
}

void StationFigure::ReportMemory(std::vector<ReportRow>& rows) const {
    rows.push_back({"", "Peak resident memory of the tool process (ru_maxrss)", "", "", ""});
    // The base for the growth per port; if it is empty, the peaks are still printed but without
    // the growth.
    const Summary one = Summarize(measured_.front().peakMib);
    for (size_t i = 0; i < measured_.size(); ++i) {
        const int ports = s_.counts[i].ports;
        const Summary s = Summarize(measured_[i].peakMib);
        if (s.count == 0) {
            rows.push_back({"", "  " + Ports(ports), "no result", "", "FAILED"});
            continue;
        }
        // For example, 12 MiB with 1 port and 12.875 MiB with 8 ports give 0.875 × 1024 / 7 = 128
        // KiB a port.
        std::string measured = MedianAndSpread(s, "%.2f", " MiB");
        // What each further port adds: the peaks' medians at N and at 1 apart, over N - 1.
        if (ports > 1 && one.count > 0)
            measured += Format(", +%.0f KiB a port", (s.median - one.median) * 1024.0 / (ports - 1));
        rows.push_back({"", "  " + Ports(ports), measured, "", ""});
    }
}

// Writes the time rows of every count first, since the opening one carries the figure number. The
// rows after it leave the number empty, which makes PrintReport keep them together as one group.
void StationFigure::Report(std::vector<ReportRow>& rows) const {
    for (size_t i = 0; i < measured_.size(); ++i)
        ReportTime(rows, s_.counts[i], measured_[i], measured_.front());
    ReportPerPort(rows, "Processor time of the tool per port while sending (reset to end)",
                  &Measured::sendingPercent, false);
    ReportPerPort(
        rows,
        Format("Processor time of the tool per port while waiting for silent modules (%d s)", kWaitSeconds),
        &Measured::waitingPercent, true);
    ReportSetup(rows);
    ReportModules(rows);
    ReportCalls(rows);
    ReportMemory(rows);
    ReportRecords(rows);
}

// Start-up must stay linear in the ports: the goal is set at 1024 of them.
void StationFigure::ReportSetup(std::vector<ReportRow>& rows) const {
    rows.push_back({"", "From the tool's start to every port waiting for its module (its JSON lines' times)", "", "",
                    ""});
    for (size_t i = 0; i < measured_.size(); ++i) {
        const int ports = s_.counts[i].ports;
        const Summary s = Summarize(measured_[i].setupMs);
        if (s.count == 0) {
            rows.push_back({"", "  " + Ports(ports), "no result", "", "FAILED"});
            continue;
        }
        // Smaller counts show their time without a goal or verdict. The standard counts end at
        // 128, so a verdict appears only when the caller asks for 1024 ports or more.
        const bool judged = ports >= 1024;
        rows.push_back({"", "  " + Ports(ports), MedianAndSpread(s, "%.0f", " ms"),
                        judged ? "goal < 100 ms at 1024" : "", judged ? Verdict(s.median < 100) : ""});
    }
}

// Per round, what the larger of two runs took beyond the smaller, per frame.
template <class Run>
Samples PerFrame(const Series<Run>& small, const Series<Run>& large, double Run::*field, int frames) {
    // Taking the difference of two lengths cancels the fixed cost of starting and ending: 300
    // calls for 10 frames and 500 for 30 give 200 / 20 = 10 a frame.
    Samples values;
    // Failed runs can leave the two lists unequal in length; stopping at the shorter one gives
    // each difference both of its terms.
    for (size_t i = 0; i < small.runs.size() && i < large.runs.size(); ++i)
        values.push_back((large.runs[i].*field - small.runs[i].*field) / frames);
    return values;
}

// Compares the tool's cost per frame with that of the bare peer. In the arrays the first index is
// the short or long download and the second tells whether it ran under strace. Calls come from the
// traced runs and sleeps from the untraced ones, because tracing itself causes context switches.
void StationFigure::ReportCalls(std::vector<ReportRow>& rows) const {
    const CallSeries& c = s_.calls;
    rows.push_back({"", Format("System calls and sleeps per frame, one paced port (%d to %d frames of one block; "
                               "strace -f -C, and getrusage without it)",
                               kCallFrames[0], kCallFrames[1]),
                    "", "", ""});
    // The tool and the bare peer use different pairs of lengths, so each difference is divided by
    // its own number of extra frames.
    const int toolFrames = kCallFrames[1] - kCallFrames[0];
    const int bareFrames = kBareCallFrames[1] - kBareCallFrames[0];
    const Summary toolCalls = Summarize(PerFrame(c.tool[0][1], c.tool[1][1], &StationRun::calls, toolFrames));
    const Summary toolWakes = Summarize(PerFrame(c.tool[0][0], c.tool[1][0], &StationRun::wakeups, toolFrames));
    const Summary bareCalls =
        Summarize(PerFrame(c.bare[0][1], c.bare[1][1], &StationBareRun::calls, bareFrames));
    const Summary bareWakes =
        Summarize(PerFrame(c.bare[0][0], c.bare[1][0], &StationBareRun::wakeups, bareFrames));
    if (bareCalls.count > 0 && bareWakes.count > 0)
        rows.push_back({"", Format("  the bare termios peer (wire_peer), %d to %d frames", kBareCallFrames[0],
                                   kBareCallFrames[1]),
                        MedianAndSpread(bareCalls, "%.1f", " calls") + ", " +
                            MedianAndSpread(bareWakes, "%.1f", " sleeps"),
                        "", ""});
    else
        rows.push_back({"", "  the bare termios peer (wire_peer)", "no result", "", "FAILED"});
    // The verdict needs all four summaries; a missing bare result therefore also fails the tool's
    // row, even if the tool was measured.
    if (toolCalls.count > 0 && toolWakes.count > 0 && bareCalls.count > 0 && bareWakes.count > 0) {
        // Both medians must be at or below the bare peer's. There is no tolerance, and fewer calls
        // don't make up for more sleeps.
        const bool met = toolCalls.median <= bareCalls.median && toolWakes.median <= bareWakes.median;
        rows.push_back({"", "  drovik-cli",
                        MedianAndSpread(toolCalls, "%.1f", " calls") + ", " +
                            MedianAndSpread(toolWakes, "%.1f", " sleeps"),
                        "goal ≤ the bare peer's", Verdict(met)});
    } else {
        rows.push_back({"", "  drovik-cli", "no result", "", "FAILED"});
    }
    Samples pause;
    Samples pauseWait;
    Samples pauseCalls;
    // Only the longer traced download is used for the pause.
    for (const auto& series : c.tool[1][1].runs) {
        pause.push_back(series.pauseSeconds);
        pauseWait.push_back(series.pauseWaitSeconds);
        pauseCalls.push_back(series.pauseCalls);
    }
    const Summary p = Summarize(pause);
    const Summary wait = Summarize(pauseWait);
    // The fields start at zero and stay there if no pause was found in the trace, so a minimum of
    // zero means that at least one run lacks it. One such run fails the row, as a median would
    // hide it.
    if (p.count == 0 || p.min <= 0 || wait.min <= 0) {
        rows.push_back({"", "The pause after a block", "no result", "", "FAILED"});
        return;
    }
    // Judged by the extremes, not the median: waits of 5.001, 5.002 and 5.006 s miss the goal
    // although the median lies within it. The lower bound matters as much as the upper, since a
    // pause cut short breaks the fixed 5 s.
    rows.push_back({"", "The pause after a block: its one wait (strace -T)", MedianAndSpread(wait, "%.4f", " s"),
                    "goal 5.000–5.005 s", Verdict(wait.min >= 5.0 && wait.max <= 5.005)});
    // This span also holds the work around the wait and the cost of tracing it, so it is shown
    // without a verdict.
    rows.push_back({"", "  on the wire, PROG's write to the next line's, traced (an upper bound)",
                    MedianAndSpread(p, "%.4f", " s") + Format(", %.0f calls", Summarize(pauseCalls).median), "",
                    ""});
}

// Beside the tool's share: a machine whose modules take most of its cores
// slows every line, which is no fault of the tool.
void StationFigure::ReportModules(std::vector<ReportRow>& rows) const {
    rows.push_back({"", "Processor time of each simulated module (its whole run), beside the tool's", "", "", ""});
    for (size_t i = 0; i < measured_.size(); ++i) {
        const int ports = s_.counts[i].ports;
        const Summary s = Summarize(measured_[i].simPercent);
        if (s.count == 0) {
            rows.push_back({"", "  " + Ports(ports), "no result", "", "FAILED"});
            continue;
        }
        // Back from one module's share to the load of all: 5 % of a core on 128 ports is 6.4
        // cores. The last column warns once this exceeds 80 % of the machine, which is 12.8 on 16
        // cores. The warning is a hint for reading the other rows, not a verdict on the tool.
        const double cores = s.median * ports / 100.0;
        rows.push_back({"", "  " + Ports(ports),
                        MedianAndSpread(s, "%.3f", " % of a core") + Format(", %.2f cores in all", cores),
                        Format("machine %u cores", std::thread::hardware_concurrency()),
                        cores > 0.8 * std::thread::hardware_concurrency() ? "modules saturate" : ""});
    }
}

// A unit's record is committed (fsync'd) before the unit is shown as ended:
// its cost must be a tiny share of a unit's time. The goal is set against a
// full image, what a station's unit takes; the share of this figure's short
// unit stands beside it.
void StationFigure::ReportRecords(std::vector<ReportRow>& rows) const {
    rows.push_back({"", "A unit's record committed to the station's records file (WAL, synchronous FULL)", "", "",
                    ""});
    // The time floor of an image at full capacity, in ms to match the commit times.
    const double fullImageMs = ShapeOfDownload(kImageCapacity).floorSeconds() * 1000.0;
    for (size_t i = 0; i < measured_.size(); ++i) {
        const Samples& commits = measured_[i].commitMs;
        if (commits.empty()) {
            rows.push_back({"", "  " + Ports(s_.counts[i].ports), "no result", "", "FAILED"});
            continue;
        }
        const Summary commit = Summarize(commits);
        // Collect adds commits and unit times from the same results, so a count that has commits
        // also has a unit time to divide by.
        const double unitMs = Summarize(measured_[i].unitSeconds).median * 1000.0;
        // The slowest commit of all units and rounds is judged, not the median: 100 ms against a
        // full image of 400 s is 0.025 %, within the 0.1 % goal. The share of the short unit is
        // printed for information only.
        const double share = commit.max / fullImageMs * 100.0;
        rows.push_back({"", "  " + Ports(s_.counts[i].ports),
                        Format("median %.2f ms, max %.2f ms (%.3f %% of this %.0f s unit)", commit.median,
                               commit.max, commit.max / unitMs * 100.0, unitMs / 1000.0),
                        Format("full image %.0f s, goal max ≤ %.2f %%", fullImageMs / 1000.0, kRecordGoalPercent),
                        Format("%.4f %% %s", share, Verdict(share <= kRecordGoalPercent))});
    }
}

}  // namespace

// Prepares the requests, names and time limits without running anything. The list of port counts
// must start with 1, which the report uses as its base.
StationSeries::StationSeries(const MeasureRequest& common, const std::string& imagePath, int morePorts) {
    std::vector<int> ports = {1, 8, 32, 128};
    // An extra count is added only above 128, which keeps the list ascending and free of
    // duplicates: 1024 becomes a fifth count, 64 is ignored.
    if (morePorts > ports.back()) ports.push_back(morePorts);
    // The limit allows the download one and a half times its floor, plus the waiting time and a
    // fixed margin. With a floor of 40 s that is 1 + 10 + 60 + 60 = 131 s.
    const double toolLimit = 1 + kWaitSeconds + ShapeOfDownload(kImageBytes).floorSeconds() * 1.5 + 60;
    counts = std::vector<StationCount>(ports.size());  // never resized: the schedule points into it
    for (std::size_t i = 0; i < ports.size(); ++i) {
        StationCount& c = counts[i];
        c.ports = ports[i];
        for (SeriesBase* series : {static_cast<SeriesBase*>(&c.bare), static_cast<SeriesBase*>(&c.tool)}) {
            // This assignment replaces the whole request, so it has to come before the settings of
            // the single fields.
            series->request = common;
            series->request.ports = c.ports;
            series->request.frames = kBareFrames;
            series->request.seconds = kWaitSeconds;
            series->request.imagePath = imagePath;
        }
        c.bare.name = Format("station-bare-%d", c.ports);
        // The bare series keeps the default time limit of SeriesBase; only the tool's is raised
        // below.
        c.bare.label = Modules(c.ports) + " alone (bare peers)";
        c.bare.request.kind = MeasureKind::kStationBare;
        c.tool.name = Format("station-%d", c.ports);
        c.tool.label = Format("drovik-cli, %s: %d s waiting, then %lld B", Modules(c.ports).c_str(),
                              kWaitSeconds, static_cast<long long>(kImageBytes));
        c.tool.request.kind = MeasureKind::kStation;
        c.tool.limitSeconds = toolLimit;
    }
    // Four variants each for the tool and the bare peer: short and long, untraced and traced.
    // ReportCalls reads them by the same indices, so the order of the loops and the meaning of
    // each index must not change.
    for (int i = 0; i < 2; ++i) {
        for (int traced = 0; traced < 2; ++traced) {
            const char* how = traced ? "strace" : "sleeps";
            Series<StationRun>& tool = calls.tool[i][traced];
            tool.request = common;
            tool.request.kind = MeasureKind::kStation;
            tool.request.ports = 1;
            tool.request.seconds = 0;
            tool.request.countCalls = traced != 0;
            // The two lengths need images of their own, so the frame count is part of the path.
            tool.request.imagePath = CallImagePath(imagePath, kCallFrames[i]);
            tool.name = Format("calls-%d-%s", kCallFrames[i], how);
            tool.label = Format("drovik-cli, 1 paced module, %d frames (%s)", kCallFrames[i], how);
            tool.limitSeconds = toolLimit;
            Series<StationBareRun>& bare = calls.bare[i][traced];
            bare.request = common;
            bare.request.kind = MeasureKind::kStationBare;
            bare.request.ports = 1;
            bare.request.frames = kBareCallFrames[i];
            bare.request.countCalls = traced != 0;
            bare.name = Format("calls-bare-%d-%s", kBareCallFrames[i], how);
            bare.label = Format("a bare peer, %d frames (%s)", kBareCallFrames[i], how);
        }
    }
}

// Repeats the full set round by round instead of finishing one series first, which spreads a slow
// drift of the machine over all of them. With four counts a round has 8 + 8 = 16 entries, so two
// repeats give 32. The pointers lead into this object, which must neither move nor end before the
// schedule has been used.
void StationSeries::Schedule(int repeat, std::vector<SeriesBase*>& schedule) {
    for (int round = 0; round < repeat; ++round) {
        // The bare peers run directly before the tool, so the lag is taken under nearly the same
        // conditions. One entry for each in every round is also what lets Collect match them by
        // index.
        for (StationCount& c : counts) schedule.insert(schedule.end(), {&c.bare, &c.tool});
        for (int i = 0; i < 2; ++i)
            for (int traced = 0; traced < 2; ++traced)
                schedule.insert(schedule.end(), {&calls.bare[i][traced], &calls.tool[i][traced]});
    }
}

std::string CallImagePath(const std::string& imagePath, int frames) {
    // The suffix is added to the full name: "a.pmx" with 30 frames becomes "a.pmx.30-frames.pmx".
    return Format("%s.%d-frames.pmx", imagePath.c_str(), frames);
}

// The temporary figure lives until Report returns, so its reference to s stays valid throughout.
void AddStationRows(std::vector<ReportRow>& rows, const StationSeries& s) { StationFigure(s).Report(rows); }

}  // namespace drovik::bench
