// The whole download after the module's reset announcement has been answered.
#include <cstring>

#include "engine/DownloadEngine.h"
#include "protocol/BlockTable.h"
#include "protocol/FrameFormat.h"
#include "protocol/LineRecognizer.h"
#include "protocol/LoaderImage.h"
#include "protocol/ProtocolLimits.h"

namespace {

// Control lines; each is one write, and the module sends no reply to it.
constexpr char kSubEnd[] = "01000000\r";  // closes the first stage
constexpr char kProg[] = "02000000\r";    // closes an image block: the module programs it
constexpr DWORD kEot = 0xFFFFFFFF;         // "FFFFFFFF\r" ends the download

// The most bytes a look at the port after a pause takes from the line: a
// module cannot send more in a pause, so a line that keeps delivering is
// left to the next frame's reply wait.
constexpr DWORD kPauseInputLimit = 65536;
// Without a stop event, a PROG pause that a stop request may end is slept in
// pieces this long.
constexpr DWORD kStoppablePauseSliceMs = 50;

}  // namespace

bool CDownloadEngine::WriteControlLine(const char* pszLine) {
    const DWORD dwLength = static_cast<DWORD>(std::strlen(pszLine));
    DWORD dwWritten = 0;
    if (!WriteFile(m_Serial.m_hComm, pszLine, dwLength, &dwWritten, nullptr)) {
        m_Failure.dwError = GetLastError();
        return false;
    }
    if (dwWritten != dwLength) {  // the line took only part of it
        m_Failure.dwError = ERROR_WRITE_FAULT;
        return false;
    }
    return true;
}

// The module programs the block meanwhile and sends nothing. What it sends
// anyway is read and dropped, as a look for the boot monitor's announcement:
// a module that restarted lost the blocks before and must get no EOT. A port
// that hung up or fails is lost. Nothing is written, so a run where nothing
// went wrong puts the same bytes on the wire as ever.
int CDownloadEngine::PauseAfterProg() {
    if (!m_bStopBetweenFrames) {
        Sleep(kPauseAfterProgMs);
    } else if (!PauseUnlessStopped()) {
        m_Failure.cause = FailureCause::Stopped;
        return kStopped;
    }
    return LookAtPortAfterPause();
}

bool CDownloadEngine::PauseUnlessStopped() {
    const DWORD dwStart = GetTickCount();
    for (DWORD dwSlept = 0; dwSlept < kPauseAfterProgMs; dwSlept = GetTickCount() - dwStart) {
        if (m_bStop.load() != 0) return false;
        const DWORD dwLeft = kPauseAfterProgMs - dwSlept;
        if (m_hStopEvent == nullptr) {
            Sleep(dwLeft < kStoppablePauseSliceMs ? dwLeft : kStoppablePauseSliceMs);
            continue;
        }
        // One wait, which every stop request ends at once (it sets the event).
        switch (SleepOrEvent(dwLeft, m_hStopEvent)) {
            case WAIT_TIMEOUT:
                return m_bStop.load() == 0;  // the whole pause, to its deadline
            case WAIT_OBJECT_0:
                // A stop request, or one left from an earlier run of this
                // engine: the flag says which.
                if (m_bStop.load() == 0) ResetEvent(m_hStopEvent);
                break;
            default:
                Sleep(dwLeft);  // the event failed: the pause as the window sleeps it
                return m_bStop.load() == 0;
        }
    }
    return m_bStop.load() == 0;
}

int CDownloadEngine::LookAtPortAfterPause() {
    const HANDLE hComm = m_Serial.m_hComm;
    CLineRecognizer restart(kResetWord);
    bool bRestarted = false;
    DWORD dwTaken = 0;
    for (;;) {
        DWORD dwErrors = 0;
        COMSTAT stat{};
        // Fails on a hung-up line once the bytes that came before the hang-up
        // have been read.
        if (!ClearCommError(hComm, &dwErrors, &stat)) {
            m_Failure.dwError = GetLastError();
            m_Failure.cause = FailureCause::PortLost;
            return kStopped;
        }
        if (stat.cbInQue == 0 || dwTaken >= kPauseInputLimit) break;
        BYTE bytes[64];
        // No more than is waiting, so the read returns at once.
        const DWORD dwAsk = stat.cbInQue < sizeof bytes ? stat.cbInQue : static_cast<DWORD>(sizeof bytes);
        DWORD dwRead = 0;
        if (!ReadFile(hComm, bytes, dwAsk, &dwRead, nullptr)) {
            m_Failure.dwError = GetLastError();
            m_Failure.cause = FailureCause::PortLost;
            return kStopped;
        }
        if (dwRead == 0) break;
        for (DWORD i = 0; i < dwRead; ++i) bRestarted = restart.Feed(static_cast<char>(bytes[i])) || bRestarted;
        dwTaken += dwRead;
    }
    if (bRestarted) {
        m_Failure.cause = FailureCause::ModuleRestarted;
        return kStopped;
    }
    return 1;
}

int CDownloadEngine::RunDownload() {
    m_Failure = CTransferFailure();
    m_nBlock = 0;
    m_dwPreviousLastFrame = kNoFrame;
    m_bFrameAccepted = false;
    try {
        return SendWholeImage();
    } catch (const CFileException& e) {  // a seek or length query of the image failed
        m_Failure.dwError = static_cast<DWORD>(e.m_lOsError);
        return GiveUp(FailureCause::FileReadError);
    }
}

// Every way out but the last ends the sequence without EOT (GiveUp), so the
// module never takes part of an image for the whole.
int CDownloadEngine::SendWholeImage() {
    m_pFile->Seek(0, CFile::begin);
    ULONGLONG nLength = m_pFile->GetLength();
    int nIndex = m_nStartBlock;
    // The image blocks may take table entries up to 70 only.
    if (nLength > static_cast<ULONGLONG>(kImageCapacity)) {
        m_Failure.nLength = nLength;
        return GiveUp(FailureCause::ImageTooLarge);
    }
    Sleep(kPauseBeforeFirstStageMs);
    const int nImageFrames = FrameCount(static_cast<long long>(nLength));

    // The first stage: chunks of entry 0's size, whatever the running index.
    unsigned long nLoaderLeft = kLoaderImageSize;
    const unsigned char* pLoader = g_LoaderImage;
    int nChunksBegun = 0;
    do {
        const int nChunk = g_BlockSizes[0];
        std::memset(g_TransferBuffer, 0xFF, sizeof g_TransferBuffer);
        const int n = nLoaderLeft < static_cast<unsigned long>(nChunk) ? static_cast<int>(nLoaderLeft) : nChunk;
        std::memcpy(g_TransferBuffer, pLoader, static_cast<std::size_t>(n));
        pLoader += n;
        // Each byte as a signed char widened to int: 0x80 and above print as "ffffff..".
        DebugTrace("<%x %x,%x,%x> \n", static_cast<int>(static_cast<signed char>(g_TransferBuffer[0])),
                   static_cast<int>(static_cast<signed char>(g_TransferBuffer[1])),
                   static_cast<int>(static_cast<signed char>(g_TransferBuffer[2])),
                   static_cast<int>(static_cast<signed char>(g_TransferBuffer[3])));
        const int nSend = n >= nChunk ? nChunk : static_cast<int>(WholeFrames(n));
        CDownloadStep chunk;
        chunk.kind = DownloadStepKind::ChunkBegun;
        chunk.nChunk = ++nChunksBegun;
        chunk.nBytes = static_cast<std::uint32_t>(nSend);
        ReportStep(chunk);
        if (!SendLoaderData(g_TransferBuffer, nSend)) return GiveUp(m_Failure.cause);
        nLoaderLeft -= static_cast<unsigned long>(n);
        ++nIndex;
    } while (nLoaderLeft != 0);

    if (StopBetweenFrames()) return GiveUp(FailureCause::Stopped);
    if (!WriteControlLine(kSubEnd)) return GiveUp(FailureCause::PortLost);
    DebugTrace("send sub_end \n");
    ReportStep(DownloadStepKind::SubEndSent);

    int nSync;
    // WaitForSync returns 1 or gives up, so this loop never repeats. It stays
    // as the program has always had it: what it sends, and when, is what the
    // module's first stage has always seen, and a rewrite would risk that for
    // nothing.
    do {
        nSync = WaitForSync();
        if (nSync == kStopped) return GiveUp(m_Failure.cause);
    } while (nSync != 1);
    ReportModuleLine();
    ReportStep(DownloadStepKind::FirstStageSent);
    DebugTrace("start block %x, %x\n", static_cast<unsigned>(m_nStartBlock), static_cast<unsigned>(nSync));

    char szStartBlock[16];
    std::snprintf(szStartBlock, sizeof szStartBlock, "%04X\r", static_cast<unsigned>(m_nStartBlock));
    if (StopBetweenFrames()) return GiveUp(FailureCause::Stopped);
    if (!WriteControlLine(szStartBlock)) return GiveUp(FailureCause::PortLost);
    DebugTrace("start downlaod\n");
    Sleep(kPauseBeforeImageMs);

    m_nTotal = static_cast<std::uint32_t>(nImageFrames) * kFrameSize;
    const int nBlocks = ImageBlockCount(nLength, nIndex);
    int nBlock = 0;
    while (nLength != 0) {
        if (nIndex >= kBlockTableSize) {  // the capacity check above keeps us from here
            m_Failure.nLength = m_pFile->GetLength();
            return GiveUp(FailureCause::ImageTooLarge);
        }
        m_nBlock = ++nBlock;
        const int nBlockSize = g_BlockSizes[nIndex];
        std::memset(g_TransferBuffer, 0xFF, sizeof g_TransferBuffer);
        const UINT nAsk = nLength < static_cast<ULONGLONG>(nBlockSize) ? static_cast<UINT>(nLength)
                                                                       : static_cast<UINT>(nBlockSize);
        UINT nRead = 0;
        try {
            nRead = m_pFile->Read(g_TransferBuffer, nAsk);
        } catch (const CFileException& e) {
            m_Failure.dwError = static_cast<DWORD>(e.m_lOsError);
            m_Failure.nBlock = nBlock;
            return GiveUp(FailureCause::FileReadError);
        }
        DebugTrace("blksz = %d, rdcnt = %d, len = %d\n", nBlockSize, static_cast<int>(nRead),
                   static_cast<int>(nLength));
        CDownloadStep begun;
        begun.kind = DownloadStepKind::BlockBegun;
        begun.nBlock = nBlock;
        begun.nBlocks = nBlocks;
        begun.nBytes = nRead;
        ReportStep(begun);
        if (nRead == 0) {  // the file ended before its length: it shrank meanwhile
            m_Failure.nBlock = nBlock;
            return GiveUp(FailureCause::FileShrank);
        }
        const int nSend = nRead >= static_cast<UINT>(nBlockSize) ? nBlockSize : static_cast<int>(WholeFrames(nRead));
        if (!SendImageData(g_TransferBuffer, nSend)) return GiveUp(m_Failure.cause);
        if (StopBetweenFrames()) return GiveUp(FailureCause::Stopped);
        if (!WriteControlLine(kProg)) return GiveUp(FailureCause::PortLost);
        DebugTrace("sent PROG\n");
        ReportStep(DownloadStepKind::ProgSent, nBlock);
        // Every pause, not only the last: a module that restarts in a middle
        // one would otherwise show only as a failed first frame of the next
        // block, after the boot monitor has been sent frames it cannot take.
        if (PauseAfterProg() != 1) {
            m_Failure.nBlock = nBlock;
            m_Failure.nFrame = 0;  // no frame: the pause after this block
            return GiveUp(m_Failure.cause);
        }
        nLength -= nRead;
        ++nIndex;
        DebugTrace("len = %d, blk = %d\n", static_cast<int>(nLength), nIndex);
        ReportStep(DownloadStepKind::BlockProgrammed, nBlock, nBlocks);
    }

    char szEot[16];
    std::snprintf(szEot, sizeof szEot, "%08X\r", static_cast<unsigned>(kEot));
    if (StopBetweenFrames()) return GiveUp(FailureCause::Stopped);
    if (!WriteControlLine(szEot)) return GiveUp(FailureCause::PortLost);
    DebugTrace("sent EOT\n");
    m_bStop = 1;
    ReportStep(DownloadStepKind::Completed);
    return 1;
}
