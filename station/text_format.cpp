// text_format.cpp - see text_format.h.
#include "station/text_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace drovik::station {

// A comma goes before a digit when the digits left, itself included, are a multiple of three:
// 3923968 has seven, so commas fall at i = 1 (six left) and i = 4 (three left). i > 0 keeps 123
// from becoming ",123".
std::string GroupedNumber(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string CountWithNoun(std::uint64_t count, const std::string& singular, const std::string& plural) {
    return GroupedNumber(count) + " " + (count == 1 ? singular : plural);
}

std::string FormatDuration(double seconds) {
    char text[64];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        return text;
    }
    // Rounded once, before the split, so that the parts carry together: 3599.6 becomes 3600 and
    // gives "1 h 00 min 00 s", not 59 minutes and 60 seconds.
    const long total = std::lround(seconds);
    const long hours = total / 3600;
    const long minutes = total / 60 % 60;
    const long secs = total % 60;
    if (hours > 0)
        std::snprintf(text, sizeof text, "%ld h %02ld min %02ld s", hours, minutes, secs);
    else
        std::snprintf(text, sizeof text, "%ld min %02ld s", minutes, secs);
    return text;
}

std::string HoursMinutesSeconds(double seconds) {
    // Hours are not wrapped at a day: 90000 seconds give "25:00:00".
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

std::string LocalTimeOfDay(std::chrono::system_clock::time_point time, TimeOfDay format) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    char text[16];
    // localtime_r: the station's threads (the run's, the window's) format times at once.
    std::tm fields{};
    localtime_r(&t, &fields);
    // The longer form takes nine bytes with its terminator, so it fits the buffer.
    std::strftime(text, sizeof text, format == TimeOfDay::HoursMinutes ? "%H:%M" : "%H:%M:%S", &fields);
    return text;
}

}  // namespace drovik::station
