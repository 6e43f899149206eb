#include "suite.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "child_run.h"
#include "process_usage.h"
#include "report.h"
#include "safe_ports.h"
#include "station_figure.h"
#include "stats.h"
#include "ProtocolLimits.h"
#include "DownloadShape.h"

namespace drovik::bench {
namespace {

constexpr int64_t kBlockBytes = 65536;
constexpr int64_t kLargestImage = kImageCapacity;
constexpr int64_t kMebibyte = 1048576;
constexpr int kBarePacedFrames = 10;
constexpr int kBareUnpacedFrames = 18;
constexpr int kSleepLoopSeconds = 3;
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

// One kind of measurement, run `repeat` times.
struct Series {
    std::string label;
    std::vector<std::string> args;
    double limitSeconds = 60;
    std::vector<ChildResult> runs;

    std::vector<double> Numbers(const std::string& key) const {
        std::vector<double> values;
        for (const ChildResult& r : runs) {
            const double v = r.Number(key);
            if (r.ok && !std::isnan(v)) values.push_back(v);
        }
        return values;
    }
    std::vector<double> Pooled(const std::string& key) const {
        std::vector<double> values;
        for (const ChildResult& r : runs) {
            if (!r.ok) continue;
            const std::vector<double> list = r.List(key);
            values.insert(values.end(), list.begin(), list.end());
        }
        return values;
    }
    std::string FirstError() const {
        for (const ChildResult& r : runs)
            if (!r.ok) return r.error;
        return "";
    }
};

class Suite {
public:
    explicit Suite(const SuiteOptions& options) : options_(options) {}

    int Run();

private:
    bool Wants(int figure) const { return options_.only.empty() || options_.only.count(figure) > 0; }
    Series& Add(const std::string& key, const std::string& label, std::vector<std::string> args,
                double limitSeconds, int runs);
    void RunAll();
    std::vector<std::string> Common() const;
    int64_t PacedBytes() const { return std::min<int64_t>(options_.blocks * kBlockBytes, kLargestImage); }

    void ReportTime(std::vector<ReportRow>& rows, const Series* paced, const Series* full);
    void ReportFrames(std::vector<ReportRow>& rows);
    void ReportCpu(std::vector<ReportRow>& rows);
    void ReportMemory(std::vector<ReportRow>& rows);
    void ReportResponsiveness(std::vector<ReportRow>& rows);
    void FailureRow(std::vector<ReportRow>& rows, const std::string& figure, const std::string& what,
                    const Series* series);
    Summary BarePacingLagMs() const;
    int EotLost(int* downloads) const;

    const SuiteOptions& options_;
    std::map<std::string, Series> series_;
    std::vector<std::pair<std::string, int>> planned_;  // key and runs, in order
    std::vector<std::string> failures_;                 // every failed run, also those run again
    bool failed_ = false;
};

std::vector<std::string> Suite::Common() const {
    std::vector<std::string> args{"--sim", options_.simProgram};
    if (!options_.logDir.empty()) args.insert(args.end(), {"--log-dir", options_.logDir});
    return args;
}

Series& Suite::Add(const std::string& key, const std::string& label, std::vector<std::string> args,
                   double limitSeconds, int runs) {
    Series& s = series_[key];
    s.label = label;
    s.args = std::move(args);
    const std::vector<std::string> common = Common();
    s.args.insert(s.args.end(), common.begin(), common.end());
    s.limitSeconds = limitSeconds;
    planned_.emplace_back(key, runs);
    return s;
}

void Suite::RunAll() {
    // Each module-alone timing goes right before a download of its kind, so
    // that both see the machine in the same state.
    const std::map<std::string, std::string> companion = {{"paced", "bare-paced"},
                                                          {"paced-largest", "bare-paced"},
                                                          {"unpaced-1mib", "bare-unpaced"},
                                                          {"waiting", "bare-sleeps"},
                                                          {"unpaced-largest", "bare-unpaced"}};
    std::vector<std::string> schedule;
    for (const auto& [key, runs] : planned_) {
        if (key.rfind("bare-", 0) == 0) continue;
        const auto c = companion.find(key);
        for (int i = 0; i < runs; ++i) {
            if (c != companion.end() && series_.count(c->second) > 0) schedule.push_back(c->second);
            schedule.push_back(key);
        }
    }
    int done = 0;
    for (const std::string& key : schedule) {
        Series& s = series_[key];
        ++done;
        for (int attempt = 1;; ++attempt) {
            std::fprintf(stderr, "[%2d/%zu] %s ... ", done, schedule.size(), s.label.c_str());
            std::fflush(stderr);
            std::string log;
            if (!options_.logDir.empty())
                log = Format("%s/%s-%zu%s.trace", options_.logDir.c_str(), key.c_str(), s.runs.size() + 1,
                             attempt > 1 ? "-again" : "");
            const double start = MonotonicSeconds();
            ChildResult r = RunChild(s.args, s.limitSeconds, log);
            if (r.ok) {
                std::fprintf(stderr, "%.1f s\n", MonotonicSeconds() - start);
                s.runs.push_back(std::move(r));
                break;
            }
            std::fprintf(stderr, "FAILED: %s\n", r.error.c_str());
            failures_.push_back(s.label + ": " + r.error);
            // One more try: a run that fails twice counts as failed.
            if (attempt == 2) {
                s.runs.push_back(std::move(r));
                failed_ = true;
                break;
            }
        }
    }
}

// The simulated line's lag per frame beyond the line time of 2075 bytes, from
// the module-alone runs: the median of each run, summarised over the runs.
Summary Suite::BarePacingLagMs() const {
    const auto it = series_.find("bare-paced");
    if (it == series_.end()) return Summarize({});
    const double ideal = (2062.0 + 13.0) / kLineBytesPerSecond * 1000.0;
    std::vector<double> perRun;
    for (const ChildResult& r : it->second.runs) {
        if (r.ok) perRun.push_back(Summarize(r.List("frame_ms")).median - ideal);
    }
    return Summarize(perRun);
}

void Suite::FailureRow(std::vector<ReportRow>& rows, const std::string& figure, const std::string& what,
                       const Series* series) {
    rows.push_back({figure, what, "no result", "", "FAILED"});
    if (series != nullptr && !series->FirstError().empty())
        rows.push_back({"", "  " + series->FirstError(), "", "", ""});
}

void Suite::ReportTime(std::vector<ReportRow>& rows, const Series* paced, const Series* full) {
    const Summary lag = BarePacingLagMs();
    auto one = [&](const Series* s, const std::string& figure) {
        const int64_t bytes = static_cast<int64_t>(s->Numbers("bytes").empty() ? 0 : s->Numbers("bytes")[0]);
        const DownloadShape shape = ShapeOfDownload(bytes);
        const std::string what =
            Format("Paced download of %lld B (%d block%s), reset to close", static_cast<long long>(bytes),
                   shape.blocks, shape.blocks == 1 ? "" : "s");
        const std::vector<double> wall = s->Numbers("wall_s");
        if (wall.empty()) return FailureRow(rows, figure, what, s);
        const Summary t = Summarize(wall);
        const double floor = shape.floorSeconds();
        const double excess = (t.median - floor) / floor * 100.0;
        rows.push_back({figure, what, MedianAndSpread(t, "%.2f", " s"),
                        Format("floor %.2f s, goal ≤ +%.0f %%", floor, kTimeGoalPercent),
                        Format("%+.2f %% %s", excess, Verdict(excess <= kTimeGoalPercent))});
        rows.push_back({"", "  floor = bytes both ways / 5236 B/s + pauses + quiet",
                        Format("%lld B, %.1f s, %d × 10 ms", static_cast<long long>(shape.wireBytes()),
                               shape.pauseSeconds, shape.frames()),
                        "", ""});
        if (lag.count > 0) {
            const double simSeconds = lag.median * shape.frames() / 1000.0;
            const double net = t.median - floor - simSeconds;
            // The spread of the line's lag over its runs carries over to the net figure.
            const double netLow = t.median - floor - lag.max * shape.frames() / 1000.0;
            const double netHigh = t.median - floor - lag.min * shape.frames() / 1000.0;
            rows.push_back({"", "  the simulated line's own lag (module alone)",
                            Format("%.1f ms/frame × %d = %.2f s", lag.median, shape.frames(), simSeconds) +
                                (lag.count > 1 ? Format(" [%.1f–%.1f ms]", lag.min, lag.max) : ""),
                            "", ""});
            rows.push_back({"", "  the tool's excess net of that lag",
                            Format("%+.2f s (%+.2f %%", net, net / floor * 100.0) +
                                (lag.count > 1 ? Format(" [%+.1f–%+.1f]", netLow / floor * 100.0,
                                                        netHigh / floor * 100.0)
                                               : "") +
                                ")",
                            Format("goal ≤ +%.0f %%", kTimeGoalPercent),
                            Verdict(net / floor * 100.0 <= kTimeGoalPercent)});
        }
    };
    if (paced != nullptr) one(paced, "1");
    if (full != nullptr) one(full, paced != nullptr ? "" : "1");
}

void Suite::ReportFrames(std::vector<ReportRow>& rows) {
    std::vector<double> above;
    std::vector<double> runMedians;
    int runsOk = 0;
    std::string error;
    for (const char* key : {"unpaced-1mib", "unpaced-largest"}) {
        const auto it = series_.find(key);
        if (it == series_.end()) continue;
        for (const ChildResult& r : it->second.runs) {
            if (!r.ok) {
                error = r.error;
                continue;
            }
            std::vector<double> run;
            for (double ms : r.List("frame_ms")) run.push_back(ms - kQuietSeconds * 1000.0);
            if (run.empty()) continue;
            ++runsOk;
            runMedians.push_back(Summarize(run).median);
            above.insert(above.end(), run.begin(), run.end());
        }
    }
    const std::string what = "Tool's time per frame above the 10 ms quiet";
    if (above.empty()) {
        rows.push_back({"2", what, "no result", "", "FAILED"});
        if (!error.empty()) rows.push_back({"", "  " + error, "", "", ""});
        return;
    }
    const Summary s = Summarize(above);
    rows.push_back({"2", what, Format("median %.3f ms, p99 %.3f ms", s.median, s.p99),
                    Format("goal median < %.1f ms", kFrameGoalMs), Verdict(s.median < kFrameGoalMs)});
    rows.push_back({"", Format("  median of each of %d unpaced runs (%d frames)", runsOk, s.count),
                    MedianAndSpread(Summarize(runMedians), "%.3f", " ms"), "", ""});
    const auto bare = series_.find("bare-unpaced");
    const Summary turnaround =
        bare == series_.end() ? Summarize({}) : Summarize(bare->second.Pooled("frame_ms"));
    std::vector<double> uiCalls;
    for (const char* key : {"unpaced-1mib", "unpaced-largest"}) {
        const auto it = series_.find(key);
        if (it == series_.end()) continue;
        const std::vector<double> calls = it->second.Pooled("ui_call_ms");
        uiCalls.insert(uiCalls.end(), calls.begin(), calls.end());
    }
    if (!uiCalls.empty())
        rows.push_back({"", "  of it one call carried to the UI thread (there are 2)",
                        Format("%.3f ms", Summarize(uiCalls).median), "", ""});
    if (turnaround.count > 0) {
        const double net = s.median - turnaround.median;
        rows.push_back({"", "  of it the module's turnaround (module alone)",
                        Format("%.3f ms", turnaround.median), "", ""});
        rows.push_back({"", "  the tool's own time net of that", Format("%.3f ms", net),
                        Format("goal median < %.1f ms", kFrameGoalMs), Verdict(net < kFrameGoalMs)});
    }
}

void Suite::ReportCpu(std::vector<ReportRow>& rows) {
    const auto paced = series_.find("paced");
    if (paced != series_.end()) {
        std::vector<double> percent;
        std::vector<double> uiPercent;
        std::vector<double> perMb;
        for (const ChildResult& r : paced->second.runs) {
            if (!r.ok) continue;
            percent.push_back(r.Number("cpu_s") / r.Number("wall_s") * 100.0);
            uiPercent.push_back(r.Number("ui_cpu_s") / r.Number("wall_s") * 100.0);
            perMb.push_back(r.Number("cpu_s") * 1000.0 / r.Number("frame_mb"));
        }
        const std::string what = "Processor time while sending (paced)";
        if (percent.empty()) {
            FailureRow(rows, "3", what, &paced->second);
        } else {
            const Summary s = Summarize(percent);
            rows.push_back({"3", what, MedianAndSpread(s, "%.2f", " % of a core"),
                            Format("goal < %.0f %%", kSendingCpuGoalPercent),
                            Verdict(s.median < kSendingCpuGoalPercent)});
            rows.push_back({"", "  per megabyte of frames sent",
                            MedianAndSpread(Summarize(perMb), "%.0f", " ms/MB"), "", ""});
            rows.push_back({"", "  of it the user-interface thread",
                            MedianAndSpread(Summarize(uiPercent), "%.2f", " % of a core"), "", ""});
        }
    }
    const auto waiting = series_.find("waiting");
    if (waiting != series_.end()) {
        std::vector<double> percent;
        std::vector<double> wakeups;
        std::vector<double> perWakeup;
        for (const ChildResult& r : waiting->second.runs) {
            if (!r.ok) continue;
            percent.push_back(r.Number("cpu_s") / r.Number("seconds") * 100.0);
            wakeups.push_back(r.Number("sleeps") / r.Number("seconds"));
            perWakeup.push_back(r.Number("cpu_s") * 1e6 / r.Number("sleeps"));
        }
        const std::string what = "Processor time waiting for the module";
        if (percent.empty())
            return FailureRow(rows, paced == series_.end() ? "3" : "", what, &waiting->second);
        const Summary s = Summarize(percent);
        rows.push_back(
            {paced == series_.end() ? "3" : "",
             Format("Processor time waiting for the module, %d × %d s", s.count, options_.waitSeconds),
             MedianAndSpread(s, "%.2f", " % of a core"), Format("goal < %.1f %%", kWaitingCpuGoalPercent),
             Verdict(s.median < kWaitingCpuGoalPercent)});
        rows.push_back(
            {"", "  the threads' sleeps a second, and the cost of each",
             Format("%.0f a second, %.0f µs each", Summarize(wakeups).median, Summarize(perWakeup).median),
             "", ""});
        const auto bare = series_.find("bare-sleeps");
        std::vector<double> barePercent;
        if (bare != series_.end()) {
            for (const ChildResult& r : bare->second.runs)
                if (r.ok) barePercent.push_back(r.Number("cpu_s") / r.Number("seconds") * 100.0);
        }
        if (!barePercent.empty()) {
            const Summary b = Summarize(barePercent);
            rows.push_back({"", "  100 sleeps of 10 ms a second alone (no tool)",
                            MedianAndSpread(b, "%.2f", " % of a core"), "", ""});
            rows.push_back({"", "  the tool's waiting net of that",
                            Format("%.2f %% of a core", s.median - b.median),
                            Format("goal < %.1f %%", kWaitingCpuGoalPercent),
                            Verdict(s.median - b.median < kWaitingCpuGoalPercent)});
        }
    }
}

void Suite::ReportMemory(std::vector<ReportRow>& rows) {
    struct Size {
        const char* key;
        const char* name;
    };
    const Size sizes[] = {
        {"unpaced-1b", "1 B"}, {"unpaced-1mib", "1 MiB"}, {"unpaced-largest", "3,923,968 B"}};
    std::vector<double> medians;
    bool first = true;
    for (const Size& size : sizes) {
        const auto it = series_.find(size.key);
        if (it == series_.end()) continue;
        const std::string what = Format("%s image %s", first ? "Peak resident memory," : " ", size.name);
        std::vector<double> mib;
        std::vector<double> growth;
        for (const ChildResult& r : it->second.runs) {
            if (!r.ok) continue;
            mib.push_back(r.Number("peak_rss_kib") / 1024.0);
            growth.push_back((r.Number("peak_rss_kib") - r.Number("rss_at_start_kib")) / 1024.0);
        }
        if (mib.empty()) {
            FailureRow(rows, first ? "4" : "", what, &it->second);
        } else {
            const Summary s = Summarize(mib);
            medians.push_back(s.median);
            rows.push_back({first ? "4" : "", what,
                            MedianAndSpread(s, "%.2f", " MiB") +
                                Format(", +%.2f MiB in the transfer", Summarize(growth).median),
                            "", ""});
        }
        first = false;
    }
    if (medians.size() >= 2) {
        const auto [lo, hi] = std::minmax_element(medians.begin(), medians.end());
        rows.push_back({"", "  difference between the sizes (medians)", Format("%.2f MiB", *hi - *lo),
                        Format("goal ≤ %.0f MiB", kMemorySpreadGoalMib),
                        Verdict(*hi - *lo <= kMemorySpreadGoalMib)});
    }
}

void Suite::ReportResponsiveness(std::vector<ReportRow>& rows) {
    std::string figure = "5";
    const auto paced = series_.find("paced");
    if (paced != series_.end()) {
        const std::string what = "Longest stall of the UI thread's event loop";
        const std::vector<double> stall = paced->second.Numbers("stall_ms");
        if (stall.empty()) {
            FailureRow(rows, figure, what, &paced->second);
        } else {
            const Summary s = Summarize(stall);
            rows.push_back({figure, what, MedianAndSpread(s, "%.1f", " ms"),
                            Format("goal < %.0f ms", kStallGoalMs), Verdict(s.max < kStallGoalMs)});
            rows.push_back({"", "  closing the window after EOT (not a stall)",
                            MedianAndSpread(Summarize(paced->second.Numbers("close_ms")), "%.1f", " ms"), "",
                            ""});
        }
        figure.clear();
    }
    auto cancel = [&](const char* key, const std::string& what, double goal, const std::string& goalText) {
        const auto it = series_.find(key);
        if (it == series_.end()) return;
        const std::vector<double> ms = it->second.Numbers("cancel_ms");
        if (ms.empty()) {
            FailureRow(rows, figure, what, &it->second);
        } else {
            const Summary s = Summarize(ms);
            rows.push_back(
                {figure, what, MedianAndSpread(s, "%.1f", " ms"), goalText, Verdict(s.max < goal)});
        }
        figure.clear();
    };
    cancel("waiting", "Cancel to window closed, waiting for the module", kCancelWaitingGoalMs,
           Format("goal < %.0f ms", kCancelWaitingGoalMs));
    cancel("cancel", "Cancel to window closed, during a transfer", kCancelTransferGoalMs, "goal ≤ about 3 s");

    const auto layer = series_.find("layer");
    if (layer == series_.end()) return;
    auto pooled = [&](const char* key, const std::string& what, double goal) {
        const std::vector<double> ms = layer->second.Pooled(key);
        if (ms.empty()) return FailureRow(rows, figure, what, &layer->second);
        const Summary s = Summarize(ms);
        rows.push_back({figure, what, MedianAndSpread(s, "%.3f", " ms"),
                        goal > 0 ? Format("goal < %.0f ms", goal) : "", goal > 0 ? Verdict(s.max < goal) : ""});
        figure.clear();
    };
    pooled("write_end_ms", "Forced end of a worker blocked in WriteFile (TerminateThread)", kForcedEndGoalMs);
    pooled("wait_end_ms", "  of one blocked in WaitForSingleObject without a limit", 0);
    pooled("wait_late_ms", "A 20 ms WaitForSingleObject: time beyond the limit", kWaitLateGoalMs);
    pooled("read_ms", "ReadFile of a reply already waiting (10 ms interval)", kReadAtOnceGoalMs);
}

int Suite::EotLost(int* downloads) const {
    int lost = 0;
    *downloads = 0;
    for (const auto& [key, series] : series_) {
        for (const ChildResult& r : series.runs) {
            if (!r.ok || r.fields.count("eot_lost") == 0) continue;
            ++*downloads;
            lost += r.Number("eot_lost") > 0;
        }
    }
    return lost;
}

int Suite::Run() {
    const double start = MonotonicSeconds();
    const std::string loadAtStart = LoadAverage();
    const int r = options_.repeat;
    const std::string bytes = std::to_string(PacedBytes());
    const DownloadShape pacedShape = ShapeOfDownload(PacedBytes());
    const double pacedLimit = pacedShape.floorSeconds() * 1.5 + 60;

    if (Wants(1))
        Add("bare-paced", "module alone, paced",
            {"--measure", "bare", "--pace", "--frames", std::to_string(kBarePacedFrames)}, 60, 0);
    if (Wants(2))
        Add("bare-unpaced", "module alone, unpaced",
            {"--measure", "bare", "--frames", std::to_string(kBareUnpacedFrames)}, 60, 0);
    if (Wants(1) || Wants(3) || Wants(5))
        Add("paced", "paced download of " + bytes + " B", {"--measure", "paced", "--pace", "--bytes", bytes},
            pacedLimit, r);
    if (Wants(4))
        Add("unpaced-1b", "unpaced download of 1 B", {"--measure", "unpaced", "--bytes", "1"}, 60, r);
    if (Wants(2) || Wants(4)) {
        Add("unpaced-1mib", "unpaced download of 1 MiB",
            {"--measure", "unpaced", "--bytes", std::to_string(kMebibyte)}, 120, r);
        Add("unpaced-largest", "unpaced download of 3923968 B",
            {"--measure", "unpaced", "--bytes", std::to_string(kLargestImage)}, 300, r);
    }
    if (Wants(3) || Wants(5))
        Add("waiting", Format("waiting %d s for a silent module, then Cancel", options_.waitSeconds),
            {"--measure", "waiting", "--seconds", std::to_string(options_.waitSeconds)},
            options_.waitSeconds + 60, r);
    if (Wants(3))
        Add("bare-sleeps", "100 sleeps a second alone",
            {"--measure", "sleeps", "--seconds", std::to_string(kSleepLoopSeconds)}, 60, 0);
    if (Wants(5)) Add("layer", "the win32 layer's latencies", {"--measure", "layer"}, 60, r);
    if (Wants(5))
        Add("cancel", "Cancel during a transfer",
            {"--measure", "cancel", "--bytes", std::to_string(4 * kBlockBytes)}, 60, r);
    if (options_.full && Wants(1)) {
        const double limit = ShapeOfDownload(kLargestImage).floorSeconds() * 1.5 + 60;
        Add("paced-largest", "paced download of 3923968 B (the full image: 13 minutes or more)",
            {"--measure", "paced", "--pace", "--bytes", std::to_string(kLargestImage)}, limit, 1);
    }
    RunAll();

    std::vector<ReportRow> rows;
    auto find = [&](const char* key) -> const Series* {
        const auto it = series_.find(key);
        return it == series_.end() ? nullptr : &it->second;
    };
    if (Wants(1)) ReportTime(rows, find("paced"), find("paced-largest"));
    if (Wants(2)) ReportFrames(rows);
    if (Wants(3)) ReportCpu(rows);
    if (Wants(4)) ReportMemory(rows);
    if (Wants(5)) ReportResponsiveness(rows);
    // The station figure runs its own measurements, after the others.
    if (Wants(6) && !RunStationFigure({options_.repeat, options_.simProgram, options_.logDir}, rows, failures_))
        failed_ = true;

    const std::vector<std::string> notes = {
        "Machine: " + DescribeMachine(),
        "Source: " + (options_.source.empty() ? std::string("not given") : options_.source),
        "Load average (1 min) at the start and the end: " + loadAtStart + ", " + LoadAverage() +
            " (other work on the machine widens the spread)",
        Format("Each figure: median [min–max] of %d runs, each in a fresh process; the simulated module is a "
               "process of its own. The benchmark took %.0f s.",
               r, MonotonicSeconds() - start),
    };
    std::printf("\n");
    PrintReport(stdout, "Drovik benchmarks: the tool against the floor of the protocol", notes, rows);
    int downloads = 0;
    const int lost = EotLost(&downloads);
    if (lost > 0)
        std::printf(
            "\nIn %d of %d downloads the module never received the EOT line, although the tool sent it:\n"
            "the window's close purged the port before the line was through. The figures of those\n"
            "runs stand (every block was programmed); the module itself holds no complete image.\n",
            lost, downloads);
    if (!failures_.empty()) {
        std::printf("\nFailed runs (each run again once; a run that failed twice has no figure):\n");
        for (const std::string& f : failures_) std::printf("  %s\n", f.c_str());
    }
    return failed_ ? 1 : 0;
}

}  // namespace

int RunSuite(const SuiteOptions& options) {
    PointPortsAt("");
    EndMeasurementsOnInterrupt();
    Suite suite(options);
    return suite.Run();
}

}  // namespace drovik::bench
