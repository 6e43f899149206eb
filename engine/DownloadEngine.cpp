// The engine's own parts: construction, traces, stop requests, giving up.
#include "engine/DownloadEngine.h"

#include <cstdarg>
#include <cstdio>

#include "protocol/FrameFormat.h"
#include "protocol/ProtocolLimits.h"

CDownloadEngine::CDownloadEngine()
    : m_nSent(0),
      m_nTotal(0),
      m_nStartBlock(0),
      m_bStop(0),
      m_pFile(nullptr),
      m_dwModuleWaitMs(INFINITE),
      m_bStopBetweenFrames(false),
      m_nBlock(0),
      m_dwPreviousLastFrame(kNoFrame),
      m_hStopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      m_bFrameAccepted(false) {}

CDownloadEngine::~CDownloadEngine() {
    if (m_hStopEvent != nullptr) CloseHandle(m_hStopEvent);
}

void CDownloadEngine::DebugTrace(const char* pszFormat, ...) {
    // The same 2048-byte buffer as the debugger output's own DebugTrace: at
    // most 2047 characters and the terminator; longer text is cut.
    char szLine[2048];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szLine, sizeof szLine, pszFormat, args);
    va_end(args);
    OnTrace(szLine);
}

void CDownloadEngine::ReportStep(DownloadStepKind kind, int nBlock, int nBlocks) {
    CDownloadStep step;
    step.kind = kind;
    step.nBlock = nBlock;
    step.nBlocks = nBlocks;
    OnStep(step);
}

void CDownloadEngine::RequestStop() {
    m_bStop = 1;
    if (m_hStopEvent != nullptr) SetEvent(m_hStopEvent);  // after the flag: a woken wait sees it
}

void CDownloadEngine::ResetForNextUnit(CFile* pImage, DWORD dwModuleWaitMs) {
    m_pFile = pImage;
    m_nSent = 0;
    m_nTotal = 0;
    m_nStartBlock = kStartBlock;
    m_Failure = CTransferFailure();
    m_dwModuleWaitMs = dwModuleWaitMs;
    m_bStopBetweenFrames = true;
    m_ModuleLine.clear();
    // RunDownload and GiveUp leave the flag set at their end.
    m_bStop = 0;
}

void CDownloadEngine::TakeModuleByte(char c) {
    if (c == '\r' || c == '\n') {
        ReportModuleLine();
    } else if (m_ModuleLine.size() < kModuleLineLimit) {
        m_ModuleLine += c;
    }
}

void CDownloadEngine::ReportModuleLine() {
    if (m_ModuleLine.empty()) return;
    CDownloadStep step;
    step.kind = DownloadStepKind::ModuleLine;
    step.text.swap(m_ModuleLine);  // leaves the line empty for the next one
    ReportStep(step);
}

void CDownloadEngine::SetFramePlace(int nFrame, DWORD dwAddress) {
    m_Failure.nBlock = m_nBlock;
    m_Failure.nFrame = nFrame;
    m_Failure.dwAddress = dwAddress;
}

int CDownloadEngine::GiveUp(FailureCause cause) {
    if (m_Failure.cause == FailureCause::None) m_Failure.cause = cause;
    m_bStop = 1;
    ReportModuleLine();  // what the module said before the wait ended
    CDownloadStep step;
    step.kind = DownloadStepKind::Failed;
    step.failure = m_Failure;
    ReportStep(step);
    return kStopped;
}
