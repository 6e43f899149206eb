// shift_calendar.h - the local day and the shift a record's end time falls
// in, for counts by day and by shift at the site (the records are in UTC).
//
// A day is a local calendar day: from the first moment the local clock shows
// its 00:00 to the first moment it shows the next day's (23 or 25 hours on a
// day the clock changes). The shifts are given by their local start times
// ("06:00", "14:00", "22:00"): each runs to the next start, the last one to
// the first start of the next day, so a shift may cross midnight; a shift
// belongs to the day it starts on (the night shift of the 16th ends on the
// 17th at 06:00). With no shift starts there are days only.
//
// Principles: each local day is worked out once (a few localtime_r calls)
// into its stretches of UTC record-time text, and a record is placed by
// comparing its text with the stretch the last record fell in, so placing
// a million records costs little more than reading them. Times come from
// local_time.h (the process's zone).
//
// One object per thread; never throws.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace drovik::station {

struct LocalDay {
    std::string date;  // "2026-12-16", local; a record time that cannot be read keeps its first 10 characters
    std::string from;  // its first moment, UTC "2026-12-15T23:00:00"; "" for such a day
    std::string to;    // the first moment after it
    std::string zone;  // the zone's abbreviation, "CET", or "CET/CEST" on a day the clock changes
};

struct LocalShift {
    std::string key;    // "2026-12-16 22:00": its local day and start, sorts as they began
    std::string date;   // the local day it starts on
    std::string start;  // "22:00", local
    std::string end;    // "06:00", local (the next start)
    std::string from;   // its first moment, UTC "2026-12-16T21:00:00"
    std::string to;     // the first moment after it
    std::string zone;     // the zone's abbreviation at its start
    std::string endZone;  // ... and at its end
    // "22:00-06:00 CET"; "22:00 CEST-06:00 CET" when the clock changes in it.
    std::string Hours() const;
    // "2026-12-16 22:00-06:00 CET".
    std::string Label() const;
};

struct CalendarPlace {
    const LocalDay* day = nullptr;      // never null from LocalCalendar::Of
    const LocalShift* shift = nullptr;  // null without shifts, or for a time that cannot be read
};

class LocalCalendar {
public:
    // shiftStarts: minutes after local midnight, ascending, each below 24 h.
    explicit LocalCalendar(std::vector<int> shiftStarts = {});
    LocalCalendar(const LocalCalendar&) = delete;  // it points into its own maps
    LocalCalendar& operator=(const LocalCalendar&) = delete;

    bool HasShifts() const { return !starts_.empty(); }
    // The day and shift of a record's end time (UTC ISO 8601). The places
    // stay valid as long as the calendar.
    CalendarPlace Of(std::string_view ended);

private:
    struct Stretch {
        std::string from, to;  // UTC record-time text, from inclusive
        CalendarPlace place;
    };
    const std::vector<Stretch>& StretchesOf(int year, int month, int day);
    const LocalShift& Shift(long long dayWall, std::size_t nIndex);

    std::vector<int> starts_;
    std::map<std::string, LocalDay, std::less<>> days_;
    std::map<std::string, LocalShift, std::less<>> shifts_;
    std::map<std::string, std::vector<Stretch>, std::less<>> stretches_;  // by local date
    const Stretch* last_ = nullptr;
};

// "06:00" of minutes after midnight.
std::string HoursMinutesText(int minutes);

// The zones of these days, each once: "CET, CEST".
std::string ZonesOf(const std::vector<const LocalDay*>& days);

}  // namespace drovik::station
