/*
 * Works out from an image's size alone how many frames, blocks and bytes a download takes, and a
 * lower bound on its time. ShapeOfDownload fills the totals; BlockOfImageFrame maps a frame back
 * to its block. Both walk the blocks through ForEachBlock, so their numbering agrees.
 */
#include "protocol/DownloadShape.h"

#include <algorithm>
#include <cstdint>

#include "protocol/BlockTable.h"
#include "protocol/FrameFormat.h"
#include "protocol/LoaderImage.h"
#include "protocol/ProtocolLimits.h"

namespace {

constexpr int64_t kFrameOnWire = kAddressLineLength + kFrameSize + kChecksumLineLength;  // 2062
// ">rom-dn<\r", SUB_END, ">kelsio1\r", "0004\r", EOT; PROG is counted per block.
constexpr int64_t kFixedLinesToModule = 9 + 9 + 9 + 5 + 9;
constexpr int64_t kProgLine = 9;
// The boot monitor's first announcement "\rPalmor CM boot 2.10\rROM-DN\r" and
// the first stage's "synch\r" and "VORKA01\r".
constexpr int64_t kAnnouncementBytes = 28 + 6 + 8;
constexpr double kPausesPerDownload = (kPauseBeforeFirstStageMs + kPauseBeforeImageMs) / 1000.0;
constexpr double kPausePerBlock = kPauseAfterProgMs / 1000.0;

// Calls visit(blockBytes) for every image block, in order.
template <class Visit>
void ForEachBlock(int64_t imageBytes, Visit visit) {
    // Rounded up, since a part-filled chunk counts as a whole one; each chunk moves the image's
    // first entry up by one.
    const int loaderChunks = static_cast<int>((kLoaderImageSize + g_BlockSizes[0] - 1) / g_BlockSizes[0]);
    int64_t left = std::min<int64_t>(imageBytes, kImageCapacity);
    for (int index = kStartBlock + loaderChunks; left > 0 && index < kBlockTableSize; ++index) {
        const int64_t bytes = std::min<int64_t>(left, g_BlockSizes[index]);
        visit(bytes);
        left -= bytes;
    }
}

}  // namespace

double DownloadShape::frameMegabytes() const { return static_cast<double>(frames()) * kFrameSize / 1e6; }

double DownloadShape::floorSeconds() const {
    return static_cast<double>(wireBytes()) / kLineBytesPerSecond + pauseSeconds + frames() * kQuietSeconds;
}

DownloadShape ShapeOfDownload(int64_t imageBytes) {
    DownloadShape shape;
    shape.imageBytes = std::clamp<int64_t>(imageBytes, 0, kImageCapacity);
    shape.loaderFrames = FrameCount(static_cast<long long>(kLoaderImageSize));
    ForEachBlock(shape.imageBytes, [&](int64_t bytes) {
        // Summed block by block, as BlockOfImageFrame does.
        shape.imageFrames += FrameCount(bytes);
        ++shape.blocks;
    });
    // Needs the totals of the walk above: 70000 bytes make 2 blocks, so 18 bytes of PROG lines.
    shape.bytesToModule = kFixedLinesToModule + shape.frames() * kFrameOnWire + shape.blocks * kProgLine;
    shape.bytesFromModule = kAnnouncementBytes + static_cast<int64_t>(shape.frames()) * kReplyLength;
    shape.pauseSeconds = kPausesPerDownload + shape.blocks * kPausePerBlock;
    return shape;
}

// Frames count from 0 over the image alone: with 32-frame blocks, frame 31 is in block 0 and frame
// 32 in block 1. A frame past the end gives -1.
int BlockOfImageFrame(const DownloadShape& shape, int imageFrame) {
    int block = 0;
    int first = 0;
    int result = -1;
    ForEachBlock(shape.imageBytes, [&](int64_t bytes) {
        const int frames = FrameCount(bytes);
        // The walk cannot stop early and later blocks pass the second test too, so the first match
        // is kept.
        if (result < 0 && imageFrame < first + frames) result = block;
        first += frames;
        ++block;
    });
    return result;
}
