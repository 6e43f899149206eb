// scaled_clock.h - a clock behind Sleep that shortens the protocol's fixed
// pauses (200 ms, 100 ms, 5 s) to a thousandth and keeps short pauses (the
// 10 ms polling pause) real, so an unpaced download of many blocks is not
// dominated by its pauses. It records nothing, so memory stays flat however
// long the run.
//
// Thread rules: installed with drovik::win32::ScopedSleepClock before the
// worker starts; Sleep is called on any thread. Never fails.
#pragma once

#include "win32/win32_testing.h"

namespace drovik::bench {

class ShortPausesClock : public drovik::win32::SleepClock {
public:
    void Sleep(DWORD ms) override;
};

}  // namespace drovik::bench
