// station_records_view.h - the station's numbers as the window shows them
// below the tiles: per position and for the station, the units done and
// failed today (the local day) and, when the station file names its shifts,
// in the shift now running, with their yields; and the last units (time,
// position, result, transfer time).
//
// A unit's day and shift are those `yield` gives it: its end time placed by
// station::LocalCalendar (the process's zone), so the window and the
// command line count the same units.
//
// Where the station keeps records, the records file is the record of truth:
// at Open, and when a new day or shift begins, this view reads the units of
// the day and the shift of its station from that file (every run of the
// day, not only this window's); after each unit that ends (Add) it reads
// only the records that ended since (a minute back, for units that ended
// close together and were written in another order; one id counts once).
// It reads through a connection of its own, opened for reading once the
// file exists. Without records (records = false) it counts the units the
// window's runs reported. Either way it keeps counts and the last
// kUnitsKept units, never every unit: its memory stays the same over a
// shift.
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

#include <deque>
#include <map>
#include <set>

#include "station/records_store.h"
#include "station/shift_calendar.h"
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
    // The last units kept for LastUnits.
    static constexpr std::size_t kUnitsKept = 100;

    StationRecordsView();
    ~StationRecordsView();

    // A station was opened: its name, its positions' labels in order, its
    // records file (nullopt: none) and its shifts (minutes after local
    // midnight, ascending; none: days only). Forgets the units before and
    // reads today's from the file when it exists.
    void Open(std::string stationName, std::vector<std::string> labels, std::optional<std::string> recordsFile,
              std::vector<int> shiftStarts = {});
    // A unit ended (kept in the records, when the station keeps them).
    void Add(const station::UnitOutcome& outcome);
    // This window's station runs (or no longer): while it runs, the units
    // left begun are its own units in progress, not counted (those a run
    // that died left were recorded at the start).
    void SetRunning(bool bRunning);
    // Records written by the station's start (the units it found left
    // begun): today's units and each position's last read again.
    void Reread();

    // The last unit that ended at this position, from the records of the
    // last kLastDays days (nullopt without records or without a unit then);
    // a unit left begun by a station that died is its last, interrupted.
    std::optional<station::UnitOutcome> LastAt(const std::string& label) const;

    // The counts of the day and of the shift the clock is in now: a new day
    // or shift begins with the counts of its own units (the accessors read
    // the file again then, which is why the counts are mutable).
    station::YieldCount Today(const std::string& label) const;
    station::YieldCount TodayAtStation() const;
    bool HasShifts() const;
    // The shift now ("06:00-14:00 CET"), "" without shifts.
    std::string ShiftHours() const;
    station::YieldCount ThisShift(const std::string& label) const;
    station::YieldCount ThisShiftAtStation() const;
    // When the day or the shift now ends (the counts change then, with or
    // without a unit).
    station::WallClock::time_point NextPeriodChange() const;
    // The last units of today, newest first, at most nCount (kUnitsKept).
    std::vector<UnitLine> LastUnits(std::size_t nCount) const;
    // Where the numbers come from, in words.
    std::string Source() const;
    // Why the records file could not be read the last time; "" when it was.
    const std::string& Problem() const { return m_Problem; }

private:
    struct Counts {
        std::map<std::string, station::YieldCount, std::less<>> byLabel;
        station::YieldCount station;
        void Add(const std::string& label, station::Counted counted);
    };
    struct Periods {
        Counts today;
        Counts shift;
    };
    // Places the clock now; a new day or shift starts its counts again
    // (from the file, with records).
    void FollowClock() const;
    // Reads the units of this station of the day and the shift now from
    // the records file, counted afresh.
    void Reload() const;
    // Reads the records that ended since the last one read.
    void ReadNew() const;
    // Reads the units left begun (counted apart, afresh each time).
    void ReadBegun() const;
    // Counts one unit that ended at this time, with this result's name.
    void Count(const std::string& ended, const std::string& label, const std::string& result, Periods& into) const;
    // Keeps a unit for LastUnits (newest at the front), at most kUnitsKept.
    void Keep(UnitLine line, bool bNewest) const;
    // Reads each position's last unit (at Open).
    void ReadLastOfEach();
    static constexpr int kLastDays = 7;

    std::string m_StationName;
    std::vector<std::string> m_Labels;
    std::optional<std::string> m_RecordsFile;
    mutable std::unique_ptr<station::RecordsStore> m_pReader;
    mutable std::unique_ptr<station::LocalCalendar> m_pCalendar;
    mutable const station::LocalDay* m_pDay = nullptr;      // the day now
    mutable const station::LocalShift* m_pShift = nullptr;  // the shift now; null without shifts
    mutable Periods m_Counted;  // the records' (or, without records, the units reported)
    mutable Periods m_Begun;    // the units left begun
    mutable std::deque<UnitLine> m_Last;  // today's, newest first, at most kUnitsKept
    mutable std::deque<UnitLine> m_BegunLines;
    bool m_bRunning = false;
    mutable std::string m_Since;  // the first moment of the day or the shift now, whichever began first
    // With records: the end time of the newest record read, and the ids of
    // those that ended in the minute before it (read again, never counted
    // twice).
    mutable std::string m_NewestEnded;
    mutable std::set<std::pair<std::string, std::string>> m_RecentIds;  // (ended, id)
    std::vector<station::UnitRecord> m_LastOfEach;  // at Open: each position's last unit
    mutable std::string m_Problem;
};

// The unit a record tells of; nullopt for a record without an end time.
std::optional<station::UnitOutcome> OutcomeOfRecord(const station::UnitRecord& record);

// Today's date in UTC, "YYYY-MM-DD", as the records' times begin.
std::string TodayUtc();
// A records time ("2026-12-16T07:12:01.340Z") as a time point; nullopt when
// it is not one.
std::optional<station::WallClock::time_point> ParseRecordTime(const std::string& text);

}  // namespace drovik::stationwindow
