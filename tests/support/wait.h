// wait.h - waiting in tests without a window system: poll a condition until it
// holds or a limit passes, or let other threads run for a while.
//
// Any thread; nothing fails: WaitUntil returns false when the limit ran out.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace drovik::test {

inline bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void PauseFor(int nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

}  // namespace drovik::test
