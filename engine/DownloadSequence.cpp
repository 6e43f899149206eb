// The whole download after the module's reset announcement has been answered.
#include <cstring>

#include "BlockTable.h"
#include "DownloadEngine.h"
#include "FrameFormat.h"
#include "LoaderImage.h"
#include "ProtocolLimits.h"

namespace {

// Control lines; each is one write, and the module sends no reply to it.
constexpr char kSubEnd[] = "01000000\r";  // closes the first stage
constexpr char kProg[] = "02000000\r";    // closes an image block: the module programs it
constexpr DWORD kEot = 0xFFFFFFFF;         // "FFFFFFFF\r" ends the download

void WriteLine(HANDLE hComm, const char* pszLine) {
    DWORD dwWritten = 0;
    WriteFile(hComm, pszLine, static_cast<DWORD>(std::strlen(pszLine)), &dwWritten, nullptr);
}

}  // namespace

int CDownloadEngine::RunDownload() {
    m_Failure = CTransferFailure();
    m_nBlock = 0;
    m_dwPreviousLastFrame = kNoFrame;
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
    const HANDLE hComm = m_Serial.m_hComm;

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
        if (!SendLoaderData(g_TransferBuffer, nSend)) return GiveUp(m_Failure.cause);
        nLoaderLeft -= static_cast<unsigned long>(n);
        ++nIndex;
    } while (nLoaderLeft != 0);

    WriteLine(hComm, kSubEnd);
    DebugTrace("send sub_end \n");

    int nSync;
    // WaitForSync returns 1 or gives up; the loop is the design's and never repeats.
    do {
        nSync = WaitForSync();
        if (nSync == kStopped) return GiveUp(m_Failure.cause);
    } while (nSync != 1);
    ReportStep(DownloadStepKind::FirstStageSent);
    DebugTrace("start block %x, %x\n", static_cast<unsigned>(m_nStartBlock), static_cast<unsigned>(nSync));

    char szStartBlock[16];
    std::snprintf(szStartBlock, sizeof szStartBlock, "%04X\r", static_cast<unsigned>(m_nStartBlock));
    WriteLine(hComm, szStartBlock);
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
        if (nRead == 0) {  // the file ended before its length: it shrank meanwhile
            m_Failure.nBlock = nBlock;
            return GiveUp(FailureCause::FileShrank);
        }
        const int nSend = nRead >= static_cast<UINT>(nBlockSize) ? nBlockSize : static_cast<int>(WholeFrames(nRead));
        if (!SendImageData(g_TransferBuffer, nSend)) return GiveUp(m_Failure.cause);
        WriteLine(hComm, kProg);
        DebugTrace("sent PROG\n");
        Sleep(kPauseAfterProgMs);
        nLength -= nRead;
        ++nIndex;
        DebugTrace("len = %d, blk = %d\n", static_cast<int>(nLength), nIndex);
        ReportStep(DownloadStepKind::BlockProgrammed, nBlock, nBlocks);
    }

    char szEot[16];
    std::snprintf(szEot, sizeof szEot, "%08X\r", static_cast<unsigned>(kEot));
    WriteLine(hComm, szEot);
    DebugTrace("sent EOT\n");
    m_bStop = 1;
    ReportStep(DownloadStepKind::Completed);
    return 1;
}
