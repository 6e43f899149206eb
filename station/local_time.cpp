// local_time.cpp - see local_time.h.
#include "station/local_time.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>
#include <vector>

#include "station/iso_time.h"

namespace drovik::station {

namespace {

constexpr long long kDay = 86400;

// C++ division rounds towards zero, so one is taken off when there is a remainder and the signs
// differ: -1 / 1000 gives 0, and FloorDiv gives -1. Times before 1970 thus land in the right
// second and day.
long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

long long OffsetAt(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    localtime_r(&t, &fields);
    return fields.tm_gmtoff;
}

// "2026-12-16T07:12:01.340" of milliseconds since 1970 (UTC).
std::string UtcMillisecondsText(long long ms) {
    char text[32];
    // Because of FloorDiv this remainder is 0 to 999 for negative times too: -1 gives second -1
    // and ".999", the last millisecond of 1969.
    std::snprintf(text, sizeof text, ".%03lld", ms - FloorDiv(ms, 1000) * 1000);
    return UtcSecondsText(FloorDiv(ms, 1000)) + text;
}

// The groups passed here hold digits only, by the pattern in ReadTimeBound, so std::stoi always
// finds a number; a group that took no part gives the fallback.
int Field(const std::ssub_match& match, int fallback) { return match.matched ? std::stoi(match.str()) : fallback; }

}  // namespace

long long DaysFromCivil(int y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end of a year; January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // Taking 399 off first turns the truncating division into a floor for negative years, so the
    // year within the era stays in 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 and February month 11. (153 * month + 2) / 5 is the number of days before
    // that month: 0 for March, 31 for April, 306 for January.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself the era is 4 and the day in it 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

std::optional<long long> RecordSeconds(std::string_view iso) {
    // The length is tested first because everything below indexes up to character 18 without a
    // further check. What follows that character is not looked at, so a fraction or Z makes no
    // difference.
    if (iso.size() < 19 || iso[4] != '-' || iso[7] != '-' || iso[10] != 'T' || iso[13] != ':' || iso[16] != ':')
        return std::nullopt;
    // Accepts digits only, so a sign or a space inside a field makes the whole text unreadable.
    auto number = [&](std::size_t at, std::size_t n, int& value) {
        value = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (iso[i] < '0' || iso[i] > '9') return false;
            value = value * 10 + (iso[i] - '0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d) || !number(11, 2, h) || !number(14, 2, mi) ||
        !number(17, 2, s) || mo < 1 || mo > 12 || d < 1 || d > 31)
        return std::nullopt;
    return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kDay + h * 3600 + mi * 60 + s;
}

std::string UtcSecondsText(long long seconds) {
    // Civil from days (the inverse of DaysFromCivil).
    const long long days = FloorDiv(seconds, kDay);
    // Always 0 to 86399, also before 1970, since the day was rounded down.
    const long long rest = seconds - days * kDay;
    const long long z = days + 719468;
    const long long era = FloorDiv(z, 146097);
    const long long doe = z - era * 146097;
    // Takes out the leap days passed so far, so that 365 divides evenly into years. The last term
    // keeps the era's final day in it: for 146096 the sum is 146096 - 100 + 4 - 1 = 145999, which
    // gives year 399 and not 400.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula of DaysFromCivil: day 30 gives 152 / 153 = 0, still March, and day
    // 31 gives 157 / 153 = 1, April.
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the year before, so they get their calendar year back
    // here.
    const long long y = yoe + era * 400 + (m <= 2);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", y, m, d, rest / 3600, rest / 60 % 60,
                  rest % 60);
    return text;
}

std::string LocalClock::Date() const {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

LocalClock LocalClockAt(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm fields{};
    localtime_r(&t, &fields);
    LocalClock clock;
    // The C library counts years from 1900 and months from 0.
    clock.year = fields.tm_year + 1900;
    clock.month = fields.tm_mon + 1;
    clock.day = fields.tm_mday;
    clock.hour = fields.tm_hour;
    clock.minute = fields.tm_min;
    clock.second = fields.tm_sec;
    clock.offsetSeconds = fields.tm_gmtoff;
    clock.zone = fields.tm_zone != nullptr && fields.tm_zone[0] != '\0' ? fields.tm_zone : "UTC";
    return clock;
}

long long FirstMomentShowing(long long wallSeconds) {
    // The offsets in force around that time: a zone changes its offset at
    // most once or twice a year, and never by more than a day.
    std::vector<long long> offsets = {OffsetAt(wallSeconds - kDay), OffsetAt(wallSeconds), OffsetAt(wallSeconds + kDay)};
    // Sorted with repeats removed, so that back() is the largest offset and front() the smallest;
    // the search below relies on that.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    // The moments that show it; the largest offset gives the earliest.
    for (auto o = offsets.rbegin(); o != offsets.rend(); ++o)
        if (OffsetAt(wallSeconds - *o) == *o) return wallSeconds - *o;
    // Skipped: the clock jumps somewhere between the moment it would be at
    // the larger offset and the one at the smaller.
    long long before = wallSeconds - offsets.back();
    // Take 02:30 on 2026-03-29 in Central Europe, where the clock jumps at 01:00 UTC. Offset 7200
    // gives 00:30 UTC, when 3600 is in force, and offset 3600 gives 01:30 UTC, when 7200 is.
    // Neither fits, so the jump lies between the two.
    long long after = wallSeconds - offsets.front();
    const long long offsetAfter = OffsetAt(after);
    // Halves the span while after keeps the new offset and before does not have it. When they are
    // one second apart, after is the first second of the new offset: 01:00 UTC in the example.
    while (after - before > 1) {
        const long long middle = before + (after - before) / 2;
        (OffsetAt(middle) == offsetAfter ? after : before) = middle;
    }
    return after;
}

std::optional<std::string> ReadTimeBound(const std::string& text, BoundEnd end, std::string& reason) {
    static const std::regex kBound(
        R"((\d{4})(?:-(\d\d)(?:-(\d\d)(?:[T ](\d\d)(?::(\d\d)(?::(\d\d)(?:\.(\d{1,3}))?)?)?)?)?)?)"
        R"((Z|([+-])(\d\d)(?::?(\d\d))?)?)");
    std::smatch m;
    // The whole text must match. Group 9 is the sign of a numeric offset, which is refused without
    // an hour; Z may follow a bare date.
    if (!std::regex_match(text, m, kBound) || (m[9].matched && !m[4].matched)) {
        reason = "";
        return std::nullopt;
    }
    // Only the part before the zone is checked here: "2026-12-16T07:12" of
    // "2026-12-16T07:12+01:00". The offset has its own check below, which runs only if this one
    // found nothing.
    reason = ImpossibleTimeReason(m[8].matched ? text.substr(0, static_cast<std::size_t>(m.position(8))) : text);
    const int offsetHours = Field(m[10], 0);
    const int offsetMinutes = Field(m[11], 0);
    if (reason.empty() && (offsetHours > 14 || offsetMinutes > 59))
        reason = "there is no offset " + m[8].str() + " (offsets go from -12:00 to +14:00)";
    if (!reason.empty()) return std::nullopt;

    const int y = Field(m[1], 0);
    const int mo = Field(m[2], 1);
    const int d = Field(m[3], 1);
    const long long dayMs = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kDay * 1000;
    const std::string fraction = m[7].str();
    // Padded on the right, because the digits are a fraction: "3" means 300 ms and "34" means 340.
    const long long ms = fraction.empty() ? 0 : std::stoll(fraction + std::string(3 - fraction.size(), '0'));
    const long long start =
        dayMs + (Field(m[4], 0) * 3600LL + Field(m[5], 0) * 60LL + Field(m[6], 0)) * 1000 + ms;
    // The first millisecond after what the bound names, at its precision.
    long long next = 0;
    // The first part left out decides the length of what is named: "2026-12" runs to
    // 2027-01-01T00:00. This is still wall time, so a local day of 23 or 25 hours also ends at its
    // own midnight.
    if (!m[2].matched)
        next = DaysFromCivil(y + 1, 1, 1) * kDay * 1000;
    else if (!m[3].matched)
        next = (mo == 12 ? DaysFromCivil(y + 1, 1, 1) : DaysFromCivil(y, static_cast<unsigned>(mo) + 1, 1)) * kDay *
               1000;
    else if (!m[4].matched)
        next = start + kDay * 1000;
    else if (!m[5].matched)
        next = start + 3600 * 1000;
    else if (!m[6].matched)
        next = start + 60 * 1000;
    else if (fraction.empty())
        next = start + 1000;
    else
        next = start + (fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1);
    const long long wall = end == BoundEnd::Since ? start : next;

    long long moment = 0;
    if (m[8].matched) {
        const long long offset =
            m[8].str() == "Z" ? 0 : (m[9].str() == "-" ? -1 : 1) * (offsetHours * 3600LL + offsetMinutes * 60LL);
        // An offset is how far the wall time is ahead of UTC, so it is subtracted: 07:12+01:00 is
        // 06:12 UTC.
        moment = wall - offset * 1000;
    } else {
        // The zone search works in whole seconds, so the milliseconds are split off and added back
        // afterwards.
        const long long wallSeconds = FloorDiv(wall, 1000);
        moment = FirstMomentShowing(wallSeconds) * 1000 + (wall - wallSeconds * 1000);
    }
    // For Until, moment is the first millisecond past the range, hence the one taken off:
    // "2026-12-16" in Central Europe gives 2026-12-16T22:59:59.999.
    return UtcMillisecondsText(end == BoundEnd::Since ? moment : moment - 1);
}

std::string LocalDate(WallClock::time_point time) { return LocalClockAt(WallClock::to_time_t(time)).Date(); }

WallClock::time_point LocalDayStart(WallClock::time_point now) {
    const LocalClock clock = LocalClockAt(WallClock::to_time_t(now));
    // Midnight is worked out from the date and not by subtracting the time of day from now, which
    // would be off on a day when the offset changes.
    const long long midnight = DaysFromCivil(clock.year, static_cast<unsigned>(clock.month),
                                             static_cast<unsigned>(clock.day)) * 86400;
    return WallClock::from_time_t(static_cast<time_t>(FirstMomentShowing(midnight)));
}

}  // namespace drovik::station
