// station_records_view.h - the station's numbers as the window shows them
// below the tiles: per position and for the station, the units done and
// failed today (the local day, from its midnight) and today's yield, and the
// last units (time, position, result, transfer time).
//
// Where the station keeps records, the records file is the record of truth:
// after each unit that ends (Add) this view reads today's units of its
// station back from that file (every run of the day, not only this
// window's) and counts them by the yield's rule (yield_stats.h). It reads
// through a connection of its own, opened for reading once the file exists.
// Without records (records = false) it counts the units the window's runs
// reported, in memory.
//
// Each unit counts as station::CountOf says: done, failed (a module's
// fault), or stopped (not the module's: an operator's stop or switch-off,
// an interrupted unit), which the window shows apart. Yield: done of done
// and failed.
//
// Thread rules: the window's thread. Failures: a records file that cannot be
// read leaves the numbers it read last; Problem says why.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/records_store.h"
#include "station/unit_outcome.h"
#include "station/unit_record.h"
#include "station/yield_stats.h"

namespace drovik::stationwindow {

// One line of the list of last units.
struct UnitLine {
    station::WallClock::time_point ended;
    std::string label;
    int unit = 0;
    station::UnitResult result = station::UnitResult::Done;
    double transferSeconds = 0;
    std::string reason;
    bool interrupted = false;  // its station died while it was flashed (station::kInterruptedCode)
};

class StationRecordsView {
public:
    // A station was opened: its name, its positions' labels in order, and
    // its records file (nullopt: none). Forgets the units before and reads
    // today's from the file when it exists.
    void Open(std::string stationName, std::vector<std::string> labels, std::optional<std::string> recordsFile);
    // A unit ended (kept in the records, when the station keeps them).
    void Add(const station::UnitOutcome& outcome);
    // Records written by the station's start (the units it found left
    // begun): today's units and each position's last read again.
    void Reread();

    // The last unit that ended at this position, from the records of the
    // last kLastDays days (nullopt without records or without a unit then);
    // a unit left begun by a station that died is its last, interrupted.
    std::optional<station::UnitOutcome> LastAt(const std::string& label) const;

    station::YieldCount Today(const std::string& label) const;
    station::YieldCount TodayAtStation() const;
    // The last units of today, newest first, at most nCount.
    std::vector<UnitLine> LastUnits(std::size_t nCount) const;
    // Where the numbers come from, in words.
    std::string Source() const;
    // Why the records file could not be read the last time; "" when it was.
    const std::string& Problem() const { return m_Problem; }

private:
    // Reads today's units of this station from the records file.
    void Reload();
    // Reads each position's last unit (at Open).
    void ReadLastOfEach();
    static constexpr int kLastDays = 7;

    std::string m_StationName;
    std::vector<std::string> m_Labels;
    std::optional<std::string> m_RecordsFile;
    std::unique_ptr<station::RecordsStore> m_pReader;
    std::vector<station::UnitRecord> m_Records;  // today's, newest first
    std::vector<station::UnitRecord> m_LastOfEach;  // at Open: each position's last unit
    std::vector<station::UnitOutcome> m_Units;   // without records: in the order they ended
    std::string m_Problem;
};

// The unit a record tells of; nullopt for a record without an end time.
std::optional<station::UnitOutcome> OutcomeOfRecord(const station::UnitRecord& record);

// Today's date in UTC, "YYYY-MM-DD", as the records' times begin.
std::string TodayUtc();
// The start of today, the local day (what the window's counts count).
station::WallClock::time_point LocalDayStart();
// A records time ("2026-12-16T07:12:01.340Z") as a time point; nullopt when
// it is not one.
std::optional<station::WallClock::time_point> ParseRecordTime(const std::string& text);

}  // namespace drovik::stationwindow
