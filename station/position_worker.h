// position_worker.h - one position of a station: a download engine on its
// own thread of the Win32 layer that runs one unit after another, reporting
// through the event queue.
//
// The port's thread opens the port by device path and runs units: a unit
// waits for a module's reset (at most the --wait limit, if any) and runs the
// download. Each unit readies the engine through ResetForNextUnit; the worker
// sets no member of the engine but opening and releasing its port, which is
// the front end's. Without --loop the port runs one unit. With --loop, after each
// unit it takes the next module only once the line has been quiet for
// kQuietLineMs, so a module that is still connected and announces itself
// again after its EOT is never flashed twice; the next reset after the quiet
// starts the next unit. Its announcement during that wait is reported once
// (ModuleLeft), so the operator is told to remove it. A port lost in station mode (hung up, unplugged, or
// missing at the start) is reported (PortLost), tried again until it opens
// (PortBack), and the position goes on; the unit it cut short, if a module
// had answered, ended as failed. Every unit's outcome travels in its Ended event, so
// the main thread never reads the engine while the thread runs.
//
// The main thread asks the port to quit (Quit), waits for its thread, ends it
// by force when it does not end in time, and then releases the port, as the
// download window does after a Cancel. Drain asks for less: the unit in
// progress finishes, but no further module is taken.
//
// A front end may hold a position after each failed unit (HoldAfterFailure):
// the position then takes no further module, not even its failed module
// restarting by itself, until the front end says the failure was dealt with
// (Acknowledge); then the 2 s quiet rule applies as after any unit.
//
// A port that cannot be opened and was named COMn says which device COMn
// stands for here, or that it stands for none.
//
// Thread rules: Start on the main thread or on one thread of the main
// thread's that starts this worker alone; EndByForce and Release on the main thread; Quit and
// Drain and Acknowledge from any thread; HoldAfterFailure before Start. Failures: Start returns false when no thread could
// be made.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/DownloadEngine.h"
#include "protocol/DownloadShape.h"
#include "station/port_argument.h"
#include "station/scan_binding.h"
#include "station/unit_event.h"
#include "station/unit_outcome.h"

namespace drovik::station {

// How long the line must be quiet before a port in --loop takes its next module.
constexpr DWORD kQuietLineMs = 2000;

class PositionWorker : public CDownloadEngine {
public:
    PositionWorker(int nPosition, PortArgument port, const std::vector<std::uint8_t>& image, DWORD dwWaitMs,
                   bool bLoop, EventQueue& events, bool bKeepTraces);
    ~PositionWorker() override;

    // Its units are numbered on from this one (the position's last in the
    // records); before Start.
    void NumberAfter(int nUnit) { m_nUnitsBefore = nUnit; }
    bool Start();
    HANDLE Thread() const { return m_hThread; }
    // Asks the port to end: the running unit stops as the engine's stop does,
    // and no further unit begins.
    void Quit();
    // Asks the port to take no further module: a wait for one ends at once,
    // a module that has answered is flashed to its end.
    void Drain();
    // After each failed or incomplete unit, take no further module until
    // Acknowledge.
    void HoldAfterFailure(bool bHold) { m_bHoldAfterFailure = bHold; }
    // The failure held was dealt with: the position may take its next module
    // (after the quiet). Nothing happens while nothing is held.
    void Acknowledge() { m_bHeld = false; }
    // Ends the thread by force (it stops at its next call of the Win32 layer).
    void EndByForce();
    // Purges, flushes and closes the port, and closes the thread's handle.
    void Release();

    const PortArgument& Port() const { return m_Port; }

    // Unit ids (scanned): the policy, set before Start. A unit takes the id
    // given last before its module answered. Required: a unit waits for its
    // id before it takes its module's announcement (told once, ScanAwaited,
    // when the module answers first). An id given after a unit, while the
    // line is waited on to fall quiet, says a new module is seated: the
    // position takes it at once.
    void TakeUnitIds(UnitIdPolicy policy);
    // Any thread. Giving an id ends a wait for it (PendUnitId) and a hold
    // (HoldRefused).
    void GiveUnitId(UnitIdentity identity);
    // A scan is bound here and its module's history is being looked up: the
    // position takes no module until GiveUnitId (the id) or HoldRefused (the
    // module refused); the rows go on meanwhile. It also says, as an id
    // does, that a new module is seated. Any thread.
    void PendUnitId();
    // The scanned module was refused (it already holds the image). With
    // optional ids the position holds it: it takes no module, not even that
    // one without an id on its next reset, until a new scan comes or the
    // module is taken out (it has been heard and the line has then been
    // quiet for kQuietLineMs). With required ids it waits for a scan anyway.
    // Any thread.
    void HoldRefused();
    // No module is being flashed here and no id waits for the next one (an
    // id pending still waits: a later scan takes its place).
    bool WaitsForUnitId() const;
    // A module is being flashed here (it answered and its unit goes on).
    bool Flashing() const { return m_bFlashing.load(); }
    // A locked position takes no module: the unit in progress ends as it
    // would, and the next one begins only once it is unlocked. Any thread.
    void SetLocked(bool bLocked) { m_bLocked = bLocked; }

private:
    static DWORD ThreadProc(LPVOID lpParameter);
    void Run();
    // Opens the position's device; false and why when it cannot be opened.
    bool OpenPort(std::string& reason);
    // Waits until the device opens again (a poll of kPortPollMs); false when
    // the port is asked to quit first.
    bool WaitForPort();
    void RunUnit();
    void BeginUnit();
    // Reports the running unit's outcome in an Ended event: cause None for a
    // unit that completed, else failure's, which says where and why.
    void EndUnit(FailureCause cause, const CTransferFailure& failure);
    // Waits until the line has been quiet for kQuietLineMs (and a failure
    // held has been acknowledged), discarding what comes meanwhile. False
    // when the port quits or fails first.
    bool WaitForQuietLine();
    // An event of this port, stamped now.
    UnitEvent NewEvent(UnitEventKind kind) const;
    void Push(UnitEventKind kind);
    // Unit ids: waits until this unit may take its module (required: its id
    // given; optional: no id pending and no refused module held, and in
    // station mode the module heard or an id given); false when the port
    // quits or fails first (m_Failure says which).
    bool WaitForUnitId();
    // A refused module held: drops what it says (told once), and ends the
    // hold once the line has been quiet for kQuietLineMs after it was heard.
    // False when the port failed.
    bool HoldWhileRefused(bool& bTold, std::optional<DWORD>& heardAt);
    bool HasUnitId() const;

    // The status line is the window's; the steps and the progress carry all a
    // command line shows. Trace lines travel only when kept (--trace).
    void SetStatusText(CString) override {}
    void SetProgressPos(UINT nPercent) override;
    void OnTrace(const char* pszLine) override;
    void OnStep(const CDownloadStep& step) override;

    const int m_nPosition;
    const PortArgument m_Port;
    CMemFile m_Image;
    const DownloadShape m_Shape;  // of the image
    const bool m_bLoop;
    EventQueue& m_Events;
    const bool m_bKeepTraces;
    const DWORD m_dwWaitMs;  // --wait
    HANDLE m_hQuit;          // manual-reset: set by Quit and Drain
    std::atomic<bool> m_bQuit{false};
    // The running unit's module has answered (written by the port's thread,
    // read by Drain).
    std::atomic<bool> m_bDetected{false};
    bool m_bHoldAfterFailure = false;
    // A failed unit waits for its acknowledgement (set by the port's thread,
    // cleared by Acknowledge).
    std::atomic<bool> m_bHeld{false};
    HANDLE m_hThread = nullptr;
    // The running unit, on the port's thread only.
    UnitOutcome m_Unit;
    int m_nUnitsEnded = 0;  // units that counted
    int m_nUnitsBefore = 0;  // the position's units in earlier runs
    std::chrono::steady_clock::time_point m_UnitStarted;
    // The running unit's progress: image frames confirmed, those not yet
    // told, and the engine's percent and the work's share last told.
    int m_nFramesAccepted = 0;
    int m_nFramesUntold = 0;
    int m_nToldPercent = 0;
    int m_nToldWork = 0;
    // Unit ids: the policy, and the id for the next unit (any thread, under
    // the lock; m_hUnitId wakes a wait for it).
    UnitIdPolicy m_UnitIds = UnitIdPolicy::Off;
    mutable std::mutex m_UnitIdLock;
    std::optional<UnitIdentity> m_NextUnitId;
    HANDLE m_hUnitId = nullptr;  // with unit ids only (TakeUnitIds)
    std::atomic<bool> m_bFlashing{false};
    std::atomic<bool> m_bLocked{false};
    std::atomic<bool> m_bIdPending{false};
    std::atomic<bool> m_bRefusedHeld{false};
};

}  // namespace drovik::station
