// scoped_time_zone.h - the process's local time zone set for the life of a
// scope (TZ, then tzset, so that localtime_r sees it at once), and the old
// one given back afterwards. A POSIX rule ("CET-1CEST,M3.5.0,M10.5.0/3")
// needs no zone files on the machine.
//
// Test thread only, while no other thread reads local time.
#pragma once

#include <ctime>
#include <optional>

#include "tests/support/pty_pair.h"

namespace drovik::test {

// Central Europe: UTC+1, summer time UTC+2 from the last Sunday of March
// 02:00 to the last Sunday of October 03:00.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : env_(std::in_place, "TZ", zone) { tzset(); }
    ~ScopedTimeZone() {
        env_.reset();
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnv> env_;
};

}  // namespace drovik::test
