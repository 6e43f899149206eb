// Sending data to the module as confirmed frames.
#include "engine/DownloadEngine.h"
#include "protocol/FrameFormat.h"
#include "protocol/LineRecognizer.h"
#include "protocol/ProtocolLimits.h"

namespace {

constexpr int kWritePiece = 256;  // the frame's data goes out in 8 writes of 256 bytes
// The port's read interval: a burst has ended once the line is this long quiet.
constexpr DWORD kReadIntervalMs = 10;
// A read that fails this many times in a row means the port is gone.
constexpr int kReadFailuresForLostPort = 3;

// Other failures show in the reply; false only when the adapter did not send
// what was queued (ERROR_COUNTER_TIMEOUT): no frame gets through such a port,
// and waiting out the replies of every attempt would only hide why.
bool Write(HANDLE hComm, const void* pBytes, DWORD nCount) {
    DWORD dwWritten = 0;
    return WriteFile(hComm, pBytes, nCount, &dwWritten, nullptr) || GetLastError() != ERROR_COUNTER_TIMEOUT;
}

}  // namespace

int CDownloadEngine::SendLoaderData(const BYTE* pData, int nSize) { return SendFrames(pData, nSize, false); }

int CDownloadEngine::SendImageData(const BYTE* pData, int nSize) { return SendFrames(pData, nSize, true); }

// The reply of one attempt to the frame at dwAddress. Replies to earlier
// frames are dropped on the way. Once the module has accepted a frame, every
// byte read also goes to the restart recognizer: a module that has restarted
// sends its boot monitor's announcement, not a reply, and answers no frame
// again.
CDownloadEngine::Gathered CDownloadEngine::GatherReply(CReplyGatherer& reply, CLineRecognizer& restart,
                                                       DWORD dwAddress, DWORD dwPreviousLast) {
    reply.Reset();
    const DWORD dwStart = GetTickCount();
    int nFailedReads = 0;
    // True when the read's bytes completed the announcement.
    auto announced = [this, &restart](const BYTE* pBytes, DWORD nCount) {
        if (!m_bFrameAccepted) return false;
        bool bSeen = false;
        for (DWORD i = 0; i < nCount; ++i) bSeen = restart.Feed(static_cast<char>(pBytes[i])) || bSeen;
        return bSeen;
    };
    for (;;) {
        if (StopBetweenFrames()) return Gathered::Stopped;
        const DWORD dwElapsed = GetTickCount() - dwStart;
        if (dwElapsed >= kReplyLimitMs) return Gathered::NoReply;
        const DWORD dwWait = WaitForReplyByte(kReplyLimitMs - dwElapsed);
        if (dwWait == WAIT_TIMEOUT || dwWait == WAIT_OBJECT_0 + 1) continue;  // looked at above
        if (dwWait != WAIT_OBJECT_0) {
            m_Failure.dwError = GetLastError();
            return Gathered::PortLost;
        }
        BYTE line[kReplyReadSize];
        DWORD dwRead = 0;
        if (!ReadFile(m_Serial.m_hComm, line, static_cast<DWORD>(reply.NextReadSize()), &dwRead, nullptr)) {
            m_Failure.dwError = GetLastError();
            if (++nFailedReads >= kReadFailuresForLostPort) return Gathered::PortLost;
            continue;
        }
        nFailedReads = 0;
        if (announced(line, dwRead)) return Gathered::Restarted;
        reply.Add(line, static_cast<int>(dwRead));
        // A reply that came after its limit was taken by the resend it caused;
        // the resend's own reply, one behind from then on, would fail every
        // later frame's first attempt. Such stale replies are dropped, whole,
        // and the gathering goes on within the same limit.
        while (reply.StartsWithStaleReply(dwAddress, dwPreviousLast)) reply.DropReply();
        if (reply.Count() >= kReplyLength) {
            // A burst longer than one read (a long reply, noise behind it) belongs
            // to this reply: read the rest away, or it would stand in front of the
            // next frame's replies and fail their attempts one after another.
            while (dwRead == sizeof line && GetTickCount() - dwStart < kReplyLimitMs &&
                   WaitCommInput(m_Serial.m_hComm, kReadIntervalMs) &&
                   ReadFile(m_Serial.m_hComm, line, sizeof line, &dwRead, nullptr)) {
                if (announced(line, dwRead)) return Gathered::Restarted;
            }
            return Gathered::Reply;
        }
        DebugTrace("(read count %d)\n", static_cast<int>(dwRead));
    }
}

DWORD CDownloadEngine::WaitForReplyByte(DWORD dwLimitMs) {
    if (m_bStopBetweenFrames) {
        const DWORD dwWait = WaitForModuleByte(dwLimitMs);
        // A stop request, or one left from an earlier run of this engine: the flag says which.
        if (dwWait == WAIT_OBJECT_0 + 1 && m_bStop.load() == 0) ResetEvent(m_hStopEvent);
        return dwWait;
    }
    // The window's way: nothing but the line ends the wait.
    if (WaitCommInput(m_Serial.m_hComm, dwLimitMs)) return WAIT_OBJECT_0;
    return GetLastError() == ERROR_TIMEOUT ? WAIT_TIMEOUT : WAIT_FAILED;
}

int CDownloadEngine::SendFrames(const BYTE* pData, int nSize, bool bImage) {
    DebugTrace("Send 0x%x bytes\n", static_cast<unsigned>(nSize));
    if (!bImage) SetStatusText("Synchronizing...");
    if (nSize <= 0) return 1;

    const HANDLE hComm = m_Serial.m_hComm;
    const int nFrames = FrameCount(nSize);
    const DWORD dwPreviousLast = m_dwPreviousLastFrame;
    CReplyGatherer reply;
    for (int nFrame = 0; nFrame < nFrames; ++nFrame) {
        const DWORD dwAddress = static_cast<DWORD>(nFrame) * kFrameSize;
        const BYTE* pFrame = pData + dwAddress;
        const BYTE nChecksum = FrameChecksum(pFrame);
        char szAddressLine[32];
        char szChecksumLine[kReplyAreaSize];
        FormatAddressLine(szAddressLine, dwAddress);
        FormatChecksumLine(szChecksumLine, nChecksum);
        CLineRecognizer restart(kResetWord);

        bool bAccepted = false;
        bool bNamedReply = false;  // some reply named this frame: refused, not unanswered
        Gathered gathered = Gathered::NoReply;
        for (int nAttempt = 0; nAttempt < kFrameAttempts; ++nAttempt) {
            if (StopBetweenFrames()) {  // the frame boundary: nothing of this attempt has gone out
                SetFramePlace(nFrame + 1, dwAddress);
                m_Failure.cause = FailureCause::Stopped;
                return 0;
            }
            bool bSent = Write(hComm, szAddressLine, kAddressLineLength);
            for (int nPiece = 0; nPiece < kFrameSize; nPiece += kWritePiece) {
                if (bSent) bSent = Write(hComm, pFrame + nPiece, kWritePiece);
                if (bImage) m_nSent += kWritePiece;
            }
            if (bSent) bSent = FlushFileBuffers(hComm) || GetLastError() != ERROR_COUNTER_TIMEOUT;
            if (bSent) bSent = Write(hComm, szChecksumLine, kChecksumLineLength);
            DebugTrace("sent %s\n", szAddressLine);
            DebugTrace("%s\n", szChecksumLine);
            CDownloadStep sent;
            sent.kind = DownloadStepKind::FrameSent;
            sent.nBlock = m_nBlock;
            sent.nFrame = nFrame + 1;
            sent.dwAddress = dwAddress;
            sent.nChecksum = nChecksum;
            ReportStep(sent);

            if (bSent) {
                gathered = GatherReply(reply, restart, dwAddress, dwPreviousLast);
            } else {
                m_Failure.dwError = GetLastError();
                gathered = Gathered::PortLost;
            }
            const bool bReply = gathered == Gathered::Reply;
            bAccepted = bReply && reply.Accepts(szAddressLine);
            if (bAccepted) {
                m_bFrameAccepted = true;
                break;
            }
            if (bImage) m_nSent -= kFrameSize;  // a failed attempt: its bytes were never confirmed
            if (!bReply && gathered != Gathered::NoReply) {
                // The port is gone, the module has restarted, or the run is
                // stopped: no further attempt can help.
                SetFramePlace(nFrame + 1, dwAddress);
                m_Failure.cause = gathered == Gathered::PortLost    ? FailureCause::PortLost
                                  : gathered == Gathered::Restarted ? FailureCause::ModuleRestarted
                                                                    : FailureCause::Stopped;
                return 0;
            }
            bNamedReply = bNamedReply || (bReply && reply.NamesAddress(szAddressLine));
            if (nAttempt + 1 < kFrameAttempts) {
                CDownloadStep step;
                step.kind = DownloadStepKind::Resend;
                step.nBlock = m_nBlock;
                step.nFrame = nFrame + 1;
                step.nAttempt = nAttempt + 1;
                step.dwAddress = dwAddress;
                step.reason = !bReply                             ? ResendReason::NoReply
                              : reply.NamesAddress(szAddressLine) ? ResendReason::Refused
                                                                  : ResendReason::WrongReply;
                ReportStep(step);
            }
        }
        if (!bAccepted) {
            // Going on would hand the module an image with a hole in it. A
            // refusal of this frame says the most; else the last attempt tells
            // a module that fell silent from one whose replies were not for
            // this frame (another frame's address, or spoilt bytes).
            SetFramePlace(nFrame + 1, dwAddress);
            m_Failure.cause = bNamedReply                       ? FailureCause::FrameRefused
                              : gathered == Gathered::NoReply ? FailureCause::NoReply
                                                              : FailureCause::WrongReply;
            return 0;
        }
        if (bImage) {
            const std::uint32_t nPercent = m_nTotal != 0 ? m_nSent * 100u / m_nTotal : 0;
            CString strStatus;
            strStatus.Format("Downloading %d %% ...", static_cast<int>(nPercent));
            SetStatusText(strStatus);
            SetProgressPos(nPercent);
        }
    }
    m_dwPreviousLastFrame = static_cast<DWORD>(nFrames - 1) * kFrameSize;
    return 1;
}
