// iso_time.cpp - see iso_time.h.
#include "station/iso_time.h"

#include <cstdio>
#include <ctime>

namespace drovik::station {

std::string IsoTime(WallClock::time_point time) {
    const std::time_t t = WallClock::to_time_t(time);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(ms));
    return full;
}

}  // namespace drovik::station
