// BlockTable.h - the block sizes the module takes, and the transfer buffer.
//
// g_BlockSizes has 71 entries: 0 to 63 hold 65536, 64 to 70 hold 8192; every
// entry is a whole number of frames, and no entry exists after entry 70. The
// first stage takes its chunk size from entry 0; the image blocks take entries
// 5 to 70, which bounds an image to 3,923,968 bytes.
// g_TransferBuffer is the one 64 KiB buffer of the process that holds the
// chunk or block being sent; one download runs at a time (worker thread only).
#pragma once

#include <cstdint>

constexpr int kBlockTableSize = 71;
extern const std::int32_t g_BlockSizes[kBlockTableSize];

constexpr int kTransferBufferSize = 65536;
extern std::uint8_t g_TransferBuffer[kTransferBufferSize];

// The most image bytes the table can carry from start block 4: entries 5 to 70.
constexpr long long kImageCapacity = 59LL * 65536 + 7LL * 8192;  // 3,923,968
static_assert(kImageCapacity == 3923968);
