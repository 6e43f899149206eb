// holding_clock.cpp - see holding_clock.h.
#include "tests/program_harness/holding_clock.h"

#include <algorithm>
#include <chrono>

namespace drovik::harness {

void HoldingClock::Sleep(DWORD ms) {
    using std::chrono::microseconds;
    if (ms >= 1000) long_pauses_.fetch_add(1);
    DWORD armed = hold_ms_.load();
    if (armed != 0 && armed == ms && hold_ms_.compare_exchange_strong(armed, 0)) {
        // Cleared however the pause ends: released, or unwound by a forced end.
        struct Holding {
            std::atomic<bool>& held;
            ~Holding() { held = false; }
        } holding{held_};
        held_ = true;
        // In slices, so Release is noticed; each slice is a blocking call of
        // the layer, where a forced end of the worker takes effect.
        while (!released_.load()) drovik::win32::PauseInterruptibly(microseconds(2000));
        return;
    }
    const auto scaled = microseconds(static_cast<long long>(ms));  // ms * 1000 us / 1000
    drovik::win32::PauseInterruptibly(std::max(scaled, microseconds(ms == 0 ? 0 : 1000)));
}

void HoldingClock::HoldNextPause(DWORD ms) {
    released_ = false;
    hold_ms_ = ms;
}

void HoldingClock::Release() {
    released_ = true;
    hold_ms_ = 0;
}

}  // namespace drovik::harness
