// position_worker.cpp - see position_worker.h.
#include "station/position_worker.h"

#include <utility>

#include "protocol/LineRecognizer.h"
#include "protocol/ProtocolLimits.h"
#include "station/position_state.h"

namespace drovik::station {

namespace {
// The quiet wait looks at the quit flag this often.
constexpr DWORD kQuitPollMs = 100;
// A lost port is tried this often until it opens again.
constexpr DWORD kPortPollMs = 250;
}  // namespace

PositionWorker::PositionWorker(int nPosition, PortArgument port, const std::vector<std::uint8_t>& image,
                               DWORD dwWaitMs, bool bLoop, EventQueue& events, bool bKeepTraces)
    : m_nPosition(nPosition),
      m_Port(std::move(port)),
      m_Image(image.data(), static_cast<UINT>(image.size())),
      m_Shape(ShapeOfDownload(static_cast<std::int64_t>(image.size()))),
      m_bLoop(bLoop),
      m_Events(events),
      m_bKeepTraces(bKeepTraces),
      m_dwWaitMs(dwWaitMs),
      m_hQuit(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

PositionWorker::~PositionWorker() {
    CloseHandle(m_hQuit);
    if (m_hUnitId != nullptr) CloseHandle(m_hUnitId);
}

// The wait for an id has its event only where ids are taken: a station of a
// thousand positions without them makes a thousand descriptors fewer.
void PositionWorker::TakeUnitIds(UnitIdPolicy policy) {
    m_UnitIds = policy;
    if (policy != UnitIdPolicy::Off && m_hUnitId == nullptr) m_hUnitId = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

bool PositionWorker::Start() {
    m_hThread = CreateThread(nullptr, 0, &PositionWorker::ThreadProc, this, 0, nullptr);
    return m_hThread != nullptr;
}

DWORD PositionWorker::ThreadProc(LPVOID lpParameter) {
    static_cast<PositionWorker*>(lpParameter)->Run();
    return 0;
}

UnitEvent PositionWorker::NewEvent(UnitEventKind kind) const {
    UnitEvent event;
    event.time = WallClock::now();
    event.nPosition = m_nPosition;
    event.kind = kind;
    return event;
}

void PositionWorker::Push(UnitEventKind kind) { m_Events.Push(NewEvent(kind)); }

bool PositionWorker::OpenPort(std::string& reason) {
    if (m_Port.device.empty()) {
        reason = DescribeWin32Error(ERROR_FILE_NOT_FOUND);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (m_Serial.OpenDevice(m_Port.device.c_str()) != 1) {
        const DWORD dwError = GetLastError();
        reason = DescribeWin32Error(dwError);
        SetLastError(dwError);
        return false;
    }
    PurgeComm(m_Serial.m_hComm, CSerialPort::kPurgeAll);
    return true;
}

bool PositionWorker::WaitForPort() {
    for (;;) {
        std::string reason;
        if (OpenPort(reason)) return true;
        // A poll, not inotify: the link's own folder (/dev/serial/by-path)
        // disappears with the last adapter, and a watch on it with it.
        if (WaitForSingleObject(m_hQuit, kPortPollMs) == WAIT_OBJECT_0) return false;
    }
}

void PositionWorker::Run() {
    std::string lostReason;
    bool bOpen = OpenPort(lostReason);
    DWORD dwLostError = bOpen ? 0 : GetLastError();
    if (!bOpen && !m_bLoop) {
        // One unit that could not begin; the port takes no module.
        CTransferFailure failure;
        failure.cause = FailureCause::PortOpenFailed;
        failure.dwError = GetLastError();
        BeginUnit();
        CDownloadStep step;
        step.kind = DownloadStepKind::Failed;
        step.failure = failure;
        OnStep(step);
        EndUnit(FailureCause::PortOpenFailed, failure);
    }
    // In station mode a lost port (hung up, unplugged, missing at the start)
    // is waited for until it opens again; then the position goes on.
    auto lose = [&](DWORD dwError) {
        lostReason = DescribeWin32Error(dwError);
        dwLostError = dwError;
        m_Serial.Release();
        bOpen = false;
    };
    while (m_bLoop || bOpen) {
        if (!bOpen) {
            UnitEvent lost = NewEvent(UnitEventKind::PortLost);
            lost.reason = lostReason;
            lost.dwError = dwLostError;
            m_Events.Push(std::move(lost));
            if (!WaitForPort()) break;
            Push(UnitEventKind::PortBack);
            bOpen = true;
            // A module left in the fixture that announces itself on the
            // replugged line may be one this position flashed: the next
            // module is taken only after the quiet, as after any unit.
            if (m_nUnitsEnded > 0 && !WaitForQuietLine()) {
                if (m_bQuit) break;
                lose(GetLastError());
                continue;
            }
            if (m_bQuit) break;
        }
        // Locked: what a module says meanwhile is dropped as it comes, so a
        // module seated once the position is released is heard whole.
        while (m_bLocked && !m_bQuit) {
            if (WaitCommInput(m_Serial.m_hComm, kQuitPollMs)) {
                if (m_bLocked) PurgeComm(m_Serial.m_hComm, PURGE_RXCLEAR);
            } else if (GetLastError() != ERROR_TIMEOUT) {
                WaitForSingleObject(m_hQuit, kQuitPollMs);  // a lost port: its unit will say so
            }
        }
        if (m_bQuit) break;
        RunUnit();
        if (!m_bLoop || m_bQuit) break;
        if (m_Failure.cause == FailureCause::PortLost || m_Failure.cause == FailureCause::PortOpenFailed) {
            lose(m_Failure.dwError);
            continue;
        }
        if (!WaitForQuietLine()) {
            if (m_bQuit) break;
            lose(GetLastError());
            continue;
        }
        if (m_bQuit) break;
    }
    // The last thing the thread does: the main thread waits for it and then
    // releases the port.
    Push(UnitEventKind::PortDone);
}

void PositionWorker::BeginUnit() {
    // A wait that ended before any module answered was no unit in station
    // mode: the next one takes its number.
    const int nUnit = m_nUnitsBefore + m_nUnitsEnded + 1;
    m_Unit = UnitOutcome();
    m_Unit.label = m_Port.label;
    m_Unit.device = m_Port.device;
    m_Unit.unit = nUnit;
    m_Unit.started = WallClock::now();
    m_UnitStarted = std::chrono::steady_clock::now();
    m_bDetected = false;
    m_nFramesAccepted = m_nFramesUntold = 0;
    m_nToldPercent = m_nToldWork = 0;
    UnitEvent began = NewEvent(UnitEventKind::Began);
    began.outcome.unit = nUnit;
    m_Events.Push(std::move(began));
}

void PositionWorker::EndUnit(FailureCause cause, const CTransferFailure& failure) {
    UnitEvent ended = NewEvent(UnitEventKind::Ended);
    const UnitResult result = ResultOf(cause, m_bDetected);
    UnitOutcome& outcome = ended.outcome;
    outcome = EndedOutcome(result, failure);
    outcome.label = m_Unit.label;
    outcome.device = m_Unit.device;
    outcome.unit = m_Unit.unit;
    outcome.started = m_Unit.started;
    outcome.detected = m_Unit.detected;
    outcome.ended = ended.time;
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_UnitStarted).count();
    outcome.resends = m_Unit.resends;
    outcome.identity = m_Unit.identity;
    if (!m_NotBegunReason.empty()) outcome.reason = std::exchange(m_NotBegunReason, std::string());
    m_bFlashing = false;
    if (outcome.result == UnitResult::PortError && !m_Port.given.empty() && m_Port.given.front() != '/') {
        outcome.reason += m_Port.device.empty()
                              ? " " + m_Port.given + " stands for no serial device on this machine."
                              : " " + m_Port.given + " is " + m_Port.device + " here.";
    }
    outcome.stationFault = cause == FailureCause::PortOpenFailed && (failure.dwError == ERROR_TOO_MANY_OPEN_FILES ||
                                                                     failure.dwError == ERROR_NOT_ENOUGH_MEMORY);
    if (outcome.stationFault)
        outcome.reason = std::string("its port could not be opened (") + DescribeWin32Error(failure.dwError) + ")";
    if (IsUnit(outcome, m_bLoop) && !outcome.stationFault) ++m_nUnitsEnded;
    // Held before the front end hears of the failure, so its acknowledgement
    // never comes before the hold.
    if (m_bHoldAfterFailure && (result == UnitResult::Failed || result == UnitResult::Incomplete)) m_bHeld = true;
    m_Events.Push(std::move(ended));
}

void PositionWorker::RunUnit() {
    BeginUnit();
    // A stop (Ctrl-C, a window's Stop) ends a transfer at the next frame
    // boundary, without EOT, instead of sending frames until the forced end.
    ResetForNextUnit(&m_Image, m_dwWaitMs);
    // The reset forgets a stop asked for before it (RunDownload leaves the
    // flag set at its end); a quit that came meanwhile still ends this unit.
    if (m_bQuit) RequestStop();
    if (m_UnitIds != UnitIdPolicy::Off && !WaitForUnitId()) {
        EndUnit(m_Failure.cause, m_Failure);
        return;
    }
    // In station mode a position waits for its next module as long as it
    // takes; --wait then limits only the wait for the first stage of a
    // module that answered.
    const bool bDetected = DetectModuleWithin(m_bLoop ? INFINITE : m_dwWaitMs) == 1;
    std::string why;
    if (bDetected && m_MayBegin && !m_MayBegin(why)) {
        // Nothing was sent: the module holds what it held, and the unit is
        // one stopped before its transfer.
        m_bDetected = false;
        m_bQuit = true;
        m_NotBegunReason = "Not flashed: " + why + ".";
        CTransferFailure stopped;
        stopped.cause = FailureCause::Stopped;
        EndUnit(FailureCause::Stopped, stopped);
        return;
    }
    const int nResult = bDetected ? RunDownload() : 0;
    EndUnit(nResult == 1 ? FailureCause::None : m_Failure.cause, m_Failure);
}

bool PositionWorker::WaitForQuietLine() {
    DWORD dwQuietSince = GetTickCount();
    // The operator is told once per wait that the module is still there.
    CLineRecognizer announcement(kResetWord);
    bool bTold = false;
    for (;;) {
        if (m_bQuit) return false;
        if (HasUnitId() || m_bIdPending) {
            // A scan after the unit: a new module is seated. What the old one
            // said is no announcement of the new one.
            PurgeComm(m_Serial.m_hComm, PURGE_RXCLEAR);
            return true;
        }
        const DWORD dwQuiet = GetTickCount() - dwQuietSince;
        if (dwQuiet >= kQuietLineMs && !m_bHeld) return true;
        const DWORD dwLeft = dwQuiet >= kQuietLineMs ? kQuitPollMs : kQuietLineMs - dwQuiet;
        if (WaitCommInput(m_Serial.m_hComm, dwLeft < kQuitPollMs ? dwLeft : kQuitPollMs)) {
            // The module still talks (announces itself again after its EOT):
            // it is the same module; forget what it said and start again.
            // What is waiting now, at most a short burst: the quit flag is
            // looked at between bursts of a line that never falls silent.
            char c = m_Serial.ReadByte();
            for (int n = 0; c != 0 && n < 256; ++n, c = m_Serial.ReadByte()) {
                if (announcement.Feed(c) && !bTold) {
                    bTold = true;
                    Push(UnitEventKind::ModuleLeft);
                }
            }
            PurgeComm(m_Serial.m_hComm, PURGE_RXCLEAR);
            dwQuietSince = GetTickCount();
        } else if (GetLastError() != ERROR_TIMEOUT) {
            return false;  // the port failed: it takes no further module
        }
    }
}

void PositionWorker::GiveUnitId(UnitIdentity identity) {
    {
        std::lock_guard<std::mutex> lock(m_UnitIdLock);
        m_NextUnitId = std::move(identity);
    }
    m_bRefusedHeld = false;
    m_bIdPending = false;
    SetEvent(m_hUnitId);
}

void PositionWorker::PendUnitId() {
    {
        // The id given before belongs to a module that is no longer the next.
        std::lock_guard<std::mutex> lock(m_UnitIdLock);
        m_NextUnitId.reset();
    }
    m_bRefusedHeld = false;
    m_bIdPending = true;
    SetEvent(m_hUnitId);
}

void PositionWorker::HoldRefused() {
    m_bRefusedHeld = m_UnitIds == UnitIdPolicy::Optional;
    m_bIdPending = false;
    SetEvent(m_hUnitId);
}

bool PositionWorker::HasUnitId() const {
    std::lock_guard<std::mutex> lock(m_UnitIdLock);
    return m_NextUnitId.has_value();
}

bool PositionWorker::WaitsForUnitId() const {
    return !m_bFlashing.load() && !m_bQuit.load() && !m_bLocked.load() && !HasUnitId();
}

bool PositionWorker::HoldWhileRefused(bool& bTold, std::optional<DWORD>& heardAt) {
    if (WaitCommInput(m_Serial.m_hComm, kQuitPollMs)) {
        PurgeComm(m_Serial.m_hComm, PURGE_RXCLEAR);
        heardAt = GetTickCount();
        if (!bTold) Push(UnitEventKind::ModuleLeft);
        bTold = true;
    } else if (GetLastError() != ERROR_TIMEOUT) {
        return false;
    }
    // Heard, then quiet: the module was taken out.
    if (heardAt && GetTickCount() - *heardAt >= kQuietLineMs) m_bRefusedHeld = false;
    return true;
}

bool PositionWorker::WaitForUnitId() {
    bool bTold = false;
    bool bToldHeld = false;
    std::optional<DWORD> heardAt;
    // The port is open: the position waits, for a scan or its module.
    Push(UnitEventKind::WaitingForUnit);
    for (;;) {
        if (m_bQuit) {
            m_Failure.cause = FailureCause::Stopped;
            return false;
        }
        if (m_bRefusedHeld) {
            if (HoldWhileRefused(bToldHeld, heardAt)) continue;
            m_Failure.cause = FailureCause::PortLost;
            m_Failure.dwError = GetLastError();
            return false;
        }
        bToldHeld = false;
        heardAt.reset();
        const bool bPending = m_bIdPending.load();
        if (!bPending && HasUnitId()) return true;
        if (!bPending && m_UnitIds == UnitIdPolicy::Optional) {
            // Without --loop the engine's wait keeps its own limit.
            if (!m_bLoop) return true;
            // The module's first word, or a scan, ends the wait; the word
            // stays queued for the engine.
            const DWORD dwWoken = WaitCommInputOrEvent(m_Serial.m_hComm, m_hUnitId, kQuitPollMs);
            if (dwWoken == WAIT_OBJECT_0) {
                if (!m_bIdPending && !m_bRefusedHeld) return true;
            } else if (dwWoken == WAIT_FAILED) {
                m_Failure.cause = FailureCause::PortLost;
                m_Failure.dwError = GetLastError();
                return false;
            }
            continue;
        }
        // The module's announcement stays queued for the engine to take once
        // the scan comes; only its arrival is looked at.
        DWORD dwErrors = 0;
        COMSTAT stat = {};
        if (!ClearCommError(m_Serial.m_hComm, &dwErrors, &stat)) {
            m_Failure.cause = FailureCause::PortLost;
            m_Failure.dwError = GetLastError();
            return false;
        }
        if (stat.cbInQue > 0 && !bTold && !bPending) {
            bTold = true;
            Push(UnitEventKind::ScanAwaited);
        }
        WaitForSingleObject(m_hUnitId, kQuitPollMs);
    }
}

void PositionWorker::Quit() {
    m_bQuit = true;
    SetEvent(m_hQuit);
    RequestStop();
}

void PositionWorker::Drain() {
    m_bQuit = true;
    SetEvent(m_hQuit);
    // A module that answered is flashed to its end; only a wait is cut short.
    if (!m_bDetected) RequestStop();
}

void PositionWorker::EndByForce() {
    if (m_hThread == nullptr || WaitForSingleObject(m_hThread, 0) == WAIT_OBJECT_0) return;
    TerminateThread(m_hThread, 0);
}

void PositionWorker::Release() {
    m_Serial.Release();
    if (m_hThread != nullptr) CloseHandle(m_hThread);
    m_hThread = nullptr;
}

// Called once for each image frame the module confirmed. Only a change that
// shows is told (the engine's percent, the share of the work, or the block's
// last frame, after which its pause runs). It goes quietly: the run, which
// wakes at least every second while a block goes out, shows it then, rather
// than waking for every frame of every position. The block's last frame
// wakes it, since the pause that follows tells nothing for seconds.
void PositionWorker::SetProgressPos(UINT nPercent) {
    ++m_nFramesAccepted;
    ++m_nFramesUntold;
    const int nFrame = m_nFramesAccepted - 1;
    const bool bLastOfBlock = m_nFramesAccepted >= m_Shape.imageFrames ||
                              BlockOfImageFrame(m_Shape, m_nFramesAccepted) != BlockOfImageFrame(m_Shape, nFrame);
    const int nWork = PercentOfWorkDone(m_Shape, m_nFramesAccepted, BlockOfImageFrame(m_Shape, nFrame), 0);
    if (!bLastOfBlock && static_cast<int>(nPercent) == m_nToldPercent && nWork == m_nToldWork) return;
    m_nToldPercent = static_cast<int>(nPercent);
    m_nToldWork = nWork;
    UnitEvent event = NewEvent(UnitEventKind::Progress);
    event.nPercent = m_nToldPercent;
    event.nFrames = m_nFramesUntold;
    m_nFramesUntold = 0;
    if (bLastOfBlock) m_Events.Push(std::move(event));
    else m_Events.PushQuietly(std::move(event));
}

void PositionWorker::OnTrace(const char* pszLine) {
    if (!m_bKeepTraces) return;
    UnitEvent event = NewEvent(UnitEventKind::Trace);
    event.traceLine = pszLine;
    m_Events.Push(std::move(event));
}

void PositionWorker::OnStep(const CDownloadStep& step) {
    UnitEvent event = NewEvent(UnitEventKind::Step);
    if (step.kind == DownloadStepKind::Resend) ++m_Unit.resends;
    if (step.kind == DownloadStepKind::ModuleDetected) {
        m_Unit.detected = event.time;
        m_bDetected = true;
        std::lock_guard<std::mutex> lock(m_UnitIdLock);
        if (m_NextUnitId) m_Unit.identity = std::move(*m_NextUnitId);
        m_NextUnitId.reset();
        m_bFlashing = true;
        // The unit so far, for its trace in the records.
        event.outcome = m_Unit;
    }
    event.step = step;
    // A frame sent shows nowhere but in the port log, which takes it, with
    // its time, along with the next event that wakes the run (a resend, the
    // progress when it moves, the block's last frame, the unit's end) or a tick.
    if (step.kind == DownloadStepKind::FrameSent) {
        m_Events.PushQuietly(std::move(event));
        return;
    }
    m_Events.Push(std::move(event));
}

}  // namespace drovik::station
