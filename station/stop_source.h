// stop_source.h - how a stop reaches a station run: the signal thread, a
// window's Stop button or a test calls Request with a signal's number (the
// exit code carries it); the run sees Signal() and is woken through its wake
// event. A stop grants transfers their time to end (kWorkerEndLimitMs);
// Hurry, a second and deliberate interrupt, asks the run to end them by
// force at once, so that what is known is written without waiting.
//
// The run marks the moment it has told the user that another interrupt
// quits (QuitOffered), so that an interrupt sent twice in one go (timeout -s
// INT signals the child, then its group) counts as one.
//
// Thread rules: Request, Hurry and the readers from any thread, once or more
// (the first signal counts); Attach and OfferQuit from the run's thread.
// Nothing fails.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/win32/win32.h"

namespace drovik::station {

class StopSource {
public:
    void Request(int nSignal) {
        int expected = 0;
        m_nSignal.compare_exchange_strong(expected, nSignal);
        Wake();
    }
    int Signal() const { return m_nSignal.load(); }

    void Hurry() {
        m_bHurry = true;
        Wake();
    }
    bool Hurried() const { return m_bHurry.load(); }

    // The run has told the user that another interrupt quits at once.
    void OfferQuit() {
        m_nQuitOfferedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    }
    // Since when (steady clock), or nullopt when not yet.
    std::optional<std::chrono::steady_clock::time_point> QuitOffered() const {
        const std::int64_t nMs = m_nQuitOfferedMs.load();
        if (nMs == 0) return std::nullopt;
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nMs));
    }

    // The event a request sets (the run's wake event); null to detach.
    void Attach(HANDLE hWake) {
        m_hWake = hWake;
        if (hWake != nullptr && Signal() != 0) SetEvent(hWake);
    }

private:
    void Wake() {
        if (HANDLE hWake = m_hWake.load()) SetEvent(hWake);
    }

    std::atomic<int> m_nSignal{0};
    std::atomic<bool> m_bHurry{false};
    std::atomic<std::int64_t> m_nQuitOfferedMs{0};
    std::atomic<HANDLE> m_hWake{nullptr};
};

}  // namespace drovik::station
