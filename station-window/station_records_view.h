// station_records_view.h - the station's numbers as the window shows them
// below the tiles: per position and for the station, the units done and
// failed today and today's yield, and the last units (time, position,
// result, duration).
//
// It counts the units the window's runs report as ended (Add), which the run
// reports only once its unit sink has kept them. The records file is the
// record of truth: where the station keeps records, this view reads today's
// units from that file instead (every run of the day, not only this
// window's), and Add only tells it that a new unit is there. Its interface
// stays the same either way, so the window does not change with it.
//
// A unit failed when it ended without the whole image in its module (failed
// or incomplete): that module must be flashed again. A unit stopped before
// anything was sent counts neither way. Yield: done of done and failed.
//
// Thread rules: the window's thread. Nothing fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "station/unit_outcome.h"

namespace drovik::stationwindow {

struct UnitCounts {
    int done = 0;
    int failed = 0;
    // Done of done and failed, in percent; nullopt before any unit.
    std::optional<double> YieldPercent() const;
};

class StationRecordsView {
public:
    // A station was opened: its positions' labels, in order, and its records
    // file ("" the default one, nullopt none). Forgets the units before.
    void Open(std::vector<std::string> labels, std::optional<std::string> recordsFile);
    // A unit ended (kept in the records, when the station keeps them).
    void Add(const station::UnitOutcome& outcome);

    UnitCounts Today(const std::string& label) const;
    UnitCounts TodayAtStation() const;
    // The last units, newest first, at most nCount.
    std::vector<station::UnitOutcome> LastUnits(std::size_t nCount) const;
    // Where the numbers come from, in words.
    std::string Source() const;

private:
    std::vector<std::string> m_Labels;
    std::optional<std::string> m_RecordsFile;
    std::vector<station::UnitOutcome> m_Units;  // in the order they ended
};

}  // namespace drovik::stationwindow
