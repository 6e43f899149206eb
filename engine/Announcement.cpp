// The module's announcement lines and the tool's answers to them.
#include "DownloadEngine.h"
#include "LineRecognizer.h"

namespace {

// Each answer goes out as one write of exactly 9 bytes; its result is not
// looked at: a lost answer shows as a module that never goes on.
void WriteAnswer(HANDLE hComm, const char (&szAnswer)[10]) {
    DWORD dwWritten = 0;
    WriteFile(hComm, szAnswer, 9, &dwWritten, nullptr);
}

}  // namespace

// Feeds received bytes to the recognizer until it recognises its line. Ends
// early, with the failure's cause set, when the run is stopped (Stopped) or
// the wait for the module, counted from dwStart, has lasted m_dwModuleWaitMs
// (causeWhenSilent).
int CDownloadEngine::RunRecognizer(CLineRecognizer& recognizer, DWORD dwStart, FailureCause causeWhenSilent) {
    for (;;) {
        // A stop ends the wait within one poll (10 ms), without an answer.
        if (m_bStop.load() != 0) {
            m_Failure.cause = FailureCause::Stopped;
            return kStopped;
        }
        if (m_dwModuleWaitMs != INFINITE && GetTickCount() - dwStart >= m_dwModuleWaitMs) {
            m_Failure.cause = causeWhenSilent;
            return kStopped;
        }
        const char c = m_Serial.ReadByte();
        if (c == 0) continue;  // nothing arrived, or a NUL byte: poll again
        DebugTrace("<%c>\n", c);
        if (recognizer.Feed(c)) return 1;
    }
}

int CDownloadEngine::DetectModule() {
    m_Failure = CTransferFailure();
    ReportStep(DownloadStepKind::WaitingForModule);
    CLineRecognizer reset(kResetWord);
    if (RunRecognizer(reset, GetTickCount(), FailureCause::NoAnnouncement) != 1) return GiveUp(m_Failure.cause);
    WriteAnswer(m_Serial.m_hComm, ">rom-dn<\r");
    SetStatusText("module detection ok !");
    ReportStep(DownloadStepKind::ModuleDetected);
    return 1;
}

int CDownloadEngine::WaitForSync() {
    const DWORD dwStart = GetTickCount();  // one limit for both lines
    CLineRecognizer sync(kSyncWord);
    if (RunRecognizer(sync, dwStart, FailureCause::NoSync) != 1) return kStopped;
    // From here on only the identity line counts; the tool never goes back to
    // waiting for "synch".
    CLineRecognizer identity(kIdentityWord);
    if (RunRecognizer(identity, dwStart, FailureCause::NoSync) != 1) return kStopped;
    WriteAnswer(m_Serial.m_hComm, ">kelsio1\r");
    return 1;
}
