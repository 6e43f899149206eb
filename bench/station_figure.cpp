#include "station_figure.h"

#include <cmath>
#include <cstdio>

#include "DownloadShape.h"
#include "child_run.h"
#include "process_usage.h"
#include "stats.h"

namespace drovik::bench {
namespace {

constexpr int kPortCounts[] = {1, 8, 32};
constexpr int64_t kImageBytes = 65536;  // one full block: 18 + 32 frames and one 5 s pause
constexpr int kWaitSeconds = 10;        // the tool's processor time while every port waits
constexpr int kBareFrames = 10;         // per bare peer, to time the line alone
// The goals set for a station.
constexpr double kBatchGoalPercent = 3.0;
constexpr double kSendingCpuGoalPercent = 0.2;  // per port while sending
constexpr double kWaitingCpuGoalPercent = 0.05;  // per port while waiting: no polling wake-ups

// One round at one port count: the modules alone, then the tool.
struct Round {
    ChildResult bare;
    ChildResult station;
};

struct PortCount {
    int ports = 0;
    std::vector<Round> rounds;
};

// What one count measured, over its rounds.
struct Measured {
    std::vector<double> wall;     // s, reset to the tool's end
    std::vector<double> lag;      // ms a frame: the median of the peers' means, per round
    std::vector<double> peerLag;  // ms a frame: every peer's mean, every round
    std::vector<double> net;      // s: wall minus frames × lag of its own round
    std::vector<double> sendingPercent;
    std::vector<double> waitingPercent;
    std::vector<double> sleepsPerPort;  // a second, while waiting
    std::vector<double> usPerSleep;     // processor time per sleep, while waiting
    std::vector<double> peakMib;
    std::string error;
};

Measured Collect(const PortCount& count, int frames) {
    Measured m;
    for (const Round& r : count.rounds) {
        if (!r.station.ok) {
            if (m.error.empty()) m.error = r.station.error;
            continue;
        }
        const double wall = r.station.Number("wall_s");
        m.wall.push_back(wall);
        m.sendingPercent.push_back(r.station.Number("cpu_s") / wall / count.ports * 100.0);
        const double waitSeconds = r.station.Number("wait_s");
        const double sleeps = r.station.Number("wait_sleeps");
        m.waitingPercent.push_back(r.station.Number("wait_cpu_s") / waitSeconds / count.ports * 100.0);
        m.sleepsPerPort.push_back(sleeps / waitSeconds / count.ports);
        m.usPerSleep.push_back(r.station.Number("wait_cpu_s") * 1e6 / sleeps);
        m.peakMib.push_back(r.station.Number("peak_rss_kib") / 1024.0);
        if (!r.bare.ok) {
            if (m.error.empty()) m.error = r.bare.error;
            continue;
        }
        const std::vector<double> peers = r.bare.List("surplus_ms");
        const double lag = Summarize(peers).median;
        m.lag.push_back(lag);
        m.peerLag.insert(m.peerLag.end(), peers.begin(), peers.end());
        m.net.push_back(wall - frames * lag / 1000.0);
    }
    return m;
}

std::string Ports(int n) { return Format("%d %s", n, n == 1 ? "port" : "ports"); }

ChildResult RunWithOneRetry(const std::vector<std::string>& args, double limitSeconds,
                            const std::string& label, int step, int steps,
                            std::vector<std::string>& failures) {
    for (int attempt = 1;; ++attempt) {
        std::fprintf(stderr, "[station %2d/%d] %s ... ", step, steps, label.c_str());
        std::fflush(stderr);
        const double start = MonotonicSeconds();
        ChildResult r = RunChild(args, limitSeconds, "");
        if (r.ok) {
            std::fprintf(stderr, "%.1f s\n", MonotonicSeconds() - start);
            return r;
        }
        std::fprintf(stderr, "FAILED: %s\n", r.error.c_str());
        failures.push_back(label + ": " + r.error);
        if (attempt == 2) return r;
    }
}

class StationFigure {
public:
    StationFigure(const StationFigureOptions& options, std::vector<std::string>& failures)
        : options_(options), failures_(failures) {}

    bool Run();
    void Report(std::vector<ReportRow>& rows) const;

private:
    std::vector<std::string> Args(const char* kind, int ports, std::vector<std::string> more) const;
    void ReportTime(std::vector<ReportRow>& rows, const PortCount& count, const Measured& m,
                    const Measured& one) const;
    void ReportPerPort(std::vector<ReportRow>& rows, const std::string& what,
                       std::vector<double> Measured::*percent, bool withSleeps) const;
    void ReportMemory(std::vector<ReportRow>& rows) const;

    const StationFigureOptions& options_;
    std::vector<std::string>& failures_;
    const DownloadShape shape_ = ShapeOfDownload(kImageBytes);
    std::vector<PortCount> counts_;
    std::vector<Measured> measured_;
};

std::vector<std::string> StationFigure::Args(const char* kind, int ports,
                                             std::vector<std::string> more) const {
    std::vector<std::string> args{"--measure",           kind,    "--ports",
                                  std::to_string(ports), "--sim", options_.simProgram};
    if (!options_.logDir.empty()) args.insert(args.end(), {"--log-dir", options_.logDir});
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

bool StationFigure::Run() {
    for (int ports : kPortCounts) counts_.push_back(PortCount{ports, {}});
    const int steps = options_.repeat * static_cast<int>(counts_.size()) * 2;
    const double stationLimit = 1 + kWaitSeconds + shape_.floorSeconds() * 1.5 + 60;
    bool ok = true;
    int step = 0;
    // Rounds over the counts, so that every count sees the machine in each
    // of its states; the line alone right before the tool, for the same reason.
    for (int round = 0; round < options_.repeat; ++round) {
        for (PortCount& count : counts_) {
            Round r;
            r.bare = RunWithOneRetry(
                Args("station-bare", count.ports, {"--frames", std::to_string(kBareFrames)}), 60,
                Format("%d paced module%s alone (bare peers)", count.ports, count.ports == 1 ? "" : "s"),
                ++step, steps, failures_);
            r.station = RunWithOneRetry(
                Args("station", count.ports,
                     {"--bytes", std::to_string(kImageBytes), "--seconds", std::to_string(kWaitSeconds)}),
                stationLimit,
                Format("drovik-cli, %d paced module%s: %d s waiting, then %lld B", count.ports,
                       count.ports == 1 ? "" : "s", kWaitSeconds, static_cast<long long>(kImageBytes)),
                ++step, steps, failures_);
            ok = ok && r.bare.ok && r.station.ok;
            count.rounds.push_back(std::move(r));
        }
    }
    for (const PortCount& count : counts_) measured_.push_back(Collect(count, shape_.frames()));
    return ok;
}

void StationFigure::ReportTime(std::vector<ReportRow>& rows, const PortCount& count, const Measured& m,
                               const Measured& one) const {
    const bool single = count.ports == 1;
    const std::string figure = single ? "6" : "";
    const std::string what =
        single ? Format("drovik-cli flashing 1 paced module, %lld B, reset to the tool's end",
                        static_cast<long long>(kImageBytes))
               : Format("%d paced modules at once, reset to the tool's end", count.ports);
    if (m.wall.empty()) {
        rows.push_back({figure, what, "no result", "", "FAILED"});
        rows.push_back({"", "  " + m.error, "", "", ""});
        return;
    }
    const Summary wall = Summarize(m.wall);
    const double floor = shape_.floorSeconds();
    const Summary oneWall = Summarize(one.wall);
    if (single) {
        rows.push_back({figure, what, MedianAndSpread(wall, "%.2f", " s"), Format("floor %.2f s", floor),
                        Format("%+.2f %% over the floor", (wall.median - floor) / floor * 100.0)});
    } else if (oneWall.count > 0) {
        const double excess = (wall.median - oneWall.median) / oneWall.median * 100.0;
        rows.push_back({figure, what, MedianAndSpread(wall, "%.2f", " s"),
                        Format("1 module %.2f s, goal ≤ +%.0f %%", oneWall.median, kBatchGoalPercent),
                        Format("%+.2f %% %s", excess, Verdict(excess <= kBatchGoalPercent))});
    }
    if (m.net.empty()) return;
    const Summary lag = Summarize(m.lag);
    const Summary peers = Summarize(m.peerLag);
    const Summary net = Summarize(m.net);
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
        const double excess = (net.median - oneNet.median) / oneNet.median * 100.0;
        rows.push_back({"", "  the batch net of that lag, against 1 module's net",
                        MedianAndSpread(net, "%.2f", " s"),
                        Format("1 module %.2f s, goal ≤ +%.0f %%", oneNet.median, kBatchGoalPercent),
                        Format("%+.2f %% %s", excess, Verdict(excess <= kBatchGoalPercent))});
    }
}

void StationFigure::ReportPerPort(std::vector<ReportRow>& rows, const std::string& what,
                                  std::vector<double> Measured::*percent, bool withSleeps) const {
    rows.push_back({"", what, "", "", ""});
    for (size_t i = 0; i < counts_.size(); ++i) {
        const std::vector<double>& values = measured_[i].*percent;
        if (values.empty()) {
            rows.push_back({"", "  " + Ports(counts_[i].ports), "no result", "", "FAILED"});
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
        const double goal = withSleeps ? kWaitingCpuGoalPercent : kSendingCpuGoalPercent;
        rows.push_back({"", "  " + Ports(counts_[i].ports), measured, Format("goal < %.2f %%", goal),
                        Verdict(s.median < goal)});
    }
}

void StationFigure::ReportMemory(std::vector<ReportRow>& rows) const {
    rows.push_back({"", "Peak resident memory of the tool process (ru_maxrss)", "", "", ""});
    const Summary one = Summarize(measured_.front().peakMib);
    for (size_t i = 0; i < counts_.size(); ++i) {
        const int ports = counts_[i].ports;
        const Summary s = Summarize(measured_[i].peakMib);
        if (s.count == 0) {
            rows.push_back({"", "  " + Ports(ports), "no result", "", "FAILED"});
            continue;
        }
        std::string measured = MedianAndSpread(s, "%.2f", " MiB");
        // What each further port adds: the peaks' medians at N and at 1 apart, over N - 1.
        if (ports > 1 && one.count > 0)
            measured += Format(", +%.0f KiB a port", (s.median - one.median) * 1024.0 / (ports - 1));
        rows.push_back({"", "  " + Ports(ports), measured, "", ""});
    }
}

void StationFigure::Report(std::vector<ReportRow>& rows) const {
    for (size_t i = 0; i < counts_.size(); ++i) ReportTime(rows, counts_[i], measured_[i], measured_.front());
    ReportPerPort(rows, "Processor time of the tool per port while sending (reset to end)",
                  &Measured::sendingPercent, false);
    ReportPerPort(
        rows,
        Format("Processor time of the tool per port while waiting for silent modules (%d s)", kWaitSeconds),
        &Measured::waitingPercent, true);
    ReportMemory(rows);
}

}  // namespace

bool RunStationFigure(const StationFigureOptions& options, std::vector<ReportRow>& rows,
                      std::vector<std::string>& failures) {
    StationFigure figure(options, failures);
    const bool ok = figure.Run();
    figure.Report(rows);
    return ok;
}

}  // namespace drovik::bench
