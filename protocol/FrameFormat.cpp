/*
 * Writes the text lines sent around a frame's data and judges the module's answer. CReplyGatherer
 * fills one fixed area from successive reads: NextReadSize bounds a read, Add appends it, and the
 * judging methods look only at the first 13 bytes. DropReply moves what followed a stale reply to
 * the front, so the same tests then apply to it.
 */
#include "protocol/FrameFormat.h"

#include <cstdio>
#include <cstring>

std::uint8_t FrameChecksum(const std::uint8_t* pFrame) {
    std::uint8_t nSum = 0;
    for (int i = 0; i < kFrameSize; ++i) nSum ^= pFrame[i];
    return nSum;
}

void FormatAddressLine(char* pszLine, std::uint32_t dwAddress) {
    std::snprintf(pszLine, kAddressLineLength + 1, "%08X\r", static_cast<unsigned>(dwAddress));
}

void FormatChecksumLine(char* pszLine, std::uint32_t dwChecksum) {
    // The mask keeps the text at four digits: a wider value would print more, and the size limit
    // would then cut off the carriage return.
    std::snprintf(pszLine, kChecksumLineLength + 1, "%04X\r", static_cast<unsigned>(dwChecksum & 0xFFFF));
}

void CReplyGatherer::Reset() {
    std::memset(m_Reply, 0, sizeof m_Reply);
    m_nCount = 0;
}

int CReplyGatherer::NextReadSize() const {
    const int nSpace = kReplyAreaSize - m_nCount;
    return nSpace < kReplyReadSize ? nSpace : kReplyReadSize;
}

bool CReplyGatherer::Add(const std::uint8_t* pBytes, int nCount) {
    if (nCount > kReplyAreaSize - m_nCount) nCount = kReplyAreaSize - m_nCount;
    if (nCount > 0) {
        std::memcpy(m_Reply + m_nCount, pBytes, static_cast<std::size_t>(nCount));
        m_nCount += nCount;
    }
    return m_nCount >= kReplyLength;
}

bool CReplyGatherer::NamesAddress(const char* pszAddressLine) const {
    return m_nCount >= kReplyLength && std::memcmp(m_Reply, pszAddressLine, 8) == 0;
}

bool CReplyGatherer::Accepts(const char* pszAddressLine) const {
    return NamesAddress(pszAddressLine) && m_Reply[8] == '0';
}

bool CReplyGatherer::StartsWithStaleReply(std::uint32_t dwCurrent, std::uint32_t dwPreviousLast) const {
    if (m_nCount < kReplyLength) return false;
    // The digits as the address line has them: "%08X".
    std::uint32_t dwNamed = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t c = m_Reply[i];
        std::uint32_t nDigit;
        if (c >= '0' && c <= '9')
            nDigit = c - '0';
        else if (c >= 'A' && c <= 'F')
            nDigit = c - 'A' + 10;
        else
            return false;
        dwNamed = dwNamed << 4 | nDigit;
    }
    if (dwNamed == dwCurrent) return false;
    // With dwCurrent 0x1000, 0x800 is stale while 0x801 lies off the frame grid. dwPreviousLast
    // needs its own test because it may lie above dwCurrent.
    const bool bEarlierInCall = dwNamed < dwCurrent && dwNamed % kFrameSize == 0;
    return bEarlierInCall || (dwPreviousLast != kNoFrame && dwNamed == dwPreviousLast);
}

void CReplyGatherer::DropReply() {
    const int nKept = m_nCount > kReplyLength ? m_nCount - kReplyLength : 0;
    // memmove, because the two ranges overlap once more than 13 bytes are kept.
    std::memmove(m_Reply, m_Reply + kReplyLength, static_cast<std::size_t>(nKept));
    std::memset(m_Reply + nKept, 0, sizeof m_Reply - static_cast<std::size_t>(nKept));
    m_nCount = nKept;
}
