// unit_event.h - what a port's thread tells the main thread: a unit begins,
// a step of its download, its progress, a trace line, its outcome, stamped
// with the time it happened; and the queue that carries them.
//
// Units push from their own threads; only the main thread takes, prints and
// logs, so a unit never waits on a full pipe or a slow disk, and its thread
// blocks only inside the Win32 layer (where a forced end can reach it).
// Thread rules: Push from any thread; Take from the main thread. The queue
// signals its wake event on every push but a quiet one (PushQuietly), whose
// event the next push, a tick or the end carries along, in its order.
// Nothing fails.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>

#include "engine/DownloadEvents.h"
#include "station/unit_outcome.h"

namespace drovik::station {

enum class UnitEventKind {
    Began,     // a unit (one module's download) begins on the port
    Step,      // a step of the download
    Progress,  // image frames confirmed: sent only when what a front end shows moves
    Trace,     // one trace line
    Ended,     // the unit has ended; outcome says how
    PortLost,  // the port was lost (hung up, unplugged, missing); reason says how
    PortBack,  // the lost port is open again
    ModuleLeft,  // after a unit, the module announced itself again: it is still in the fixture (once per wait)
    PortDone,  // the port's thread is about to return: nothing more comes from it
    ScanAwaited,  // unit ids required: the module answered before its unit id was scanned (once per wait)
    WaitingForUnit,  // unit ids: the position waits for its unit's scan or its module, before the engine looks
};

struct UnitEvent {
    WallClock::time_point time;
    int nPosition = 0;  // the position's index in the station's order
    UnitEventKind kind = UnitEventKind::Step;
    CDownloadStep step;     // Step
    int nPercent = 0;       // Progress: of the image confirmed (the engine's count of bytes)
    int nFrames = 1;        // Progress: image frames confirmed since the last Progress
    std::string traceLine;  // Trace, as the engine formatted it
    UnitOutcome outcome;    // Ended; Began: its unit number; the ModuleDetected step: the unit so far
    std::string reason;     // PortLost: what happened to the port, in words
    DWORD dwError = 0;      // PortLost: ... as its Win32 error, for a front end's advice
};

class EventQueue {
public:
    explicit EventQueue(HANDLE hWake) : m_hWake(hWake) {}

    void Push(UnitEvent event) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        SetEvent(m_hWake);
    }

    // For what nobody waits to see (a frame sent, for the port log): saves
    // the main thread a wake-up a frame.
    void PushQuietly(UnitEvent event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
    }

    std::deque<UnitEvent> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::deque<UnitEvent> taken;
        taken.swap(m_events);
        return taken;
    }

private:
    HANDLE m_hWake;
    std::mutex m_mutex;
    std::deque<UnitEvent> m_events;
};

}  // namespace drovik::station
