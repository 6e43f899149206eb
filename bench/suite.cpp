/*
 * Names the series of measurements, puts them into one schedule in running order, writes the image
 * files they need, runs them one after another and prints the table. The schedule holds pointers,
 * so a series gathers its runs in one place however often it is scheduled, and one series can
 * serve several figures. Naming and planning must come before the images are written, because the
 * schedule and its requests tell which files are needed. A failed run does not stop those after
 * it, but shows in the exit code.
 */
#include "bench/suite.h"

#include <algorithm>
#include <cstdio>

#include "bench/image_files.h"
#include "bench/process_usage.h"
#include "bench/report.h"
#include "bench/station_figure.h"
#include "bench/window_figures.h"
#include "protocol/DownloadShape.h"
#include "protocol/ProtocolLimits.h"

namespace drovik::bench {
namespace {

constexpr int64_t kBlockBytes = 65536;
constexpr int64_t kLargestImage = kImageCapacity;
constexpr int64_t kMebibyte = 1048576;
constexpr int kBarePacedFrames = 18;
constexpr int kBareUnpacedFrames = 18;
constexpr int kSleepLoopSeconds = 3;

// Half as much again as the protocol's floor, and a minute on top: a floor of 20 s gives a limit
// of 90 s.
double PacedLimitSeconds(int64_t bytes) { return ShapeOfDownload(bytes).floorSeconds() * 1.5 + 60; }

class Suite {
public:
    // Members are initialised in the order of their declaration: options_, which Request() reads,
    // and images_, which gives the path, must stay declared before station_.
    explicit Suite(const SuiteOptions& options)
        : options_(options), station_(Request(MeasureKind::kStation), images_.Join("image-station.pmx"), options.stationPorts) {}
    int Run();

private:
    bool Wants(int figure) const { return options_.only.empty() || options_.only.count(figure) > 0; }
    MeasureRequest Request(MeasureKind kind) const;
    SeriesBase& Name(SeriesBase& series, const char* name, const std::string& label, MeasureKind kind,
                     int64_t imageBytes = 0, double limitSeconds = 60);
    // `runs` runs of the series, each right after a run of `before` (a
    // reference run), so that both see the machine in the same state.
    void Plan(SeriesBase& series, int runs, SeriesBase* before = nullptr);
    bool WriteImages();
    int EotLost(int* downloads) const;
    void PrintTable(double start, const std::string& loadAtStart);

    const SuiteOptions& options_;
    ScratchDir images_;
    WindowSeries s_;
    StationSeries station_;
    // In running order, with repeats. The pointers from Plan() lead into s_, so a copied or moved
    // Suite would still point at the old one.
    std::vector<SeriesBase*> schedule_;
    std::vector<std::string> failures_;  // every failed run, also those run again
};

// Sets pace for kPaced alone; a kBare series that is to be paced has to set it after Name().
MeasureRequest Suite::Request(MeasureKind kind) const {
    MeasureRequest request;
    request.kind = kind;
    request.pace = kind == MeasureKind::kPaced;
    request.simProgram = options_.simProgram;
    request.logDir = options_.logDir;
    return request;
}

// Replaces the whole request, so frames, seconds or pace must be set afterwards, through the
// returned reference. The image's path comes from its size alone: two series of 65536 B share
// image-65536.pmx. With 0 bytes no path is set here.
SeriesBase& Suite::Name(SeriesBase& series, const char* name, const std::string& label, MeasureKind kind,
                        int64_t imageBytes, double limitSeconds) {
    series.name = name;
    series.label = label;
    series.request = Request(kind);
    series.imageBytes = imageBytes;
    if (imageBytes > 0)
        series.request.imagePath = images_.Join("image-" + std::to_string(imageBytes) + ".pmx");
    series.limitSeconds = limitSeconds;
    return series;
}

// With 3 runs the order is before, series, before, series, before, series. A reference shared by
// two series runs for both: at 3 runs each, bareUnpaced runs 6 times.
void Suite::Plan(SeriesBase& series, int runs, SeriesBase* before) {
    for (int i = 0; i < runs; ++i) {
        if (before != nullptr) schedule_.push_back(before);
        schedule_.push_back(&series);
    }
}

// A series appears in the schedule once per run, so its path can be listed several times, each
// time with the same size.
bool Suite::WriteImages() {
    std::vector<std::pair<std::string, int64_t>> images;
    for (const SeriesBase* series : schedule_)
        if (series->imageBytes > 0) images.emplace_back(series->request.imagePath, series->imageBytes);
    if (Wants(6)) {
        images.emplace_back(station_.counts[0].tool.request.imagePath, kStationImageBytes);
        for (int frames : kCallFrames)
            images.emplace_back(CallImagePath(station_.counts[0].tool.request.imagePath, frames), frames * 2048);
    }
    std::string error = "no scratch directory";
    for (const auto& [path, bytes] : images) {
        if (!images_.Ok() || !WriteImage(path, bytes, &error)) {
            std::fprintf(stderr, "drovik-bench: cannot write the images: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

// Adds up over the five download series of s_; bare, waiting, cancel and station runs are left
// out. *downloads is set to the number of runs those five hold.
int Suite::EotLost(int* downloads) const {
    int lost = 0;
    *downloads = 0;
    for (const Series<PacedRun>* series : {&s_.paced, &s_.pacedLargest}) {
        for (const PacedRun& r : series->runs) lost += r.eotLost;
        *downloads += static_cast<int>(series->runs.size());
    }
    for (const Series<UnpacedRun>* series : {&s_.unpacedOneByte, &s_.unpacedMebibyte, &s_.unpacedLargest}) {
        for (const UnpacedRun& r : series->runs) lost += r.eotLost;
        *downloads += static_cast<int>(series->runs.size());
    }
    return lost;
}

int Suite::Run() {
    const double start = MonotonicSeconds();
    const std::string loadAtStart = LoadAverage();
    const int r = options_.repeat;
    // The default 2 blocks give 131072 B; a request beyond the largest image is cut to it.
    const int64_t pacedBytes = std::min<int64_t>(options_.blocks * kBlockBytes, kLargestImage);
    const std::string largest = std::to_string(kLargestImage);

    Name(s_.barePaced, "bare-paced", "module alone, paced", MeasureKind::kBare).request.pace = true;
    s_.barePaced.request.frames = kBarePacedFrames;
    Name(s_.bareUnpaced, "bare-unpaced", "module alone, unpaced", MeasureKind::kBare).request.frames =
        kBareUnpacedFrames;
    Name(s_.sleeps, "bare-sleeps", "100 sleeps a second alone", MeasureKind::kSleeps).request.seconds =
        kSleepLoopSeconds;
    Name(s_.paced, "paced", "paced download of " + std::to_string(pacedBytes) + " B", MeasureKind::kPaced,
         pacedBytes, PacedLimitSeconds(pacedBytes));
    Name(s_.unpacedOneByte, "unpaced-1b", "unpaced download of 1 B", MeasureKind::kUnpaced, 1);
    Name(s_.unpacedMebibyte, "unpaced-1mib", "unpaced download of 1 MiB", MeasureKind::kUnpaced, kMebibyte,
         120);
    Name(s_.unpacedLargest, "unpaced-largest", "unpaced download of " + largest + " B", MeasureKind::kUnpaced,
         kLargestImage, 300);
    Name(s_.waiting, "waiting", Format("waiting %d s for a silent module, then Cancel", options_.waitSeconds),
         MeasureKind::kWaiting, kBlockBytes, options_.waitSeconds + 60)
        .request.seconds = options_.waitSeconds;
    Name(s_.layer, "layer", "the win32 layer's latencies", MeasureKind::kLayer);
    Name(s_.cancel, "cancel", "Cancel during a transfer", MeasureKind::kCancel, 4 * kBlockBytes);
    Name(s_.pacedLargest, "paced-largest",
         "paced download of " + largest + " B (the full image: 13 minutes or more)", MeasureKind::kPaced,
         kLargestImage, PacedLimitSeconds(kLargestImage));

    // The paced runs serve figures 1, 3 and 5. Figures 1 and 3 subtract what the module alone
    // takes, so they need barePaced beside each run; figure 5 reads no bare run.
    if (Wants(1) || Wants(3) || Wants(5))
        Plan(s_.paced, r, Wants(1) || Wants(3) ? &s_.barePaced : nullptr);
    if (Wants(4)) Plan(s_.unpacedOneByte, r);
    // Figures 2 and 4 share these runs; the module alone is timed just for figure 2, which
    // subtracts its turnaround.
    if (Wants(2) || Wants(4)) {
        Plan(s_.unpacedMebibyte, r, Wants(2) ? &s_.bareUnpaced : nullptr);
        Plan(s_.unpacedLargest, r, Wants(2) ? &s_.bareUnpaced : nullptr);
    }
    // Figure 3 takes the processor time of the waiting runs and figure 5 their Cancel latency; the
    // bare sleeps are a reference for figure 3 alone.
    if (Wants(3) || Wants(5)) Plan(s_.waiting, r, Wants(3) ? &s_.sleeps : nullptr);
    if (Wants(5)) {
        Plan(s_.layer, r);
        Plan(s_.cancel, r);
    }
    if (options_.full && Wants(1)) Plan(s_.pacedLargest, 1, &s_.barePaced);
    // The station figure runs after the others.
    if (Wants(6)) station_.Schedule(r, schedule_);
    if (!WriteImages()) return 1;

    bool failed = false;
    // RunOnce() stands left of the ||, so it is called even after an earlier failure; the other
    // way round, the first failure would skip the rest.
    for (size_t i = 0; i < schedule_.size(); ++i)
        failed = !schedule_[i]->RunOnce(Format("[%2zu/%zu]", i + 1, schedule_.size()), failures_) || failed;
    PrintTable(start, loadAtStart);
    return failed ? 1 : 0;
}

void Suite::PrintTable(double start, const std::string& loadAtStart) {
    std::vector<ReportRow> rows;
    if (Wants(1)) AddTimeRows(rows, s_, options_.full);
    if (Wants(2)) AddFrameRows(rows, s_);
    if (Wants(3)) AddCpuRows(rows, s_, options_.waitSeconds);
    if (Wants(4)) AddMemoryRows(rows, s_);
    if (Wants(5)) AddResponsivenessRows(rows, s_);
    if (Wants(6)) AddStationRows(rows, station_);
    const std::vector<std::string> notes = {
        "Machine: " + DescribeMachine(),
        "Source: " + (options_.source.empty() ? std::string("not given") : options_.source),
        "Load average (1 min) at the start and the end: " + loadAtStart + ", " + LoadAverage() +
            " (other work on the machine widens the spread)",
        Format("Each figure: median [min–max] of %d runs, each in a fresh process; the simulated module is a "
               "process of its own. The benchmark took %.0f s.",
               options_.repeat, MonotonicSeconds() - start),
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
}

}  // namespace

// Interrupt handling is set up before the Suite exists, and so before a run can start. Suite keeps
// a reference to options, which must live until Run() returns.
int RunSuite(const SuiteOptions& options) {
    EndMeasurementsOnInterrupt();
    Suite suite(options);
    return suite.Run();
}

}  // namespace drovik::bench
