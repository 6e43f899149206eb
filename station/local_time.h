// local_time.h - the site's clock against the records' UTC: a time a person
// gives (--since, --until) read as local time unless it carries its offset
// or Z, and the local wall clock of a moment.
//
// Principles: records stay in UTC ISO 8601 text ("2026-12-16T07:12:01.123Z")
// and are compared as text; a local time is turned into that text once, so
// the stores never see a zone. The zone is the process's (TZ, else
// /etc/localtime), through localtime_r. A local time the clock shows twice
// (when summer time ends) is its first showing; one the clock skips (when
// summer time begins) is the moment the clock jumps, so a bound never falls
// into nothing.
//
// Any thread (localtime_r); never throws. Failures: ReadTimeBound returns
// nullopt and the reason, in words for the person who typed the time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "station/iso_time.h"

namespace drovik::station {

// Days since 1970-01-01 of a Gregorian date.
long long DaysFromCivil(int y, unsigned m, unsigned d);

// The whole seconds since 1970 of a record's time ("2026-12-16T07:12:01.123Z"
// or any text that begins with "YYYY-MM-DDTHH:MM:SS"); nullopt for text of
// another shape.
std::optional<long long> RecordSeconds(std::string_view isoTime);

// "2026-12-16T07:12:01" (UTC) of seconds since 1970: a record time's first
// 19 characters, which compare as text with record times.
std::string UtcSecondsText(long long seconds);

// The local wall clock at a moment.
struct LocalClock {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    long long offsetSeconds = 0;  // east of UTC
    std::string zone;             // its abbreviation ("CET", "CEST"); "UTC" without one
    std::string Date() const;     // "2026-12-16"
};
LocalClock LocalClockAt(long long seconds);

// The local day ("2026-12-16") of a moment, and the first moment of the
// local day a moment falls in (midnight may be in another offset than now).
std::string LocalDate(WallClock::time_point time);
WallClock::time_point LocalDayStart(WallClock::time_point now);

// The first moment (seconds since 1970) at which the local clock shows the
// wall time given, that wall time written as if it were UTC seconds (the
// moment the clock jumps, when it skips that time).
long long FirstMomentShowing(long long wallSeconds);

// Which end of a range a time bound is.
enum class BoundEnd { Since, Until };

// A time bound a person gives, as the record time text to compare with:
// "2026-12-16" or any longer part of "2026-12-16T07:12:01.340" ("T" or a
// space between date and time), local time; with "Z" UTC; with an offset
// after the time of day ("+01:00", "-0500", "+01") that offset. Since is the
// first millisecond of what it names, Until its last ("2026-12-16" to the end
// of that local day): "2026-12-15T23:00:00.000" for Since "2026-12-16" in
// Central Europe in winter. nullopt and reason ("there is no month 13", or
// what shape to give) when it names no time.
std::optional<std::string> ReadTimeBound(const std::string& text, BoundEnd end, std::string& reason);

// What --since and --until say they take, for their help and their errors.
inline constexpr const char* kLocalTimeExamples =
    "local time, such as 2026-12-16 or 2026-12-16T07:12; or with an offset (2026-12-16T07:12+01:00) or Z for UTC";

}  // namespace drovik::station
