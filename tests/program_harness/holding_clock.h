// holding_clock.h - the sleep clock of the survival tests: pauses cost a
// thousandth of their time (a 5000 ms pause after PROG costs 5 ms, the 10 ms
// poll 1 ms), and a test may hold the download inside one chosen pause, so
// that a Cancel lands there for certain.
//
// HoldNextPause(ms) arms the clock: the next pause of exactly ms is held
// until Release() (or until the thread is ended by force, which wakes it as
// any blocking call of the win32 layer). InHeldPause() tells the test that the
// worker sits in it now.
//
// Thread rules: Sleep runs on the sleeping thread (the worker); the other
// members may be called from any thread. Nothing here fails.
#pragma once

#include "platform/win32/win32_testing.h"

#include <atomic>

namespace drovik::harness {

class HoldingClock : public drovik::win32::SleepClock {
public:
    void Sleep(DWORD ms) override;

    void HoldNextPause(DWORD ms);
    bool InHeldPause() const { return held_.load(); }
    void Release();

    // Every pause of at least 1000 ms asked for so far (the fixed pauses of
    // the sequence, not the polling).
    int LongPauses() const { return long_pauses_.load(); }

private:
    std::atomic<DWORD> hold_ms_{0};  // 0: nothing armed
    std::atomic<bool> held_{false};
    std::atomic<bool> released_{false};
    std::atomic<int> long_pauses_{0};
};

}  // namespace drovik::harness
