// iso_time.cpp - see iso_time.h.
#include "station/iso_time.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace drovik::station {

namespace {

// The number of the two digits at text[at], or -1 when they are not there.
int TwoDigits(const std::string& text, std::size_t at) {
    // The length is tested first, so neither index can run past the end of a short text.
    if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
        !std::isdigit(static_cast<unsigned char>(text[at + 1])))
        return -1;
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// nMonth must be 1 to 12, since it indexes the table; ImpossibleTimeReason checks that before it
// calls.
int DaysIn(int nYear, int nMonth) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 has not.
    const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    return nMonth == 2 && bLeap ? 29 : kDays[nMonth - 1];
}

std::string TwoDigitText(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

}  // namespace

std::string IsoTime(WallClock::time_point time) {
    const std::time_t t = WallClock::to_time_t(time);
    // What is left below a whole second, cut rather than rounded: 12345 ms since the epoch leaves
    // 345.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    char text[32];
    // gmtime_r: the station's threads (the run's, the window's) format times at once.
    std::tm fields{};
    gmtime_r(&t, &fields);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(ms));
    return full;
}

std::string ImpossibleTimeReason(const std::string& bound) {
    // YYYY-MM-DDTHH:MM:SS: each field at its place; the first one missing
    // ends what the bound gives.
    if (bound.size() < 4) return "";
    // The year is not range-checked; it only decides how long February is.
    const int nYear = std::atoi(bound.substr(0, 4).c_str());
    const int nMonth = TwoDigits(bound, 5);
    // Tested apart from the range below, because -1 means the bound stops here while 00 is a month
    // that does not exist.
    if (nMonth < 0) return "";
    if (nMonth < 1 || nMonth > 12) return "there is no month " + TwoDigitText(nMonth) + " (months go from 01 to 12)";
    const int nDay = TwoDigits(bound, 8);
    if (nDay < 0) return "";
    const int nDays = DaysIn(nYear, nMonth);
    // For 2026-02-30 nDays is 28, so the text reads "2026-02 has no day 30 (it has 28 days)".
    if (nDay < 1 || nDay > nDays)
        return bound.substr(0, 7) + " has no day " + TwoDigitText(nDay) + " (it has " + std::to_string(nDays) +
               " days)";
    struct Field {
        std::size_t at;
        const char* name;
        int nMax;
    };
    // Offsets into YYYY-MM-DDTHH:MM:SS, in reading order, so the first wrong field is the one
    // reported. "2026-02-03T25" ends right after its hour, and 25 is over 23.
    for (const Field& field : {Field{11, "hour", 23}, Field{14, "minute", 59}, Field{17, "second", 59}}) {
        const int n = TwoDigits(bound, field.at);
        if (n < 0) return "";
        // No lower limit is needed: 00 exists for all three fields.
        if (n > field.nMax)
            return std::string("there is no ") + field.name + " " + TwoDigitText(n) + " (" + field.name +
                   "s go from 00 to " + std::to_string(field.nMax) + ")";
    }
    // Anything after the seconds, such as a fraction, is not looked at.
    return "";
}

}  // namespace drovik::station
