/*
 * Runs one reference measurement chosen by the request's kind and returns the child's exit code.
 * Each measurement fills its own result struct and hands it to PrintResult, or hands the reason to
 * PrintFailure, so the parent process reads a single line either way.
 */
#include "bench/reference_measurements.h"

#include "bench/layer_timing.h"
#include "bench/module_process.h"
#include "bench/process_usage.h"
#include "bench/result_line.h"
#include "bench/wire_peer.h"
#include "platform/win32/win32.h"

namespace drovik::bench {
namespace {

constexpr int kLayerRounds = 20;

int MeasureBareFrames(const MeasureRequest& request) {
    ModuleProcess module;
    BareRun result;
    std::string error;
    // The second call runs only if the module started, and whichever fails leaves its reason in
    // error.
    if (!module.Start(request.simProgram, ModuleSetup{request.pace, "", ""}, &error) ||
        !TimeBareFrames(module, request.frames, &result, &error))
        return PrintFailure(error);
    return PrintResult(result);
}

// The layer's Sleep(10) in a loop, nothing else.
int MeasureSleepLoop(const MeasureRequest& request) {
    constexpr DWORD kPollPauseMs = 10;
    const double start = MonotonicSeconds();
    const double cpuAtStart = ProcessCpuSeconds();
    while (MonotonicSeconds() - start < request.seconds) Sleep(kPollPauseMs);
    SleepLoopRun result;
    // The last pause can overrun the requested time, so the real elapsed time is reported as the
    // base for cpuSeconds.
    result.seconds = MonotonicSeconds() - start;
    result.cpuSeconds = ProcessCpuSeconds() - cpuAtStart;
    return PrintResult(result);
}

int MeasureLayer() {
    LayerRun result;
    std::string error;
    if (!TimeLayer(kLayerRounds, &result, &error)) return PrintFailure(error);
    return PrintResult(result);
}

}  // namespace

int RunReferenceMeasurement(const MeasureRequest& request) {
    switch (request.kind) {
        case MeasureKind::kBare:
            return MeasureBareFrames(request);
        case MeasureKind::kSleeps:
            return MeasureSleepLoop(request);
        case MeasureKind::kLayer:
            return MeasureLayer();
        default:
            return PrintFailure("not a reference measurement");
    }
}

}  // namespace drovik::bench
