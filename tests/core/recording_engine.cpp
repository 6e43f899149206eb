// recording_engine.cpp - see recording_engine.h.
#include "tests/core/recording_engine.h"

namespace drovik::coretest {

// Returns a copy taken under the lock, so the caller can walk it while the worker appends more.
std::vector<ControlMessage> RecordingEngine::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<CDownloadStep> RecordingEngine::Steps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
}

void RecordingEngine::SetStatusText(CString strText) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({true, static_cast<const char*>(strText), 0});
}

void RecordingEngine::SetProgressPos(UINT nPercent) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The empty text is only a filler: bStatus false marks nPosition as the field that counts.
    messages_.push_back({false, "", static_cast<int>(nPercent)});
}

// Takes no lock, since it reads only a flag fixed at construction and records nothing.
void RecordingEngine::OnTrace(const char* pszLine) {
    if (trace_to_debug_output_) OutputDebugStringA(pszLine);
}

// Steps go to a list apart from messages_, so their order relative to status texts is not kept.
void RecordingEngine::OnStep(const CDownloadStep& step) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(step);
}

}  // namespace drovik::coretest
