// tile_model.h - what a position's tile shows, in words: its phase and the
// colour that goes with it (never shown without the words), its resends and
// clocks, and its last result with the reason on failure. Built from the
// last copy of the position the run handed over and what the window knows
// of the position (switched on or off, part of the run going on).
//
// A unit's end stands on its tile until the operator has dealt with it
// (`standing`): a done module until the position takes its next one (the
// line has been quiet for 2 s: the module is out); a failed one until the
// operator acknowledges it (a click or Enter on the tile), while the run
// holds the position so that the failed module, should it restart by itself,
// is not flashed again. While the position holds back a module still in the
// fixture (its state's `moduleLeft`), the tile says to take it out.
//
// Pure functions of plain data; any thread. Nothing fails.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "station-window/station_updates.h"
#include "station/unit_outcome.h"

namespace drovik::stationwindow {

// The colours of the states; the words always go with them.
enum class Tone {
    Neutral,  // ready, opening the port, waiting for the next module, stopped
    Busy,     // a module is being flashed
    Done,     // green
    Failed,   // red
    Missing,  // the adapter is missing
    Off,      // switched off
    Interrupted,  // the station died while the module was flashed: flash it again
    Locked,   // locked until a technician releases it
};

struct TileModel {
    PositionCopy copy;                         // the last copy handed over
    std::optional<station::UnitOutcome> last;  // the last unit that ended here, in any run
    bool on = true;                            // switched on
    bool inRun = false;                        // the last run started had this position
    bool switchedOffInRun = false;             // ... and it was switched off during that run
    bool stationRunning = false;               // a run is going on
    // The end of a unit shown until it is dealt with (see above).
    std::optional<station::UnitOutcome> standing;
    // Unit ids and locks, from the run's notices (see the functions below).
    std::string scannedId;      // the unit id bound to the position's next (or current) module
    std::string lockedBecause;  // locked: the rule that fired ("3 failures in a row"); "" when not locked
    std::string lockedSince;    // locked: since when, as a tile says it ("10:42")
    bool unitIds = false;       // the station knows its modules by scanned ids
    std::string scanNote;       // what became of the last scan here when it bound no unit ("" for none)
    bool scanRefused = false;   // ... and it was refused or could not be bound (never shown as success)
};

struct PhaseView {
    std::string words;
    Tone tone = Tone::Neutral;
};

// "waiting for a module", "first stage", "block 2 of 7", "programming block 2",
// "done", "failed", "incomplete", "adapter missing", "switched off", ...
PhaseView PhaseOf(const TileModel& tile);

// The standing end waits for the operator's acknowledgement (a failure).
bool NeedsAcknowledging(const TileModel& tile);

// The tile shows its standing end now (not a missing adapter, a module
// being flashed, a position switched off).
bool ShowsStanding(const TileModel& tile);

// Why a unit failed, in a line of the station's own: the first sentence of
// its reason, without the desktop tool's advice ("... start the download
// again"); "" when it did not fail.
std::string WhyItFailed(const station::UnitOutcome& outcome);

// What is wrong with a missing adapter's port and what to do, by its error:
// "plug it back in" only when the device is gone.
std::string MissingAdvice(const station::PositionState& state);

// A module is being flashed on the position (it answered and its unit runs).
bool Transferring(const TileModel& tile);

// The line under the bar: while a module is flashed, its resends and clocks
// ("34 % · resends 2 · elapsed 0:01:04 · left 0:00:40": from its answer, the time
// left from the image's least time on the wire); otherwise what to do next
// ("seat a module and reset it", ...), and while the adapter is missing,
// since when and why.
std::string DetailLine(const TileModel& tile, double dWireSeconds, std::chrono::steady_clock::time_point now);

// "last: unit 3 done at 10:42 in 1 min 04 s, 2 resends", "last: unit 4
// failed at 10:44: <reason>", "last: none yet".
std::string LastLine(const TileModel& tile);
// The colour of the last line: its result's (ResultTone), an interrupted
// unit's own.
Tone LastTone(const TileModel& tile);

// The position's last unit was interrupted (the station died while it was
// flashed; restored from the records) and nothing has happened there since:
// the tile says "interrupted" and "the module may hold part of an image;
// flash it again" until a module is flashed there.
bool ShowsInterrupted(const TileModel& tile);

// What the operator does with a module whose unit ended so (standing).
std::string WhatToDo(const TileModel& tile);

// The words of a result: "done", "failed", "incomplete", "stopped".
std::string ResultWords(station::UnitResult result);
Tone ResultTone(station::UnitResult result);

// A locked position (lockedBecause) takes no module until a technician
// releases it: its phase says "locked: call a technician" in the lock's own
// colour, and the line under it why, since when and what the technician
// does (Enter or a click on the tile asks for a name and a reason).
bool Locked(const TileModel& tile);
PhaseView LockedPhase();
std::string LockLine(const TileModel& tile);

// With unit ids: the position waits for its module's scan (switched on, in
// the run going on, not locked, no module being flashed, no id bound yet),
// as the core's binding counts it.
bool WaitsForScan(const TileModel& tile);
// The tile's scan line: the last scan's refusal (scanNote), the id bound
// ("unit CM00012345"), "scan the module's serial number" while it waits
// for one; "" without unit ids.
std::string ScanLine(const TileModel& tile);

// "A1, A2, A3"
std::string Joined(const std::vector<std::string>& labels);

}  // namespace drovik::stationwindow
