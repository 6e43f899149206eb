// record_time.cpp - see record_time.h.
#include "station/record_time.h"

#include <chrono>
#include <cstdio>

#include "station/local_time.h"
#include "station/text_format.h"

namespace drovik::station {

std::string RecordTimeOfDay(const std::string& isoTime) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // All six fields must parse: a bare 2026-12-16 fills three and comes back unchanged. Anything
    // after the seconds is ignored.
    if (std::sscanf(isoTime.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6) return isoTime;
    // The fields are taken as UTC; 07:12:05 adds 25925 seconds to the day's start.
    const long long seconds = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                              h * 3600 + mi * 60 + s;
    const std::chrono::system_clock::time_point time = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    const std::string hm = LocalTimeOfDay(time, TimeOfDay::HoursMinutes);
    const std::string day = LocalDate(time);
    // Both dates are local, so "today" turns at local midnight, not at UTC's.
    return day == LocalDate(std::chrono::system_clock::now()) ? hm : day + " " + hm;
}

}  // namespace drovik::station
