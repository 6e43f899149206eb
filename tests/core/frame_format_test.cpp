// Frame bytes, checksums, reply judging and the block table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/BlockTable.h"
#include "protocol/FrameFormat.h"
#include "protocol/ProtocolLimits.h"

namespace {

// Checks the parts of the protocol that need neither port nor module: the checksum and address
// lines, the frame arithmetic, the judging of replies and the block table. The reply tests feed
// bytes to a CReplyGatherer through Add, in pieces as reads would bring them, and then ask whether
// the reply is accepted or stale. A reply is 13 bytes: eight address digits, one status character
// and four more. Each test has a gatherer of its own, so no bytes carry over between cases.
std::vector<std::uint8_t> Frame(std::uint8_t fill) { return std::vector<std::uint8_t>(kFrameSize, fill); }

TEST(FrameFormat, ChecksumLines) {
    char szLine[8];
    // 2048 times 0xFF is 0x7F800, whose low byte is 00; a 16-bit sum would print F800 instead.
    auto ones = Frame(0xFF);
    FormatChecksumLine(szLine, FrameChecksum(ones.data()));
    EXPECT_STREQ(szLine, "0000\r");

    auto single = Frame(0);
    single[1000] = 0x5A;
    FormatChecksumLine(szLine, FrameChecksum(single.data()));
    EXPECT_STREQ(szLine, "005A\r");

    // The first and the last byte of the frame are both set, so a loop that misses either end does
    // not reach 1 + 2 + 4 = 7.
    auto three = Frame(0);
    three[0] = 1;
    three[1] = 2;
    three[2047] = 4;
    FormatChecksumLine(szLine, FrameChecksum(three.data()));
    EXPECT_STREQ(szLine, "0007\r");
}

TEST(FrameFormat, AddressLinesAndFrameCounts) {
    char szLine[16];
    FormatAddressLine(szLine, 0);
    EXPECT_STREQ(szLine, "00000000\r");
    FormatAddressLine(szLine, 0x8800);
    EXPECT_STREQ(szLine, "00008800\r");
    FormatAddressLine(szLine, 0xF800);
    EXPECT_STREQ(szLine, "0000F800\r");
    FormatAddressLine(szLine, 0xFFFFFFFF);
    EXPECT_STREQ(szLine, "FFFFFFFF\r");

    EXPECT_EQ(FrameCount(0), 0);
    EXPECT_EQ(FrameCount(1), 1);
    EXPECT_EQ(FrameCount(2048), 1);
    EXPECT_EQ(FrameCount(2049), 2);
    // 17 frames hold 34816 bytes and 400 are left over, so an 18th is needed; 18 times 2048 is the
    // 36864 below.
    EXPECT_EQ(FrameCount(35216), 18);
    EXPECT_EQ(WholeFrames(35216), 36864);
    EXPECT_EQ(WholeFrames(0), 0);
}

struct ReplyCase {
    const char* pszName;
    std::vector<std::string> reads;
    bool bComplete;
    bool bAccepted;
};

class Replies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, JudgedOnTheFirstThirteenBytes) {
    const ReplyCase& c = GetParam();
    CReplyGatherer reply;
    bool bComplete = false;
    // The value of the last Add is the one that counts: for 5 + 8 bytes the first call is still
    // short and the second reaches 13.
    for (const std::string& read : c.reads)
        bComplete = reply.Add(reinterpret_cast<const std::uint8_t*>(read.data()), static_cast<int>(read.size()));
    EXPECT_EQ(bComplete, c.bComplete) << c.pszName;
    EXPECT_EQ(reply.Accepts("00000800\r"), c.bAccepted) << c.pszName;
}

// Complete and accepted are separate: a refusal or a wrong address is a whole reply that is not
// accepted. A stray byte ahead shifts the address by one place and spoils the match, while bytes
// after the 13th change nothing.
INSTANTIATE_TEST_SUITE_P(
    Gathering, Replies,
    ::testing::Values(ReplyCase{"one burst", {"000008000OK\r\n"}, true, true},
                      ReplyCase{"split 5 + 8", {"00000", "8000OK\r\n"}, true, true},
                      ReplyCase{"split 8 + 5", {"00000800", "0OK\r\n"}, true, true},
                      ReplyCase{"refused", {"000008001OK\r\n"}, true, false},
                      ReplyCase{"wrong address", {"000010000OK\r\n"}, true, false},
                      ReplyCase{"stray byte ahead", {"\n000008000OK\r\n"}, true, false},
                      ReplyCase{"longer reply", {"000008000OK\r\nxyz"}, true, true},
                      ReplyCase{"short", {"0000080"}, false, false}),
    [](const ::testing::TestParamInfo<ReplyCase>& caseInfo) {
        // Test names may hold only letters, digits and underscores and must differ within the
        // suite: "split 5 + 8" becomes "split_5___8".
        std::string name = caseInfo.param.pszName;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Which replies are stale for the frame at 0x1000, after a call whose last
// frame was at 0xF800: the ones naming an earlier frame of this call or that
// last frame; never the current frame, a later one, noise or a short reply.
struct StaleCase {
    const char* pszName;
    std::string bytes;
    std::uint32_t dwPreviousLast;
    bool bStale;
};

class StaleReplies : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleReplies, AreToldByTheAddressTheyName) {
    const StaleCase& c = GetParam();
    CReplyGatherer reply;
    reply.Add(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), static_cast<int>(c.bytes.size()));
    // With the current frame at 0x1000, the earlier frames of this call are those at 0 and 0x800.
    EXPECT_EQ(reply.StartsWithStaleReply(0x1000, c.dwPreviousLast), c.bStale) << c.pszName;
}

// The status character plays no part: 00000800 with status 9 is stale too. 0x400 lies between two
// frames of 0x800 bytes, so it names none. When the previous call's last frame has the current
// address, the reply counts as current.
INSTANTIATE_TEST_SUITE_P(
    Addresses, StaleReplies,
    ::testing::Values(StaleCase{"first frame of the call", "000000000:5A\r", 0xF800, true},
                      StaleCase{"frame just before", "000008009:5A\r", kNoFrame, true},
                      StaleCase{"previous call's last frame", "0000F8000:5A\r", 0xF800, true},
                      StaleCase{"that frame without a previous call", "0000F8000:5A\r", kNoFrame, false},
                      StaleCase{"the current frame", "000010000:5A\r", 0xF800, false},
                      StaleCase{"the current frame refused", "000010009:5A\r", 0x1000, false},
                      StaleCase{"a later frame", "000018000:5A\r", 0xF800, false},
                      StaleCase{"not a frame's address", "000004000:5A\r", kNoFrame, false},
                      StaleCase{"lower-case digits", "0000f8000:5A\r", 0xF800, false},
                      StaleCase{"noise ahead", "*000000000:5A", 0xF800, false},
                      StaleCase{"too short to judge", "000000000:5A", 0xF800, false}),
    [](const ::testing::TestParamInfo<StaleCase>& caseInfo) {
        // The apostrophe has to go as well: "not a frame's address" becomes
        // "not_a_frame_s_address".
        std::string name = caseInfo.param.pszName;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(ReplyGatherer, DropsAStaleReplyAndKeepsWhatFollows) {
    CReplyGatherer reply;
    // One whole reply of 13 bytes and the first 8 of the next, 21 in all.
    const std::string twoReplies = "000000000:5A\r00000800";
    reply.Add(reinterpret_cast<const std::uint8_t*>(twoReplies.data()), static_cast<int>(twoReplies.size()));
    ASSERT_TRUE(reply.StartsWithStaleReply(0x800, kNoFrame));
    reply.DropReply();
    EXPECT_EQ(reply.Count(), 8);
    // The 8 bytes left are too few to judge, and they name the current frame anyway.
    EXPECT_FALSE(reply.StartsWithStaleReply(0x800, kNoFrame));
    const std::string rest = "0:5A\r";
    // 8 + 5 makes 13, so the second reply is complete across the drop.
    EXPECT_TRUE(reply.Add(reinterpret_cast<const std::uint8_t*>(rest.data()), static_cast<int>(rest.size())));
    EXPECT_TRUE(reply.Accepts("00000800\r"));
    // Before the drop this byte held the first digit of the second reply. The refilled reply ends
    // at byte 12, so only clearing can make it 0.
    EXPECT_EQ(reply.Bytes()[13], 0) << "nothing of the dropped reply is left behind";
    reply.DropReply();
    EXPECT_EQ(reply.Count(), 0);
}

TEST(ReplyGatherer, NeverWritesBeyondItsArea) {
    CReplyGatherer reply;
    std::vector<std::uint8_t> noise(kReplyReadSize, 'x');
    for (int i = 0; i < 10; ++i) {
        ASSERT_LE(reply.NextReadSize(), kReplyReadSize);
        // Adds a full read even when NextReadSize has announced less, so Add itself has to cut
        // what no longer fits.
        reply.Add(noise.data(), static_cast<int>(noise.size()));
    }
    EXPECT_EQ(reply.Count(), kReplyAreaSize);
    EXPECT_EQ(reply.NextReadSize(), 0);
    reply.Reset();
    EXPECT_EQ(reply.Count(), 0);
    EXPECT_EQ(reply.Bytes()[0], 0);
}

TEST(BlockTable, SeventyOneEntriesOfWholeFrames) {
    long long nImageCapacity = 0;
    for (int i = 0; i < kBlockTableSize; ++i) {
        EXPECT_EQ(g_BlockSizes[i], i < 64 ? 65536 : 8192) << i;
        EXPECT_EQ(g_BlockSizes[i] % kFrameSize, 0);
        // Entries 5 to 63 give 59 times 65536 and entries 64 to 70 give 7 times 8192: 3866624 +
        // 57344 = 3923968.
        if (i >= 5) nImageCapacity += g_BlockSizes[i];
    }
    EXPECT_EQ(nImageCapacity, kImageCapacity);
    EXPECT_EQ(kImageCapacity, 3923968);
}

// The image's blocks from entry 5: full ones, then the rest; none past entry 70.
TEST(BlockTable, CountsTheBlocksOfAnImage) {
    EXPECT_EQ(ImageBlockCount(0, 5), 0);
    EXPECT_EQ(ImageBlockCount(1, 5), 1);
    EXPECT_EQ(ImageBlockCount(65536, 5), 1);
    EXPECT_EQ(ImageBlockCount(65537, 5), 2);
    // The 59 large blocks from entry 5 are full, so the one byte more takes the first small block.
    EXPECT_EQ(ImageBlockCount(59ULL * 65536 + 1, 5), 60);
    // All 59 large and 7 small blocks are used; one byte beyond that gives -1 rather than a count.
    EXPECT_EQ(ImageBlockCount(kImageCapacity, 5), 66);
    EXPECT_EQ(ImageBlockCount(kImageCapacity + 1, 5), -1);
}

}  // namespace
