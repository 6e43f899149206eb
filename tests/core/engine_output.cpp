// engine_output.cpp - see engine_output.h.
#include "tests/core/engine_output.h"

#include "tests/core/download_fixture.h"

namespace drovik::coretest {

std::vector<std::string> StepNames(const std::vector<CDownloadStep>& steps) {
    std::vector<std::string> names;
    names.reserve(steps.size());
    for (const CDownloadStep& step : steps) names.push_back(StepName(step));
    return names;
}

std::string ByteTrace(const std::string& stream) {
    std::string trace;
    for (char c : stream) {
        if (c == 0) continue;
        trace += '<';
        trace += c;
        trace += ">\n";
    }
    return trace;
}

}  // namespace drovik::coretest
