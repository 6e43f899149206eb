/*
 * Fixes how an image is cut into blocks, counts the blocks a length takes by walking that table,
 * and gives each thread its own heap buffer to send from.
 */
#include "protocol/BlockTable.h"

#include <memory>

namespace {
constexpr std::int32_t kBig = 0x10000;   // 32 frames
constexpr std::int32_t kSmall = 0x2000;  // 4 frames
}  // namespace

const std::int32_t g_BlockSizes[kBlockTableSize] = {
    kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,    //  0 -  7
    kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,    //  8 - 15
    kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,    // 16 - 23
    kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,    // 24 - 31
    kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,    // 32 - 39
    kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,    // 40 - 47
    kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,    // 48 - 55
    kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,   kBig,    // 56 - 63
    kSmall, kSmall, kSmall, kSmall, kSmall, kSmall, kSmall,          // 64 - 70
};

namespace {

struct TransferBuffer {
    std::uint8_t bytes[kTransferBufferSize];
};

}  // namespace

std::uint8_t (&ThisThreadsTransferBuffer())[kTransferBufferSize] {
    // Plain new leaves the bytes unset, so a caller must fill what it sends first.
    thread_local const std::unique_ptr<TransferBuffer> buffer(new TransferBuffer);
    return buffer->bytes;
}

int ImageBlockCount(unsigned long long nLength, int nFirstIndex) {
    int nBlocks = 0;
    for (int nIndex = nFirstIndex; nLength != 0; ++nIndex, ++nBlocks) {
        // Checked only while bytes remain: length 0 gives 0 blocks for any start index.
        if (nIndex < 0 || nIndex >= kBlockTableSize) return -1;
        const auto nSize = static_cast<unsigned long long>(g_BlockSizes[nIndex]);
        // Takes off no more than is left, as the unsigned length would wrap: 70000 from entry 5
        // leaves 4464, then 0, so 2 blocks.
        nLength -= nLength < nSize ? nLength : nSize;
    }
    return nBlocks;
}
