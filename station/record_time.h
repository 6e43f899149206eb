// record_time.h - a record's time (UTC ISO 8601, as iso_time.h writes it) as
// a person at the station reads it. Any thread; never fails.
#pragma once

#include <string>

namespace drovik::station {

// "10:42" local time when it was today, "2026-12-18 10:42" before; the text
// itself when it is no record time.
std::string RecordTimeOfDay(const std::string& isoTime);

}  // namespace drovik::station
