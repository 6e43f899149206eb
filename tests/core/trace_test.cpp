// The engine's debug output over a whole clean download, line by line: the
// trace a maintainer reads is itself what these tests check. Every other
// core test reads the engine's steps or the module's transcript instead, so a
// change of a trace's wording fails here and nowhere else.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "protocol/FrameFormat.h"
#include "protocol/LoaderImage.h"
#include "tests/core/download_fixture.h"
#include "tests/core/engine_output.h"

namespace drovik::coretest {
namespace {

struct TraceCase {
    const char* pszName;
    std::size_t nLength;  // at most 59 blocks, so every image block is 65536 bytes
};

void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.nLength << " bytes"; }

class DownloadTrace : public DownloadFixture, public ::testing::WithParamInterface<TraceCase> {};

template <typename... Args>
std::string Printf(const char* format, Args... args) {
    char text[128];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// One SendFrames call: its size, then each frame's address line and checksum
// line as they went out, carriage returns included.
std::string FramesTrace(const std::vector<std::uint8_t>& data) {
    std::string trace = Printf("Send 0x%x bytes\n", static_cast<unsigned>(data.size()));
    for (std::size_t at = 0; at < data.size(); at += kFrameSize)
        trace += Printf("sent %08X\r\n%04X\r\n", static_cast<unsigned>(at), FrameChecksum(data.data() + at));
    return trace;
}

// The bytes from..from+n of image, padded with 0xFF to whole frames.
std::vector<std::uint8_t> Padded(const std::vector<std::uint8_t>& image, std::size_t from, std::size_t n) {
    std::vector<std::uint8_t> bytes(image.begin() + static_cast<long>(from),
                                    image.begin() + static_cast<long>(from + n));
    bytes.resize(static_cast<std::size_t>(WholeFrames(static_cast<long long>(n))), 0xFF);
    return bytes;
}

TEST_P(DownloadTrace, IsTheWholeDebugOutputLineByLine) {
    const TraceCase& c = GetParam();
    StartModule(PromptModule());
    const std::vector<std::uint8_t> image = PatternBytes(c.nLength, 51);
    UseImage(image);
    ASSERT_EQ(RunDetectAndDownload(), 1) << Transcript();

    // Detection: every byte of the boot monitor's announcement as it is read.
    std::string expected = ByteTrace("\rPalmor CM boot 2.10\rROM-DN\r");
    // The first stage: its first four bytes, each a signed character widened
    // to int ("ffffff.." from 0x80 on), then its frames.
    const std::vector<std::uint8_t> loader(g_LoaderImage, g_LoaderImage + kLoaderImageSize);
    expected += Printf("<%x %x,%x,%x> \n", static_cast<int>(static_cast<signed char>(loader[0])),
                       static_cast<int>(static_cast<signed char>(loader[1])),
                       static_cast<int>(static_cast<signed char>(loader[2])),
                       static_cast<int>(static_cast<signed char>(loader[3])));
    expected += FramesTrace(Padded(loader, 0, loader.size()));
    // SUB_END, the first stage's sync lines as they are read, the start block.
    expected += "send sub_end \n" + ByteTrace("synch\rVORKA01\r") + "start block 4, 1\nstart downlaod\n";
    // Each block: its size, what was read and what was left before the read;
    // its frames; PROG; what is left and the next table entry.
    std::size_t nLeft = c.nLength;
    int nIndex = 5;
    while (nLeft > 0) {
        const std::size_t nRead = std::min<std::size_t>(nLeft, 65536);
        expected += Printf("blksz = 65536, rdcnt = %zu, len = %zu\n", nRead, nLeft);
        expected += FramesTrace(Padded(image, c.nLength - nLeft, nRead));
        expected += "sent PROG\n";
        nLeft -= nRead;
        expected += Printf("len = %zu, blk = %d\n", nLeft, ++nIndex);
    }
    expected += "sent EOT\n";
    EXPECT_EQ(Trace(), expected);
}

INSTANTIATE_TEST_SUITE_P(Images, DownloadTrace,
                         ::testing::Values(TraceCase{"Empty", 0}, TraceCase{"OneByte", 1},
                                           TraceCase{"TwoBlocksAndAPartFrame", 2 * 65536 + 2048 + 100}),
                         [](const ::testing::TestParamInfo<TraceCase>& testInfo) {
                             return std::string(testInfo.param.pszName);
                         });

}  // namespace
}  // namespace drovik::coretest
