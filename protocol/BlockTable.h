// BlockTable.h - the block sizes the module takes, and the transfer buffer.
//
// g_BlockSizes has 71 entries: 0 to 63 hold 65536, 64 to 70 hold 8192; every
// entry is a whole number of frames, and no entry exists after entry 70. The
// first stage takes its chunk size from entry 0; the image blocks take entries
// 5 to 70, which bounds an image to 3,923,968 bytes.
// g_TransferBuffer is the 64 KiB buffer that holds the chunk or block being
// sent. It is thread_local: each download runs on its own thread, and several
// downloads may run in one process at once, so each thread has its own. Only
// a thread that uses it gets one, on the heap at its first use: as a plain
// thread_local array it would be cleared for every thread the process
// starts, 64 MiB for a station of a thousand ports.
#pragma once

#include <cstdint>

constexpr int kBlockTableSize = 71;
extern const std::int32_t g_BlockSizes[kBlockTableSize];

constexpr int kTransferBufferSize = 65536;
// The calling thread's buffer, made at its first call; freed when the thread ends.
std::uint8_t (&ThisThreadsTransferBuffer())[kTransferBufferSize];
// Inline, so that every file that uses it initializes it itself.
inline thread_local std::uint8_t (&g_TransferBuffer)[kTransferBufferSize] = ThisThreadsTransferBuffer();

// The count of image blocks an image of nLength bytes takes from table entry
// nFirstIndex on; -1 when the table ends before the image does.
int ImageBlockCount(unsigned long long nLength, int nFirstIndex);
