// text_format.h - the few ways every front end writes a number, a duration
// and a time of day, so that the command line, the logs and the window say
// them alike.
//
// Thread rules: any thread, but LocalTimeOfDay uses the C library's one
// buffer of local time: a front end calls it from one thread. Nothing fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace drovik::station {

// A count with its thousands grouped, the one way the texts write numbers:
// "3,923,968".
std::string GroupedNumber(std::uint64_t value);

// "1 block", "2 blocks": a count and its noun, singular for one.
std::string CountWithNoun(std::uint64_t count, const std::string& singular, const std::string& plural);

// "1 h 02 min 05 s", "19 min 04 s", "4.2 s".
std::string FormatDuration(double seconds);
// "0:19:04", for clocks that tick (below 0: "0:00:00").
std::string HoursMinutesSeconds(double seconds);

// How much of a time of day is shown: the command line's lines stamp their
// events to the second, the window's tiles to the minute.
enum class TimeOfDay {
    HoursMinutesSeconds,  // "07:12:04"
    HoursMinutes,         // "07:12"
};
// The local time of day of time, as format says.
std::string LocalTimeOfDay(std::chrono::system_clock::time_point time, TimeOfDay format);

}  // namespace drovik::station
