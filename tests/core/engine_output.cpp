// engine_output.cpp - see engine_output.h.
#include "tests/core/engine_output.h"

#include "tests/core/download_fixture.h"

namespace drovik::coretest {

namespace {

// Sorts an engine's steps by IsDetailStep and names them with StepName, so the two lists built on
// it share no step and each keeps the original order; ByteTrace builds the trace text to expect
// from a stream.
std::vector<std::string> NamesOf(const std::vector<CDownloadStep>& steps, bool bDetails) {
    std::vector<std::string> names;
    for (const CDownloadStep& step : steps)
        if (IsDetailStep(step.kind) == bDetails) names.push_back(StepName(step));
    return names;
}

}  // namespace

std::vector<std::string> StepNames(const std::vector<CDownloadStep>& steps) { return NamesOf(steps, false); }

std::vector<std::string> DetailStepNames(const std::vector<CDownloadStep>& steps) {
    return NamesOf(steps, true);
}

std::string ByteTrace(const std::string& stream) {
    std::string trace;
    for (char c : stream) {
        // An embedded NUL does not end the loop: bytes A, NUL, B give "<A>\n<B>\n".
        if (c == 0) continue;
        trace += '<';
        trace += c;
        trace += ">\n";
    }
    return trace;
}

}  // namespace drovik::coretest
