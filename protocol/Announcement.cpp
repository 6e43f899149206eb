// The module's announcement lines and the tool's answers to them.
#include "LineRecognizer.h"
#include "ProgressDlg.h"

namespace {

// Each answer goes out as one write of exactly 9 bytes; its result is not
// looked at: a lost answer shows as a module that never goes on.
void WriteAnswer(HANDLE hComm, const char (&szAnswer)[10]) {
    DWORD dwWritten = 0;
    WriteFile(hComm, szAnswer, 9, &dwWritten, nullptr);
}

}  // namespace

int CProgressDlg::RunRecognizer(CLineRecognizer& recognizer) {
    for (;;) {
        // A Cancel ends the wait within one poll (10 ms), without an answer.
        if (m_bStop.load() != 0) {
            m_Failure.cause = FailureCause::Stopped;
            return kStopped;
        }
        const char c = m_Serial.ReadByte();
        if (c == 0) continue;  // nothing arrived, or a NUL byte: poll again
        DebugTrace("<%c>\n", c);
        if (recognizer.Feed(c)) return 1;
    }
}

int CProgressDlg::DetectModule() {
    CLineRecognizer reset(kResetWord);
    if (RunRecognizer(reset) != 1) return kStopped;
    WriteAnswer(m_Serial.m_hComm, ">rom-dn<\r");
    SetStatusText("module detection ok !");
    return 1;
}

int CProgressDlg::WaitForSync() {
    CLineRecognizer sync(kSyncWord);
    if (RunRecognizer(sync) != 1) return kStopped;
    // From here on only the identity line counts; the tool never goes back to
    // waiting for "synch".
    CLineRecognizer identity(kIdentityWord);
    if (RunRecognizer(identity) != 1) return kStopped;
    WriteAnswer(m_Serial.m_hComm, ">kelsio1\r");
    return 1;
}
