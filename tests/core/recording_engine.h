// recording_engine.h - a download engine as a test's front end: it records,
// in order, every status text, progress position and step the engine
// reports, and passes each trace line on to the debugger output as the
// download window does (so a DebugOutputCapture sees it, unless the engine
// is told to keep its traces to itself).
//
// Thread rules: the engine runs on its worker; the recorded lists may be read
// from any thread at any time (one lock). Nothing fails.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/DownloadEngine.h"

namespace drovik::coretest {

// One message the status line or the progress bar was given.
struct ControlMessage {
    bool bStatus;      // a status text; else a progress position
    std::string text;  // the status text
    int nPosition;     // the bar's position
};

class RecordingEngine : public CDownloadEngine {
public:
    explicit RecordingEngine(bool bTraceToDebugOutput = true) : trace_to_debug_output_(bTraceToDebugOutput) {}

    std::vector<ControlMessage> Messages() const;
    std::vector<CDownloadStep> Steps() const;

    void SetStatusText(CString strText) override;
    void SetProgressPos(UINT nPercent) override;
    void OnTrace(const char* pszLine) override;
    void OnStep(const CDownloadStep& step) override;

private:
    const bool trace_to_debug_output_;
    mutable std::mutex mutex_;
    std::vector<ControlMessage> messages_;
    std::vector<CDownloadStep> steps_;
};

}  // namespace drovik::coretest
