// iso_time.h - a moment as every output of a station writes it: UTC, ISO 8601,
// with milliseconds ("2026-12-16T07:12:01.123Z"). Any thread; never fails.
#pragma once

#include <string>

#include "station/unit_outcome.h"

namespace drovik::station {

std::string IsoTime(WallClock::time_point time);

}  // namespace drovik::station
