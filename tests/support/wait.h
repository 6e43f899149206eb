// wait.h - waiting in tests without a window system: poll a condition until it
// holds or a limit passes, let other threads run for a while, or tell how long
// something took.
//
// Any thread; nothing fails: WaitUntil returns false when the limit ran out.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace drovik::test {

// The default limit only catches a hang: a step that takes well under a
// second alone can take many under a sanitizer on a loaded machine.
inline bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void PauseFor(int nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

// Milliseconds from start to now, with their fraction.
inline double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace drovik::test
