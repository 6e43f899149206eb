// engine_output.h - what a download engine reports, in forms a test compares
// whole: its steps as a few words each, and the trace lines that a read of
// the module's bytes prints.
//
// Plain functions of their arguments: any thread, nothing fails.
#pragma once

#include <string>
#include <vector>

#include "engine/DownloadEvents.h"

namespace drovik::coretest {

// StepName of every step that tells how far the download has come, in order
// ("waiting", "detected", "block 1 of 2" ...); the detail steps are left out.
std::vector<std::string> StepNames(const std::vector<CDownloadStep>& steps);
// StepName of every detail step, in order ("module line \"ROM-DN\"", "frame 1 of block 0 sent" ...).
std::vector<std::string> DetailStepNames(const std::vector<CDownloadStep>& steps);

// What the engine traces while it reads a stream up to its end: "<%c>\n" for
// every byte but NUL, which it skips.
std::string ByteTrace(const std::string& stream);

}  // namespace drovik::coretest
