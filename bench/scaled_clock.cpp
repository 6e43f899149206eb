#include "scaled_clock.h"

namespace drovik::bench {
namespace {
constexpr DWORD kShortenFrom = 100;  // the protocol's pauses; the polling pause is 10 ms
}

void ShortPausesClock::Sleep(DWORD ms) {
    using std::chrono::microseconds;
    if (ms == INFINITE) return drovik::win32::PauseInterruptibly(microseconds::max());
    const long long us = ms >= kShortenFrom ? ms : ms * 1000LL;  // ms/1000 in ms = ms microseconds
    drovik::win32::PauseInterruptibly(microseconds(us));
}

}  // namespace drovik::bench
