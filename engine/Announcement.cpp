// The module's announcement lines and the tool's answers to them.
#include "engine/DownloadEngine.h"
#include "protocol/LineRecognizer.h"

namespace {

// Each answer goes out as one write of exactly 9 bytes; its result is not
// looked at (a lost answer shows as a module that never goes on), except an
// adapter that did not send it (ERROR_COUNTER_TIMEOUT): false, with the last
// error set, since no wait for the module can end well then.
bool WriteAnswer(HANDLE hComm, const char (&szAnswer)[10]) {
    DWORD dwWritten = 0;
    return WriteFile(hComm, szAnswer, 9, &dwWritten, nullptr) || GetLastError() != ERROR_COUNTER_TIMEOUT;
}

}  // namespace

// Feeds received bytes to the recognizer until it recognises its line. Ends
// early, with the failure's cause set, when the run is stopped (Stopped), the
// wait for the module, counted from dwStart, has lasted dwLimitMs
// (causeWhenSilent), or the port fails (PortLost). An idle line costs no
// processor time: the thread sleeps until a byte, a stop request or the limit.
int CDownloadEngine::RunRecognizer(CLineRecognizer& recognizer, DWORD dwStart, DWORD dwLimitMs,
                                   FailureCause causeWhenSilent) {
    for (;;) {
        if (m_bStop.load() != 0) {
            m_Failure.cause = FailureCause::Stopped;
            return kStopped;
        }
        DWORD dwLimit = INFINITE;
        if (dwLimitMs != INFINITE) {
            const DWORD dwElapsed = GetTickCount() - dwStart;
            if (dwElapsed >= dwLimitMs) {
                m_Failure.cause = causeWhenSilent;
                return kStopped;
            }
            dwLimit = dwLimitMs - dwElapsed;
        }
        switch (WaitForModuleByte(dwLimit)) {
            case WAIT_OBJECT_0:
                break;  // a byte is waiting: ReadByte takes it without a pause
            case WAIT_OBJECT_0 + 1:
                // A stop request, or one left from an earlier run of this
                // engine: the flag says which.
                if (m_bStop.load() == 0) ResetEvent(m_hStopEvent);
                continue;
            case WAIT_TIMEOUT:
                continue;  // the limit, looked at above
            default:
                // Hung up or unplugged: a failed port would wake the wait for ever.
                m_Failure.cause = FailureCause::PortLost;
                m_Failure.dwError = GetLastError();
                return kStopped;
        }
        const char c = m_Serial.ReadByte();
        if (c == 0) continue;  // a NUL byte, or the byte went away: wait again
        DebugTrace("<%c>\n", c);
        TakeModuleByte(c);
        if (recognizer.Feed(c)) return 1;
    }
}

DWORD CDownloadEngine::WaitForModuleByte(DWORD dwLimitMs) {
    if (m_hStopEvent != nullptr) return WaitCommInputOrEvent(m_Serial.m_hComm, m_hStopEvent, dwLimitMs);
    // No event could be made: look at the stop flag every 10 ms instead.
    constexpr DWORD kStopPollMs = 10;
    if (WaitCommInput(m_Serial.m_hComm, dwLimitMs < kStopPollMs ? dwLimitMs : kStopPollMs))
        return WAIT_OBJECT_0;
    return GetLastError() == ERROR_TIMEOUT ? WAIT_TIMEOUT : WAIT_FAILED;
}

int CDownloadEngine::DetectModule() { return DetectModuleWithin(m_dwModuleWaitMs); }

int CDownloadEngine::DetectModuleWithin(DWORD dwWaitMs) {
    m_Failure = CTransferFailure();
    m_ModuleLine.clear();
    ReportStep(DownloadStepKind::WaitingForModule);
    CLineRecognizer reset(kResetWord);
    if (RunRecognizer(reset, GetTickCount(), dwWaitMs, FailureCause::NoAnnouncement) != 1) return GiveUp(m_Failure.cause);
    if (!WriteAnswer(m_Serial.m_hComm, ">rom-dn<\r")) {
        m_Failure.dwError = GetLastError();
        return GiveUp(FailureCause::PortLost);
    }
    SetStatusText("module detection ok !");
    ReportModuleLine();
    ReportStep(DownloadStepKind::ModuleDetected);
    return 1;
}

int CDownloadEngine::WaitForSync() {
    const DWORD dwStart = GetTickCount();  // one limit for both lines
    CLineRecognizer sync(kSyncWord);
    if (RunRecognizer(sync, dwStart, m_dwModuleWaitMs, FailureCause::NoSync) != 1) return kStopped;
    // From here on only the identity line counts; the tool never goes back to
    // waiting for "synch".
    CLineRecognizer identity(kIdentityWord);
    if (RunRecognizer(identity, dwStart, m_dwModuleWaitMs, FailureCause::NoSync) != 1) return kStopped;
    if (!WriteAnswer(m_Serial.m_hComm, ">kelsio1\r")) {
        m_Failure.dwError = GetLastError();
        m_Failure.cause = FailureCause::PortLost;
        return kStopped;
    }
    return 1;
}
