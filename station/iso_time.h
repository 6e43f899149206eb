// iso_time.h - a moment as every output of a station writes it: UTC, ISO 8601,
// with milliseconds ("2026-12-16T07:12:01.123Z"); and the check that a time
// a person gives to compare records with names fields that exist. Any
// thread; never fails.
#pragma once

#include <string>

#include "station/unit_outcome.h"

namespace drovik::station {

std::string IsoTime(WallClock::time_point time);

// Why a time bound (a prefix of "2026-12-16T07:12:01.340", "T" or a space
// between date and time) names a field that does not exist: "there is no
// month 13", "2026-02 has no day 30 (it has 28 days)", "there is no hour
// 25 (hours go from 00 to 23)"; "" when every field it gives exists, and for
// text not of that shape (which the caller refuses by its shape). Months
// have their days in the Gregorian calendar; no second 60 (the records' times
// never hold a leap second).
std::string ImpossibleTimeReason(const std::string& bound);

}  // namespace drovik::station
