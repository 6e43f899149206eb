// port_unit.h - one port of a flash run: a download engine on its own thread
// of the Win32 layer, reporting through the event queue.
//
// The unit opens its port by device path, waits for the module's reset (at
// most the --wait limit, if any), and runs the download. The main thread
// asks it to stop (RequestStop), waits for its thread, ends it by force when
// it does not end in time, and then releases the port, as the download window
// does after a Cancel.
//
// Thread rules: Start, Release and the outcome run on the main thread; the
// outcome and the engine's members are read only after the thread has ended
// or been ended. RequestStop may be called from any thread.
// Failures: Start returns false when no thread could be made (the unit then
// counts as failed to start, with the Win32 error in m_Failure).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "DownloadEngine.h"
#include "port_spec.h"
#include "unit_event.h"

namespace drovik::cli {

class CPortUnit : public CDownloadEngine {
public:
    CPortUnit(int nUnit, PortSpec spec, const std::vector<std::uint8_t>& image, DWORD dwWaitMs, EventQueue& events,
              bool bKeepTraces);
    ~CPortUnit() override;

    bool Start();
    HANDLE Thread() const { return m_hThread; }
    // True once the thread has returned by itself.
    bool Ended() const;
    // Ends the thread by force (it stops at its next call of the Win32 layer).
    void EndByForce();
    // Purges, flushes and closes the port, and closes the thread's handle.
    void Release();

    const PortSpec& Spec() const { return m_Spec; }
    int Resends() const { return m_nResends; }
    // 1 when EOT went out; otherwise m_Failure says why.
    int Result() const { return m_nResult; }
    // True once the transfer began (the first stage started going out): an end
    // now leaves the module without a complete image.
    bool TransferBegan() const { return m_bTransferBegan; }
    double Seconds() const;

private:
    static DWORD ThreadProc(LPVOID lpParameter);
    void Run();

    // The status line and the bar are the window's; the steps carry all a
    // command line shows.
    void SetStatusText(CString) override {}
    void SetProgressPos(UINT) override {}
    void OnTrace(const char* pszLine) override;
    void OnStep(const CDownloadStep& step) override;

    const int m_nUnit;
    const PortSpec m_Spec;
    CMemFile m_Image;
    EventQueue& m_Events;
    const bool m_bKeepTraces;
    HANDLE m_hThread = nullptr;
    int m_nResult = 0;
    int m_nResends = 0;
    bool m_bTransferBegan = false;
    std::chrono::steady_clock::time_point m_Started;
    std::chrono::steady_clock::time_point m_Ended;
};

}  // namespace drovik::cli
