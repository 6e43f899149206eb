// stop_source.h - how a stop reaches a station run: the signal thread, a
// window's Stop button or a test calls Request with a signal's number (the
// exit code carries it); the run sees Signal() and is woken through its wake
// event.
//
// Thread rules: Request from any thread, once or more (the first signal
// counts); Attach and Signal from the run's thread. Nothing fails.
#pragma once

#include <atomic>

#include "win32/win32.h"

namespace drovik::station {

class StopSource {
public:
    void Request(int nSignal) {
        int expected = 0;
        m_nSignal.compare_exchange_strong(expected, nSignal);
        if (HANDLE hWake = m_hWake.load()) SetEvent(hWake);
    }
    int Signal() const { return m_nSignal.load(); }
    // The event a request sets (the run's wake event); null to detach.
    void Attach(HANDLE hWake) {
        m_hWake = hWake;
        if (hWake != nullptr && Signal() != 0) SetEvent(hWake);
    }

private:
    std::atomic<int> m_nSignal{0};
    std::atomic<HANDLE> m_hWake{nullptr};
};

}  // namespace drovik::station
