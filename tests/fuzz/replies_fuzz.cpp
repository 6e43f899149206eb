// Gathers arbitrary module output as replies, cut into reads the way the
// port delivers them: the first byte of each chunk gives the read's length
// (up to 32, never more than the area's space). Checks the count never passes
// the 128-byte reply area and that a reply is accepted only when its first
// 13 bytes are right.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/FrameFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    CReplyGatherer reply;
    std::size_t i = 0;
    while (i < nSize) {
        int nRead = pData[i++] % (kReplyReadSize + 1);
        if (nRead > reply.NextReadSize()) nRead = reply.NextReadSize();
        if (static_cast<std::size_t>(nRead) > nSize - i) nRead = static_cast<int>(nSize - i);
        std::uint8_t line[kReplyReadSize];
        std::memcpy(line, pData + i, static_cast<std::size_t>(nRead));
        i += static_cast<std::size_t>(nRead);
        const bool bComplete = reply.Add(line, nRead);
        if (reply.Count() > kReplyAreaSize) std::abort();
        if (bComplete != (reply.Count() >= kReplyLength)) std::abort();
        if (bComplete) {
            char szAddress[16];
            std::memcpy(szAddress, reply.Bytes(), 8);
            szAddress[8] = '\r';
            szAddress[9] = 0;
            const bool bExpected = reply.Bytes()[8] == '0';
            if (reply.Accepts(szAddress) != bExpected) std::abort();
            reply.Reset();
        }
    }
    return 0;
}
