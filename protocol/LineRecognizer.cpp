#include "protocol/LineRecognizer.h"

#include <cstring>

CLineRecognizer::CLineRecognizer(const char* pszWord)
    : m_pszWord(pszWord), m_nLength(static_cast<int>(std::strlen(pszWord))) {}

bool CLineRecognizer::Feed(char c) {
    if (c == '\r') {
        if (m_nState == m_nLength) return true;
        m_nState = 0;
        return false;
    }
    // memchr, not strchr: a NUL byte must not match the word's terminator.
    const void* pFound = std::memchr(m_pszWord, c, m_nLength);
    if (pFound == nullptr) return false;  // outside the word's characters
    const int nPosition = static_cast<int>(static_cast<const char*>(pFound) - m_pszWord);
    if (nPosition == 0)
        m_nState = 1;
    else
        m_nState = (m_nState == nPosition) ? nPosition + 1 : 0;
    return false;
}
