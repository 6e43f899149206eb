// port_unit.cpp - see port_unit.h.
#include "port_unit.h"

#include "ProtocolLimits.h"

namespace drovik::cli {

namespace {
// The two abort flags end reads and writes still pending and the two clear flags empty the
// driver's queues, so one purge with this mask covers both directions. Run uses it before
// detection and Release before closing.
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
}  // namespace

// The unit keeps a reference to the event queue, so the queue must outlive the unit and its
// thread. The engine reads the image through m_pFile, which points at this object's own m_Image.
CPortUnit::CPortUnit(int nUnit, PortSpec spec, const std::vector<std::uint8_t>& image, DWORD dwWaitMs,
                     EventQueue& events, bool bKeepTraces)
    : m_nUnit(nUnit),
      m_Spec(std::move(spec)),
      m_Image(image.data(), static_cast<UINT>(image.size())),
      m_Events(events),
      m_bKeepTraces(bKeepTraces) {
    m_dwModuleWaitMs = dwWaitMs;
    m_pFile = &m_Image;
}

CPortUnit::~CPortUnit() = default;

// Both times are set before the thread exists, because Run writes m_Ended from that thread. If no
// thread is made, Seconds gives 0, Ended is true and EndByForce does nothing.
bool CPortUnit::Start() {
    m_Started = std::chrono::steady_clock::now();
    m_Ended = m_Started;
    m_hThread = CreateThread(nullptr, 0, &CPortUnit::ThreadProc, this, 0, nullptr);
    if (m_hThread != nullptr) return true;
    m_Failure.cause = FailureCause::PortOpenFailed;
    m_Failure.dwError = GetLastError();
    return false;
}

DWORD CPortUnit::ThreadProc(LPVOID lpParameter) {
    static_cast<CPortUnit*>(lpParameter)->Run();
    return 0;
}

void CPortUnit::Run() {
    if (m_Serial.OpenDevice(m_Spec.device.c_str()) != 1) {
        m_Failure.cause = FailureCause::PortOpenFailed;
        // ParsePortSpec leaves the path empty for a COMn that stands for no device. That case gets
        // a fixed error code instead of the thread's last error.
        m_Failure.dwError = m_Spec.device.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
        CDownloadStep step;
        step.kind = DownloadStepKind::Failed;
        step.failure = m_Failure;
        OnStep(step);
    } else {
        // Input that arrived before this point is dropped, so DetectModule does not read leftovers
        // as the module's answer.
        PurgeComm(m_Serial.m_hComm, kPurgeAll);
        m_nStartBlock = kStartBlock;
        if (DetectModule() == 1) m_nResult = RunDownload();
    }
    m_Ended = std::chrono::steady_clock::now();
    // The last thing the thread does: the main thread reads the outcome once
    // it sees the thread has ended.
    m_Events.Push(UnitEvent{WallClock::now(), m_nUnit, UnitEventKind::Ended, {}, {}});
}

// The zero timeout makes this a poll that returns at once. A null handle, before Start or after
// Release, counts as ended.
bool CPortUnit::Ended() const { return m_hThread == nullptr || WaitForSingleObject(m_hThread, 0) == WAIT_OBJECT_0; }

void CPortUnit::EndByForce() {
    // A thread that returned by itself keeps the end time Run stored.
    if (m_hThread == nullptr || Ended()) return;
    TerminateThread(m_hThread, 0);
    m_Ended = std::chrono::steady_clock::now();
}

void CPortUnit::Release() {
    if (m_Serial.m_hComm != INVALID_HANDLE_VALUE) {
        // Discarding unsent output first leaves FlushFileBuffers nothing to wait for; a stalled
        // line could otherwise hold up the close.
        PurgeComm(m_Serial.m_hComm, kPurgeAll);
        FlushFileBuffers(m_Serial.m_hComm);
        CloseHandle(m_Serial.m_hComm);
        m_Serial.m_hComm = INVALID_HANDLE_VALUE;
    }
    if (m_hThread != nullptr) CloseHandle(m_hThread);
    m_hThread = nullptr;
}

double CPortUnit::Seconds() const { return std::chrono::duration<double>(m_Ended - m_Started).count(); }

void CPortUnit::OnTrace(const char* pszLine) {
    if (m_bKeepTraces) m_Events.Push(UnitEvent{WallClock::now(), m_nUnit, UnitEventKind::Trace, {}, pszLine});
}

void CPortUnit::OnStep(const CDownloadStep& step) {
    // The counters change before the event is pushed.
    if (step.kind == DownloadStepKind::Resend) ++m_nResends;
    if (step.kind == DownloadStepKind::ModuleDetected) m_bTransferBegan = true;
    m_Events.Push(UnitEvent{WallClock::now(), m_nUnit, UnitEventKind::Step, step, {}});
}

}  // namespace drovik::cli
