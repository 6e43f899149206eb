// What the simulated module saw and did, one event a line: resets, answers,
// frames with address, checksum and status, control lines, faults injected and
// checks that failed, each with its time since the module started.
//
// Memory stays bounded on endless runs (--loop): past kMaxEvents (or the
// limit set) the oldest tenth is dropped; a listener still sees every event.
//
// drovik-sim writes the events to its --transcript file, one FormatEvent line
// each, for other programs to read back with ParseEvent.
//
// Thread-safe: the module's thread adds, any thread reads or waits. The listener
// is called on the adding thread, outside the lock, in the order of events.
// Nothing here fails; a listener must not throw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace drovik::sim {

using SimTime = std::chrono::microseconds;  // since the module started

enum class EventKind {
    kReset,        // the module (re)boots
    kAnnounce,     // an announcement line went out
    kAnswer,       // an answer of the tool was recognised
    kFrame,        // a frame with its address, checksum and status
    kControl,      // SUB_END, start block, PROG, EOT
    kStage,        // first stage checked / started / halted, image complete
    kFault,        // a fault was injected
    kCheckFailed,  // something the tool sent was wrong
    kInfo,         // anything else (port, hang-up, output file)
};

const char* EventKindName(EventKind kind);

struct TranscriptEvent {
    SimTime at{0};
    EventKind kind = EventKind::kInfo;
    std::string text;
};

// "   12.345 frame      loader frame 3: ..." (no line end).
std::string FormatEvent(const TranscriptEvent& event);
// Reads back a line that FormatEvent wrote (a transcript file's line, to the
// millisecond); false for any other line.
bool ParseEvent(const std::string& line, TranscriptEvent* event);

class Transcript {
public:
    static constexpr size_t kMaxEvents = 200000;
    using Listener = std::function<void(const TranscriptEvent&)>;

    void Add(SimTime at, EventKind kind, std::string text);
    std::vector<TranscriptEvent> Events() const;
    size_t Count(EventKind kind) const;
    // True when some event of `kind` contains `fragment`.
    bool Contains(EventKind kind, std::string_view fragment) const;
    // Waits until an event of `kind` containing `fragment` is present.
    bool WaitFor(EventKind kind, std::string_view fragment, std::chrono::milliseconds timeout) const;
    // Set before the module starts.
    void SetListener(Listener listener);
    // How many events are kept (kMaxEvents unless told): a program that holds
    // many modules over thousands of units keeps only their recent events.
    void SetLimit(size_t nEvents);

private:
    bool ContainsLocked(EventKind kind, std::string_view fragment) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<TranscriptEvent> events_;
    size_t limit_ = kMaxEvents;
    Listener listener_;
};

}  // namespace drovik::sim
