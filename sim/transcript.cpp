/*
 * Keeps a bounded list of timed events that threads can add to, search and wait on, and converts
 * an event to a text line and back. Add stores the event under mutex_, wakes the waiters, then
 * calls the listener with the lock released. FormatEvent and ParseEvent share the column layout
 * and the names from EventKindName, so these must change together.
 */
#include "sim/transcript.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace drovik::sim {

// ParseEvent finds a kind by these names, so they must be distinct and free of spaces.
const char* EventKindName(EventKind kind) {
    switch (kind) {
        case EventKind::kReset:
            return "reset";
        case EventKind::kAnnounce:
            return "announce";
        case EventKind::kAnswer:
            return "answer";
        case EventKind::kFrame:
            return "frame";
        case EventKind::kControl:
            return "control";
        case EventKind::kStage:
            return "stage";
        case EventKind::kFault:
            return "FAULT";
        case EventKind::kCheckFailed:
            return "CHECK";
        case EventKind::kInfo:
            return "info";
    }
    return "?";
}

std::string FormatEvent(const TranscriptEvent& event) {
    char prefix[48];
    // A count of 1234567 prints as 1.235 padded to ten columns, so parsing it back gives 1235000:
    // times survive only to the millisecond.
    std::snprintf(prefix, sizeof prefix, "%10.3f %-8s ", static_cast<double>(event.at.count()) / 1e6,
                  EventKindName(event.kind));
    return prefix + event.text;
}

bool ParseEvent(const std::string& line, TranscriptEvent* event) {
    char* end = nullptr;
    const double seconds = std::strtod(line.c_str(), &end);
    if (end == line.c_str() || *end != ' ') return false;
    const size_t kind_at = static_cast<size_t>(end - line.c_str()) + 1;
    const size_t kind_end = line.find(' ', kind_at);
    if (kind_end == std::string::npos) return false;
    const std::string name = line.substr(kind_at, kind_end - kind_at);
    // Kinds numbered above kInfo would not be found, so kInfo has to stay last.
    for (int k = 0; k <= static_cast<int>(EventKind::kInfo); ++k) {
        const auto kind = static_cast<EventKind>(k);
        if (name != EventKindName(kind)) continue;
        // The name is padded to 8 characters, then one space.
        const size_t text_at = std::min(line.size(), kind_at + std::max<size_t>(name.size(), 8) + 1);
        *event = TranscriptEvent{SimTime(std::llround(seconds * 1e6)), kind, line.substr(text_at)};
        return true;
    }
    return false;
}

void Transcript::Add(SimTime at, EventKind kind, std::string text) {
    TranscriptEvent event{at, kind, std::move(text)};
    Listener listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Drops the oldest tenth at once, as each erase at the front moves the rest: a full list
        // of 100 goes to 90, then 91. Limits below 10 drop one.
        if (events_.size() >= limit_) events_.erase(events_.begin(), events_.begin() + std::max<size_t>(limit_ / 10, 1));
        events_.push_back(event);
        // Copied so it can run unlocked: a listener may then call back into this transcript
        // without deadlock.
        listener = listener_;
    }
    changed_.notify_all();
    if (listener) listener(event);
}

void Transcript::SetLimit(size_t nEvents) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = std::max<size_t>(nEvents, 1);
}

std::vector<TranscriptEvent> Transcript::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

size_t Transcript::Count(EventKind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const TranscriptEvent& e : events_) n += e.kind == kind;
    return n;
}

bool Transcript::ContainsLocked(EventKind kind, std::string_view fragment) const {
    for (const TranscriptEvent& e : events_)
        if (e.kind == kind && e.text.find(fragment) != std::string::npos) return true;
    return false;
}

bool Transcript::Contains(EventKind kind, std::string_view fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ContainsLocked(kind, fragment);
}

// Events already recorded count too, so an old match returns at once.
bool Transcript::WaitFor(EventKind kind, std::string_view fragment, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ContainsLocked(kind, fragment); });
}

void Transcript::SetListener(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

}  // namespace drovik::sim
