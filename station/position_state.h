// position_state.h - what a station knows of one position at a moment: its
// names, the unit in progress (phase, block, percent, resends, clocks) and the
// last unit's outcome. The station run keeps one per position, updated on its
// own thread from the position's events, and every front end reads it from
// there: it is the one copy of a position's state.
//
// The share of the work done (PercentOfWork) counts time, not bytes: each
// image frame's time on the wire and each block's 5 s programming pause, so
// the last blocks of a full image (small, each with its pause) move it as
// steadily as the first.
//
// Thread rules: written and read on the station run's thread only (front ends
// are called there). Plain data; nothing fails.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "protocol/DownloadShape.h"
#include "station/unit_event.h"
#include "station/unit_outcome.h"

namespace drovik::station {

// Where a position's unit stands.
enum class Phase {
    Starting,     // the port is being opened
    Waiting,      // waiting for a module's reset announcement
    FirstStage,   // the module answered; the first stage goes out
    Block,        // image block `block` of `blocks` goes out (or, with
                  // `programming`, is being programmed in its pause)
    Finishing,    // every block is programmed; EOT follows
    Ended,        // the unit ended; `last` says how
    PortMissing,  // the port is lost (its adapter missing since `missingSince`)
};

struct PositionState {
    std::string label;
    std::string device;  // "" when its COMn stands for no device
    std::string byPath;  // its /dev/serial/by-path link, "" when none

    int units = 0;          // units begun on the position
    bool running = false;   // a unit is in progress
    bool detected = false;  // ... and its module has answered
    Phase phase = Phase::Starting;
    int block = 0;  // Block: the block going out, 1-based
    int blocks = 0;
    bool programming = false;  // Block: every frame of `block` is in; its pause runs
    int blocksProgrammed = 0;
    int framesAccepted = 0;  // image frames the module confirmed
    int percent = 0;  // of the image confirmed (the engine's count of bytes)
    int resends = 0;
    WallClock::time_point started;                      // the unit in progress began
    std::optional<WallClock::time_point> detectedTime;  // ... and its module answered
    std::chrono::steady_clock::time_point startedClock;
    std::chrono::steady_clock::time_point detectedClock;
    std::optional<UnitOutcome> last;  // the last unit that ended
    std::optional<WallClock::time_point> missingSince;  // PortMissing: since when
    std::string missingReason;                          // PortMissing: what happened to the port
    DWORD missingError = 0;                             // PortMissing: ... as its Win32 error
    std::chrono::steady_clock::time_point programmingClock;  // programming: since when
    bool moduleLeft = false;  // the last unit's module still announces itself in the fixture
    DownloadShape shape;      // of the image (set by the run)
    std::string unitId;       // the unit id scanned last for this position (set by the run)
    bool scanAwaited = false;  // unit ids required: the module answered, its scan has not come
    bool locked = false;       // the position takes no module until a technician releases it (set by the run)

    // Follows one event of the position.
    void Follow(const UnitEvent& event);

    // The share of the unit's work done by now, 0 to 100 (100 only once the
    // unit is done): see above.
    int PercentOfWork(std::chrono::steady_clock::time_point now) const;
};

// The same share from its parts: image frames confirmed, blocks programmed,
// and the seconds of a pause running now (0 when none).
int PercentOfWorkDone(const DownloadShape& shape, int framesAccepted, int blocksProgrammed, double dPauseRunning);

}  // namespace drovik::station
