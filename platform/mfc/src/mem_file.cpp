// mem_file.cpp - CMemFile: reading bytes in memory through the CFile calls.
#include "platform/mfc/afx_memfile.h"

#include <cstring>

IMPLEMENT_DYNAMIC(CMemFile, CFile)

CMemFile::CMemFile(const BYTE* lpBuffer, UINT nBufferSize) : m_lpBuffer(lpBuffer), m_nFileSize(nBufferSize) {}

UINT CMemFile::Read(void* lpBuf, UINT nCount) {
    const UINT nLeft = m_nPosition < m_nFileSize ? m_nFileSize - m_nPosition : 0;
    const UINT nRead = nCount < nLeft ? nCount : nLeft;
    if (nRead > 0) std::memcpy(lpBuf, m_lpBuffer + m_nPosition, nRead);
    m_nPosition += nRead;
    return nRead;
}

ULONGLONG CMemFile::Seek(LONGLONG lOff, UINT nFrom) {
    LONGLONG nBase = 0;
    if (nFrom == current) nBase = m_nPosition;
    if (nFrom == end) nBase = m_nFileSize;
    const LONGLONG nNew = nBase + lOff;
    // A position past the end reads nothing; one that does not fit is refused.
    if (nNew < 0 || nNew > static_cast<LONGLONG>(UINT(-1)))
        throw CFileException(CFileException::badSeek, static_cast<LONG>(ERROR_INVALID_PARAMETER));
    m_nPosition = static_cast<UINT>(nNew);
    return m_nPosition;
}

ULONGLONG CMemFile::GetLength() const { return m_nFileSize; }

void CMemFile::Close() {
    m_lpBuffer = nullptr;
    m_nFileSize = 0;
    m_nPosition = 0;
}
