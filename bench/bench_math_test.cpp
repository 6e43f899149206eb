// The floor of a download and the statistics of the benchmark table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "bench/stats.h"
#include "protocol/DownloadShape.h"

namespace drovik::bench {
namespace {

// One row of the size table: an image length and the image frames and blocks it must be cut into.
struct ShapeCase {
    int64_t bytes;
    int imageFrames;
    int blocks;
};

class DownloadShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DownloadShapeTest, CountsFramesAndBlocksAsTheTableCutsThem) {
    const ShapeCase c = GetParam();
    const DownloadShape shape = ShapeOfDownload(c.bytes);
    // The loader's share does not depend on the image: even the empty one costs these frames.
    EXPECT_EQ(shape.loaderFrames, 18);
    EXPECT_EQ(shape.imageFrames, c.imageFrames);
    EXPECT_EQ(shape.blocks, c.blocks);
    // Answers, SUB_END, start block and EOT; 2062 bytes a frame; PROG a block.
    EXPECT_EQ(shape.bytesToModule, 41 + 2062LL * shape.frames() + 9LL * c.blocks);
    // The first announcement and the sync lines; 13 bytes a reply.
    EXPECT_EQ(shape.bytesFromModule, 42 + 13LL * shape.frames());
    // 0.3 s is spent once, even with no block, and each block adds 5 s.
    EXPECT_DOUBLE_EQ(shape.pauseSeconds, 0.3 + 5.0 * c.blocks);
}

// The sizes sit on the edges of the cut. 2048 bytes fill one frame and 2049 need a second; 65536
// bytes fill the 32 frames of one block and 65537 open the next. After 59 such blocks (1888
// frames) the blocks get shorter: the last 28 frames up to 1916 take 7 more blocks.
INSTANTIATE_TEST_SUITE_P(Sizes, DownloadShapeTest,
                         ::testing::Values(ShapeCase{0, 0, 0}, ShapeCase{1, 1, 1}, ShapeCase{2048, 1, 1},
                                           ShapeCase{2049, 2, 1}, ShapeCase{65536, 32, 1},
                                           ShapeCase{65537, 33, 2}, ShapeCase{59LL * 65536, 1888, 59},
                                           ShapeCase{59LL * 65536 + 1, 1889, 60},
                                           ShapeCase{3923968, 1916, 66},
                                           ShapeCase{3923968 + 4096, 1916, 66}),  // clamped to the table
                         [](const ::testing::TestParamInfo<ShapeCase>& param) {
                             // gtest wants unique names of letters, digits and underscores; no
                             // size appears twice, so the byte count is enough.
                             return "Bytes" + std::to_string(param.param.bytes);
                         });

TEST(WireFloorTest, TwoBlocksCostTheLineThePausesAndTheQuietTime) {
    // 170,251 bytes at 57600/11 bytes a second, 10.3 s of pauses, 82 × 10 ms.
    const DownloadShape shape = ShapeOfDownload(2 * 65536);
    // 82 frames are 18 of the loader and 64 of the image: 41 + 2062 × 82 + 9 × 2 = 169143 bytes
    // out, 42 + 13 × 82 = 1108 back.
    EXPECT_EQ(shape.wireBytes(), 170251);
    EXPECT_NEAR(shape.floorSeconds(), 170251.0 * 11.0 / 57600.0 + 10.3 + 0.82, 1e-9);
    EXPECT_NEAR(shape.frameMegabytes(), 82 * 2048 / 1e6, 1e-12);
}

TEST(WireFloorTest, FramesOfABlockFollowEachOtherAndBlocksChangeAtTheTableEntries) {
    const DownloadShape shape = ShapeOfDownload(3923968);
    const std::pair<int, int> frameAndBlock[] = {{0, 0},     {31, 0},    {32, 1},    {1887, 58},
                                                 {1888, 59}, {1891, 59}, {1892, 60}, {1915, 65}};
    for (const auto& [frame, block] : frameAndBlock)
        EXPECT_EQ(BlockOfImageFrame(shape, frame), block) << frame;
    // Frames count from 0, so 1916 is one past the last and belongs to no block.
    EXPECT_EQ(BlockOfImageFrame(shape, 1916), -1);
}

TEST(StatsTest, MedianSpreadAndNearestRankPercentile) {
    EXPECT_DOUBLE_EQ(Summarize({3, 1, 2}).median, 2);
    EXPECT_DOUBLE_EQ(Summarize({4, 1, 3, 2}).median, 2.5);
    std::vector<double> hundred;
    // Filled from the largest down, so that the figures below hold only if the order of the
    // samples does not matter.
    for (int i = 100; i >= 1; --i) hundred.push_back(i);
    const Summary s = Summarize(hundred);
    EXPECT_EQ(s.count, 100);
    EXPECT_DOUBLE_EQ(s.min, 1);
    EXPECT_DOUBLE_EQ(s.max, 100);
    EXPECT_DOUBLE_EQ(s.p99, 99);
    EXPECT_DOUBLE_EQ(Summarize({5, 1, 9, 7, 3, 2, 8, 4, 6, 10}).p99, 10);  // a rank past the last is the last
    EXPECT_DOUBLE_EQ(Summarize({5, 1, 9}).p99, 9);
    // No samples must give NaN, not a 0 that could pass for a measured time.
    EXPECT_TRUE(std::isnan(Summarize({}).median));
    EXPECT_TRUE(std::isnan(Summarize({}).p99));
}

}  // namespace
}  // namespace drovik::bench
