// Feeds arbitrary module output to the three recognizers, byte by byte, as the
// worker does (a NUL byte reads as nothing). Checks the state never leaves
// 0..length and that recognition happens exactly at a carriage return.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/LineRecognizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const char* words[] = {kResetWord, kSyncWord, kIdentityWord};
    for (const char* pszWord : words) {
        CLineRecognizer recognizer(pszWord);
        const int nLength = static_cast<int>(std::strlen(pszWord));
        for (std::size_t i = 0; i < nSize; ++i) {
            const char c = static_cast<char>(pData[i]);
            if (c == 0) continue;
            const int nBefore = recognizer.State();
            const bool bRecognised = recognizer.Feed(c);
            if (bRecognised && (c != '\r' || nBefore != nLength)) std::abort();
            if (recognizer.State() < 0 || recognizer.State() > nLength) std::abort();
            if (bRecognised) recognizer = CLineRecognizer(pszWord);
        }
    }
    return 0;
}
