// Sending data to the module as confirmed frames.
#include "DownloadEngine.h"
#include "FrameFormat.h"
#include "ProtocolLimits.h"

namespace {

constexpr int kWritePiece = 256;  // the frame's data goes out in 8 writes of 256 bytes
// The port's read interval: a burst has ended once the line is this long quiet.
constexpr DWORD kReadIntervalMs = 10;
// A read that fails this many times in a row means the port is gone.
constexpr int kReadFailuresForLostPort = 3;

void Write(HANDLE hComm, const void* pBytes, DWORD nCount) {
    DWORD dwWritten = 0;
    WriteFile(hComm, pBytes, nCount, &dwWritten, nullptr);  // failures show in the reply
}

}  // namespace

int CDownloadEngine::SendLoaderData(const BYTE* pData, int nSize) { return SendFrames(pData, nSize, false); }

int CDownloadEngine::SendImageData(const BYTE* pData, int nSize) { return SendFrames(pData, nSize, true); }

// The reply of one attempt to the frame at dwAddress: 1 when at least 13
// bytes came; 0 when none or too few came in time (a failed attempt); -1 when
// the port failed. Replies to earlier frames are dropped on the way.
int CDownloadEngine::GatherReply(CReplyGatherer& reply, DWORD dwAddress, DWORD dwPreviousLast) {
    reply.Reset();
    const DWORD dwStart = GetTickCount();
    int nFailedReads = 0;
    for (;;) {
        const DWORD dwElapsed = GetTickCount() - dwStart;
        if (dwElapsed >= kReplyLimitMs) return 0;
        if (!WaitCommInput(m_Serial.m_hComm, kReplyLimitMs - dwElapsed)) {
            if (GetLastError() == ERROR_TIMEOUT) return 0;
            m_Failure.dwError = GetLastError();
            return -1;
        }
        BYTE line[kReplyReadSize];
        DWORD dwRead = 0;
        if (!ReadFile(m_Serial.m_hComm, line, static_cast<DWORD>(reply.NextReadSize()), &dwRead, nullptr)) {
            m_Failure.dwError = GetLastError();
            if (++nFailedReads >= kReadFailuresForLostPort) return -1;
            continue;
        }
        nFailedReads = 0;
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
            }
            return 1;
        }
        DebugTrace("(read count %d)\n", static_cast<int>(dwRead));
    }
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

        bool bAccepted = false;
        bool bNamedReply = false;  // some reply named this frame: refused, not unanswered
        for (int nAttempt = 0; nAttempt < kFrameAttempts; ++nAttempt) {
            Write(hComm, szAddressLine, kAddressLineLength);
            for (int nPiece = 0; nPiece < kFrameSize; nPiece += kWritePiece) {
                Write(hComm, pFrame + nPiece, kWritePiece);
                if (bImage) m_nSent += kWritePiece;
            }
            FlushFileBuffers(hComm);
            Write(hComm, szChecksumLine, kChecksumLineLength);
            DebugTrace("sent %s\n", szAddressLine);
            DebugTrace("%s\n", szChecksumLine);

            const int nGathered = GatherReply(reply, dwAddress, dwPreviousLast);
            if (nGathered < 0) {
                if (bImage) m_nSent -= kFrameSize;  // a failed attempt: its bytes were never confirmed
                m_Failure.cause = FailureCause::PortLost;
                m_Failure.nBlock = m_nBlock;
                m_Failure.nFrame = nFrame + 1;
                m_Failure.dwAddress = dwAddress;
                return 0;
            }
            bNamedReply = bNamedReply || (nGathered > 0 && reply.NamesAddress(szAddressLine));
            bAccepted = nGathered > 0 && reply.Accepts(szAddressLine);
            if (bAccepted) break;
            if (bImage) m_nSent -= kFrameSize;  // the frame goes out again
            if (nAttempt + 1 < kFrameAttempts) {
                CDownloadStep step;
                step.kind = DownloadStepKind::Resend;
                step.nBlock = m_nBlock;
                step.nFrame = nFrame + 1;
                step.nAttempt = nAttempt + 1;
                step.dwAddress = dwAddress;
                step.reason = nGathered == 0                     ? ResendReason::NoReply
                              : reply.NamesAddress(szAddressLine) ? ResendReason::Refused
                                                                  : ResendReason::WrongReply;
                ReportStep(step);
            }
        }
        if (!bAccepted) {
            // Going on would hand the module an image with a hole in it.
            m_Failure.cause = bNamedReply ? FailureCause::FrameRefused : FailureCause::NoReply;
            m_Failure.nBlock = m_nBlock;
            m_Failure.nFrame = nFrame + 1;
            m_Failure.dwAddress = dwAddress;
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
