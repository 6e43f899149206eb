// station_notice.h - what a running station tells its front end beside the
// positions' events, each as a kind with its fields: an interrupt, a record
// that could not be kept, a module still in the fixture after its unit, and
// what the line forwarder does (its conflicts: records and position events
// the line holds otherwise); and what became of each scan of a unit id
// (ScanNotice, scan_binding.h). A front end renders each in its own words
// and never learns a kind from a text.
//
// Thread rules: plain values, made and heard on the station run's thread.
// Nothing fails.
#pragma once

#include <chrono>
#include <string>
#include <variant>

#include "station/line_forwarder.h"
#include "station/scan_binding.h"
#include "station/unit_outcome.h"

namespace drovik::station {

// The run was asked to stop (an interrupt, a window's Stop): every wait ends
// at once, a transfer within endLimit and without EOT; another interrupt
// ends them at once.
struct InterruptNotice {
    std::chrono::milliseconds endLimit{0};
};

// A unit's record could not be kept: the station takes no further module,
// units in progress finish (kept in memory), and the run ends with
// kExitRecords.
struct RecordFailedNotice {
    std::string label;  // the position of the unit that was not kept
    int unit = 0;       // its unit number there
    std::string reason;  // what the records said, e.g. "disk I/O error"
};

// After a unit, its module announced itself again: the operator removes it;
// the position takes the next one after 2 s of quiet.
struct RemoveModuleNotice {
    int nPosition = 0;  // the position's index in the run
    WallClock::time_point time;
};

// A position could not be set up for the station's own want (a thread, file
// descriptors, memory): it takes no module and has no unit, so no record.
struct PositionNotSetUpNotice {
    int nPosition = 0;
    std::string label;
    std::string reason;  // e.g. "no thread could be started (too many open files)"
};

// The plan names a line database but keeps no records: nothing is forwarded.
struct NoForwardingNotice {};

// The forwarder's state changed: records waiting, and the server's link.
struct ForwarderStateNotice {
    int nWaiting = 0;  // -1 while unknown
    ForwarderState::Link link = ForwarderState::Link::Connecting;
    std::string lastError;       // "" when none; never a password
    long long nConflicts = 0;    // records the server holds otherwise
    std::string lastConflictId;  // the last of them, "" when none
};

// Records the server already holds with other content (a fault or a
// forgery): they are not marked sent here, and `records --conflicts` lists
// them.
struct ForwarderConflictNotice {
    long long nNew = 0;        // conflicts since the last notice
    std::string lastConflict;  // the last one in words (its id and what differs)
};

// Position events (a lock, a release) the server already holds with other
// content under their ids (a fault or a forgery): kept here as conflicts,
// never sent again; the line does not show them as this station has them,
// and `records --events --conflicts` lists them.
struct PositionEventConflictNotice {
    long long nNew = 0;        // conflicts since the last notice
    std::string lastId;        // the last one's id
    std::string lastConflict;  // ... in words (its position and event, what to do)
};

// The server has been unreachable for longer than the limit, or records
// have waited that long while it took none (a server that accepts the
// connection but does not answer); flashing goes on and the records wait
// here.
struct ForwarderUnreachableNotice {
    std::string shownUrl;  // never with a password
    std::chrono::steady_clock::duration limit{};
    std::string error;  // the last try's reason
    bool connected = false;  // reached (or being reached), yet no record went within the limit
    int nWaiting = 0;        // records waiting when it was told (-1 while unknown)
};

// What the warning says happened, for a sentence after the server's name:
// "has been unreachable for more than a minute (reason)" or "has taken no
// record for more than a minute while 12 records wait: it does not answer
// (reason)".
std::string WarningWords(const ForwarderUnreachableNotice& notice);

// The server is reachable again after the warning; the waiting records go.
struct ForwarderBackNotice {
    std::string shownUrl;
};

// The server refuses this station (a newer schema, no right to insert) or
// the connection is misconfigured (authentication, TLS, a missing database
// or role): said at once, with the server's or libpq's reason.
struct ForwarderRefusedNotice {
    std::string reason;
};

// A position locked (after failures in a row: rule) or released (by, reason).
struct PositionLockNotice {
    int nPosition = 0;
    std::string label;
    bool bLocked = true;
    std::string rule;
    std::string by;
    std::string reason;
    WallClock::time_point time;
};

// The notice in the station's words: "A3 locked after 3 failures in a row:
// the cable, the adapter or the fixture needs a technician; ...".
std::string LockWords(const PositionLockNotice& notice);

// At the station's start: a unit was being flashed when the station last
// died (a kill, a power loss), and is now recorded as interrupted
// (kInterruptedCode); its module may still be seated, half flashed. Told
// once per unit, before any position starts.
struct InterruptedUnitNotice {
    std::string label;  // the position's label (it may not be in this run)
    int unit = 0;       // its unit number there
    std::string unitId;  // the module's serial number, "" without one
    std::string began;   // when its module answered, as the record says it (UTC ISO 8601)
};

// "A2 unit 7, begun 10:42: interrupted: the module may hold part of an
// image; flash it again".
std::string InterruptedWords(const InterruptedUnitNotice& notice);

using StationNotice = std::variant<InterruptNotice, RecordFailedNotice, RemoveModuleNotice, PositionNotSetUpNotice,
                                   NoForwardingNotice, ForwarderStateNotice, ForwarderConflictNotice,
                                   PositionEventConflictNotice,
                                   ForwarderUnreachableNotice, ForwarderBackNotice, ForwarderRefusedNotice, ScanNotice,
                                   PositionLockNotice, InterruptedUnitNotice>;

// For a front end's visit of the kinds: `else static_assert(kUnheard<Kind>)`
// after the last kind it renders makes a kind added later a compile error
// there until it is rendered.
template <class Kind>
inline constexpr bool kUnheard = false;

// A limit in words for a person: "a minute", "2 min", "5 s", "200 ms".
std::string LimitWords(std::chrono::steady_clock::duration limit);

}  // namespace drovik::station
