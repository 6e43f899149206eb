// position_release.h - a technician's release of a locked position, the
// same from every front end (drovik-cli position release, the station
// window's Release): who and why are both required, the position must be
// locked, and the release is one position event appended to the station's
// records file, where a running station notices it within a second
// (station_run.h) and a station started later begins with it released.
//
// Principles of operation: the records file must exist (it is the
// station's); it is opened and migrated as the station opens it, so a
// release may come while the station runs or while it is down. Who and why
// are text a person can read (visible_text.h); the name identifies, it does
// not authenticate.
//
// Thread rules: any thread; each call opens the file for itself. Failures:
// ReleasePosition returns false and one line that says what is wrong (no
// such file, no name or reason, the position not locked, the file not
// written); LockedPositions returns an empty list and why.
#pragma once

#include <map>
#include <string>

#include "station/position_events.h"

namespace drovik::station {

struct PositionRelease {
    std::string recordsPath;  // the station's records file
    std::string station;      // the station's name in its records
    std::string label;        // the position
    std::string by;           // who releases it
    std::string reason;       // what was done ("cable replaced")
    // How the messages name who and why: "--by" on the command line.
    std::string byName = "the name";
    std::string reasonName = "the reason";
};

bool ReleasePosition(const PositionRelease& release, std::string& error);

// Each position of the station whose last event is a lock, with that
// event, by label (for a window that shows the locks before its Start).
std::map<std::string, PositionEvent> LockedPositions(const std::string& recordsPath,
                                                     const std::string& station, std::string& error);

}  // namespace drovik::station
