// tile_model.cpp - see tile_model.h.
#include "station-window/tile_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/win32/error_map.h"
#include "station/image.h"
#include "station/text_format.h"

namespace drovik::stationwindow {

using station::Phase;
using station::UnitResult;

namespace {
// Turns one position's TileModel into the words and colour of its tile. PhaseOf gives the
// headline, DetailLine the line under the bar, LastLine the last result and ScanLine the unit id
// line, each worked out afresh from the model with nothing kept between calls. They share the
// predicates Locked, ShowsStanding, ShowsInterrupted and Transferring. PhaseOf and DetailLine must
// test these in the same order, or the headline and the advice under it would speak of different
// states. ResultTone decides what counts as a failure, and so also which ends need acknowledging.
constexpr const char* kDot = " \xC2\xB7 ";  // " · "

// A tile says the time of day to the minute: "10:42".
std::string TileClock(station::WallClock::time_point time) {
    return station::LocalTimeOfDay(time, station::TimeOfDay::HoursMinutes);
}
}  // namespace

// An interrupted unit: its own words and colour, never those of a failure.
namespace {
constexpr const char* kInterruptedWord = "interrupted";

PhaseView InterruptedPhase() { return {kInterruptedWord, Tone::Interrupted}; }

// The reason's words after "interrupted: ".
std::string InterruptedDetail() {
    const std::string reason = station::kInterruptedReason;
    const std::string lead = std::string(kInterruptedWord) + ": ";
    // The headline already says "interrupted", so that lead is cut off here; a reason that does
    // not begin with it is shown whole.
    return reason.compare(0, lead.size(), lead) == 0 ? reason.substr(lead.size()) : reason;
}

std::string InterruptedLastLine(const station::UnitOutcome& last) {
    return "last: unit " + std::to_string(last.unit) + " at " + TileClock(last.ended) + " " +
           station::kInterruptedReason;
}
}  // namespace

// Needs a last unit that was interrupted, and gives way as soon as a new module is being flashed.
// A position switched off says so instead.
bool ShowsInterrupted(const TileModel& tile) {
    if (!tile.on || !tile.last || !station::WasInterrupted(*tile.last) || Transferring(tile)) return false;
    if (!tile.stationRunning || !tile.inRun || tile.switchedOffInRun) return true;
    // In a run: until the position's first unit ends there, while it waits.
    const station::PositionState& state = tile.copy.state;
    // In a run, state.last is set once a unit has ended there; from then on the old interruption
    // is out of date. A phase past Waiting, or a module left in the fixture, also has more urgent
    // words of its own.
    return !state.last && !state.moduleLeft && (state.phase == Phase::Starting || state.phase == Phase::Waiting);
}

Tone LastTone(const TileModel& tile) {
    if (!tile.last) return Tone::Neutral;
    // The interruption is tested first because ResultTone knows only the result and has no answer
    // of Interrupted.
    return station::WasInterrupted(*tile.last) ? Tone::Interrupted : ResultTone(tile.last->result);
}

std::string Joined(const std::vector<std::string>& labels) {
    std::string text;
    for (const std::string& label : labels) text += (text.empty() ? "" : ", ") + label;
    return text;
}

std::string ResultWords(UnitResult result) {
    switch (result) {
        case UnitResult::Done:
            return "done";
        case UnitResult::Incomplete:
            return "incomplete";
        case UnitResult::Stopped:
            return "stopped";
        case UnitResult::PortError:
        case UnitResult::NoModule:
        case UnitResult::Failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators above; it reads as a failure rather than as
    // a success.
    return "failed";
}

Tone ResultTone(UnitResult result) {
    switch (result) {
        case UnitResult::Done:
            return Tone::Done;
        case UnitResult::Stopped:
            return Tone::Neutral;
        default:
            // An incomplete module holds no image: it must be flashed again.
            return Tone::Failed;
    }
}

// The copy outlives its run, so its flags count only while the station runs with this position in
// it. `running` alone is not enough: until `detected` is set, no module has answered.
bool Transferring(const TileModel& tile) {
    const station::PositionState& state = tile.copy.state;
    return tile.stationRunning && tile.inRun && state.running && state.detected;
}

// Goes by the tone, so an incomplete unit needs acknowledging as well, while a done or stopped one
// does not.
bool NeedsAcknowledging(const TileModel& tile) {
    return tile.standing && ResultTone(tile.standing->result) == Tone::Failed;
}

// For example, "The download failed: no answer. Start again." is cut after the first ". " to "The
// download failed: no answer.", loses the prefix, and comes out as "No answer." A full stop inside
// a word or number does not end the sentence, since a space must follow it.
std::string WhyItFailed(const station::UnitOutcome& outcome) {
    if (ResultTone(outcome.result) != Tone::Failed) return "";
    std::string why = outcome.reason;
    // The first sentence says what happened; the rest is the desktop tool's
    // advice, which the tile gives in the station's own words.
    const std::size_t end = why.find(". ");
    if (end != std::string::npos) why.resize(end + 1);
    const std::string prefix = "The download failed: ";
    if (why.compare(0, prefix.size(), prefix) == 0) why.erase(0, prefix.size());
    // Besides giving the tile something to say, this guards why[0] and why.back() below, which
    // need a non-empty string.
    if (why.empty()) return "the module did not take the image.";
    // Only ASCII letters are raised, so a reason that starts with a UTF-8 sequence keeps its bytes
    // intact.
    if (why[0] >= 'a' && why[0] <= 'z') why[0] = static_cast<char>(why[0] - 'a' + 'A');
    if (why.back() != '.') why += '.';
    return why;
}

std::string WhatToDo(const TileModel& tile) {
    if (!tile.standing) return "";
    if (NeedsAcknowledging(tile))
        return "put the module in the reject tray, then press Enter on this tile (or click it)";
    if (tile.standing->result == UnitResult::Done)
        return tile.copy.state.moduleLeft ? "take the module out; the position takes the next after 2 s of quiet"
                               : "take the module out";
    return "";
}

bool ShowsStanding(const TileModel& tile) {
    // A failure stands until it is dealt with, run or no run; a missing
    // adapter and a module being flashed say so first.
    const bool bMissing = tile.stationRunning && tile.inRun && tile.copy.state.phase == Phase::PortMissing;
    // Once the run is over, a done or stopped end no longer stands, but a failure stays until it
    // is acknowledged.
    return tile.on && tile.standing && !bMissing && !Transferring(tile) &&
           (tile.stationRunning || NeedsAcknowledging(tile));
}

// Chooses the advice by error code, because replugging helps only some of these cases. The
// system's own reason is quoted where the code alone says little: for a device that is gone and
// for an error not listed here.
std::string MissingAdvice(const station::PositionState& state) {
    switch (state.missingError) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEV_NOT_EXIST:
            return "the adapter is not plugged in (" + state.missingReason + "); plug it back in";
        case win32::kPortHungUpError:
            // The port went while it was open; it has not opened since.
            return "the adapter was unplugged or its line hung up; if it is out, plug it back in";
        case win32::kPortLeftExclusiveError:
            // The adapter is there: a program that ended without releasing
            // the port (a kill) left its exclusive mark, which this user
            // cannot clear.
            return "the adapter is plugged in, but its port is still marked for a program that has ended "
                   "(left by a station that was killed); unplug and replug the adapter, or start the station "
                   "once as root, which clears the mark";
        case ERROR_SHARING_VIOLATION:
            return "the adapter is plugged in, but another program has its port open; close that program";
        case ERROR_ACCESS_DENIED:
            return "the adapter is plugged in, but this user may not open its port; add the user to the "
                   "dialout group, then log in again";
        default:
            return "the port does not open (" + state.missingReason + "); check the adapter and its cable";
    }
}

bool Locked(const TileModel& tile) { return !tile.lockedBecause.empty(); }

PhaseView LockedPhase() { return {"locked: call a technician", Tone::Locked}; }

// With lockedBecause "3 failures in a row" and lockedSince "10:42" the line starts "after 3
// failures in a row, since 10:42: the cable, ..."; an empty lockedSince drops the "since" part.
std::string LockLine(const TileModel& tile) {
    std::string line = "after " + tile.lockedBecause +
                       (tile.lockedSince.empty() ? "" : ", since " + tile.lockedSince) +
                       ": the cable, the adapter or the fixture needs a technician";
    // The third failure's module still goes to the reject tray.
    if (NeedsAcknowledging(tile)) line += "; put the module in the reject tray";
    return line + "; a technician releases the position: Enter or a click on this tile";
}

bool WaitsForScan(const TileModel& tile) {
    if (!tile.unitIds || !tile.on || !tile.inRun || !tile.stationRunning || tile.switchedOffInRun)
        return false;
    const Phase phase = tile.copy.state.phase;
    // Ended and a module still in the fixture do not rule out a scan, so the next module's id can
    // be taken while the finished one is being removed.
    return !Locked(tile) && tile.scannedId.empty() && !Transferring(tile) && phase != Phase::Starting &&
           phase != Phase::PortMissing;
}

std::string ScanLine(const TileModel& tile) {
    if (!tile.unitIds) return "";
    // The note wins even when an id is bound, so that the operator sees what became of the latest
    // scan.
    if (!tile.scanNote.empty()) return tile.scanNote;
    if (!tile.scannedId.empty()) return "unit " + tile.scannedId;
    if (WaitsForScan(tile)) return "scan the module's serial number";
    return "";
}

// The first test that fits wins. What the operator must deal with (a lock, a standing end, an
// interruption) comes before the state of the run, and the live phase is read only when the
// position takes part in a run going on.
PhaseView PhaseOf(const TileModel& tile) {
    const station::PositionState& state = tile.copy.state;
    if (!tile.on) {
        // Switching off does not end a unit at once: until the copy says it no longer runs, the
        // tile must not claim that the position is off.
        if (tile.stationRunning && tile.inRun && state.running) return {"switching off", Tone::Busy};
        return {"switched off", Tone::Off};
    }
    if (Locked(tile)) return LockedPhase();
    if (ShowsStanding(tile)) {
        // A unit without its record is never shown as plainly done.
        if (tile.standing->notRecorded) return {ResultWords(tile.standing->result) + ", not recorded", Tone::Failed};
        return {ResultWords(tile.standing->result), ResultTone(tile.standing->result)};
    }
    if (ShowsInterrupted(tile)) return InterruptedPhase();
    if (tile.stationRunning && (!tile.inRun || tile.switchedOffInRun))
        return {"on at the next Start", Tone::Neutral};
    // With a run going on, the test above has already returned, so this is a position that was not
    // in the last run, or one before any run.
    if (!tile.inRun) return {"ready", Tone::Neutral};
    // The run has ended (Stop): nothing goes on at the position.
    if (!tile.stationRunning) return {"stopped", Tone::Neutral};
    if (tile.copy.state.moduleLeft && !Transferring(tile)) return {"take the module out", Tone::Neutral};
    switch (state.phase) {
        case Phase::Starting:
            return {"opening the port", Tone::Neutral};
        case Phase::Waiting:
            return {"waiting for a module", Tone::Neutral};
        case Phase::FirstStage:
            return {"first stage", Tone::Busy};
        case Phase::Block:
            if (state.programming)
                return {"programming block " + std::to_string(state.block), Tone::Busy};
            return {"block " + std::to_string(state.block) + " of " + std::to_string(state.blocks),
                    Tone::Busy};
        case Phase::Finishing:
            return {"finishing", Tone::Busy};
        case Phase::PortMissing:
            return {"adapter missing", Tone::Missing};
        case Phase::Ended:
            // A wait that ended was no unit: the run's last result is an
            // older unit's, or there is none.
            if (!state.last || state.last->unit != state.units) return {"stopped", Tone::Neutral};
            // A unit without its record is never shown as plainly done.
            if (state.last->notRecorded) return {ResultWords(state.last->result) + ", not recorded", Tone::Failed};
            return {ResultWords(state.last->result), ResultTone(state.last->result)};
    }
    // Only for a phase value outside the enumerators; the switch has no default.
    return {"", Tone::Neutral};
}

// Keeps PhaseOf's order of tests. The times come from the steady clock, so setting the wall clock
// does not move them: with dWireSeconds 104 and an answer 64 s ago, elapsed is 0:01:04 and left is
// 104 - 64 = 40 s, shown as 0:00:40.
std::string DetailLine(const TileModel& tile, double dWireSeconds,
                       std::chrono::steady_clock::time_point now) {
    const station::PositionState& state = tile.copy.state;
    if (tile.on && Locked(tile)) return LockLine(tile);
    if (ShowsStanding(tile)) return WhatToDo(tile);
    if (ShowsInterrupted(tile)) return InterruptedDetail();
    if (!tile.on || !tile.inRun || !tile.stationRunning || tile.switchedOffInRun) return "";
    if (tile.copy.state.moduleLeft && !Transferring(tile))
        return "take the module out; the position takes the next after 2 s of quiet";
    if (Transferring(tile)) {
        const double dElapsed = std::chrono::duration<double>(now - state.detectedClock).count();
        return std::to_string(state.PercentOfWork(now)) + " %" + kDot + "resends " + std::to_string(state.resends) +
               kDot + "elapsed " +
               station::HoursMinutesSeconds(dElapsed) + kDot + "left " +
               station::HoursMinutesSeconds(dWireSeconds - dElapsed);
    }
    switch (state.phase) {
        case Phase::Waiting:
            return "seat a module and reset it";
        case Phase::PortMissing:
            // Without a recorded start of the outage the present time stands in, so the line
            // always has a time.
            return "since " + TileClock(state.missingSince.value_or(station::WallClock::now())) + ": " +
                   MissingAdvice(state);
        case Phase::Ended:
            // The same check as in PhaseOf: if the last result is of unit 3 while the state counts
            // 4 units, it is not this end's result and gives no advice.
            if (!state.last || state.last->unit != state.units) return "";
            if (state.last->result == UnitResult::Done) return "take the module out";
            if (state.last->result == UnitResult::Stopped) return "";
            // Left for failed and incomplete units whose end is not standing on the tile.
            return "reset the module to flash it again, or take it out";
        default:
            return "";
    }
}

std::string LastLine(const TileModel& tile) {
    if (!tile.last) return "last: none yet";
    // Must come before the general wording, which would name the interrupted unit by its bare
    // result.
    if (station::WasInterrupted(*tile.last)) return InterruptedLastLine(*tile.last);
    const station::UnitOutcome& last = *tile.last;
    std::string line = "last: unit " + std::to_string(last.unit) + " " + ResultWords(last.result) +
                       (last.notRecorded ? ", not recorded" : "") + " at " + TileClock(last.ended);
    if (last.result == UnitResult::Done)
        return line + " in " + station::FormatDuration(TransferSeconds(last)) + ", " +
               std::to_string(last.resends) + (last.resends == 1 ? " resend" : " resends");
    // Empty for a stopped unit, whose line then ends at the time: "last: unit 5 stopped at 10:50".
    const std::string why = WhyItFailed(last);
    if (!why.empty()) line += ": " + why;
    return line;
}

}  // namespace drovik::stationwindow
