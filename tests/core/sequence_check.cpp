// The whole download of an image of one length: what the tool traces, pauses
// and counts, and what the module receives, in which order.
#include "sequence_check.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "BlockTable.h"
#include "LoaderImage.h"

namespace drovik::coretest {

std::string SequenceCaseName(const ::testing::TestParamInfo<SequenceCase>& info) {
    return std::string(info.param.pszName);
}

namespace {

std::string Printf(const char* format, long long a, long long b, long long c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

TEST_P(DownloadSequence, SendsTheImageInBlocksBetweenItsControlLines) {
    const SequenceCase& c = GetParam();
    StartModule(QuickModule());
    const std::vector<std::uint8_t> image = PatternBytes(c.nLength, static_cast<std::uint32_t>(c.nLength));
    UseImage(image);
    ASSERT_EQ(RunDetectAndDownload(120000), 1) << Transcript();
    ASSERT_TRUE(module_->WaitForEot(std::chrono::milliseconds(3000))) << Transcript();
    test::PauseFor(50);  // anything sent after EOT would have arrived

    // What the block loop should do: the first stage has taken entry 4, so the
    // image starts at entry 5; every block but the last is full.
    std::vector<std::string> expectedBlocks;
    std::vector<std::string> expectedLens;
    std::vector<std::string> expectedControls = {"SUB_END after 18 first-stage frames", "start block 0004"};
    std::vector<DWORD> expectedPauses = {200, 100};
    long long nLeft = static_cast<long long>(c.nLength);
    int nIndex = 5;
    int nBlock = 0;
    while (nLeft > 0) {
        ASSERT_LT(nIndex, kBlockTableSize);
        const long long nSize = nIndex <= 63 ? 65536 : 8192;
        EXPECT_EQ(g_BlockSizes[nIndex], nSize);
        const long long nRead = std::min(nLeft, nSize);
        expectedBlocks.push_back(Printf("blksz = %lld, rdcnt = %lld, len = %lld\n", nSize, nRead, nLeft));
        nLeft -= nRead;
        ++nIndex;
        ++nBlock;
        expectedLens.push_back(Printf("len = %lld, blk = %lld\n", nLeft, nIndex));
        const long long nFrames = (nRead + 2047) / 2048;
        expectedControls.push_back(Printf("PROG: block %lld programmed, %lld frames, %lld bytes", nBlock, nFrames,
                                          nFrames * 2048));
        expectedPauses.push_back(5000);
    }
    expectedControls.push_back("EOT");

    EXPECT_EQ(TraceLines("blksz = "), expectedBlocks);
    EXPECT_EQ(TraceLines("len = "), expectedLens);
    EXPECT_EQ(ModuleEvents(sim::EventKind::kControl), expectedControls) << Transcript();
    EXPECT_EQ(clock_.Pauses(11), expectedPauses) << "the 10 ms polls left out";
    EXPECT_EQ(TraceLines("sent PROG\n").size(), static_cast<std::size_t>(nBlock));
    EXPECT_EQ(TraceLines("sent EOT\n").size(), 1u);
    EXPECT_EQ(TraceLines("start block ").size(), 1u);
    // Between SUB_END and the start block the tool traces the sync lines it reads.
    EXPECT_NE(Trace().find("send sub_end \n<s>\n<y>\n<n>\n<c>\n<h>\n<\r>\n<V>\n<O>\n<R>\n<K>\n<A>\n<0>\n<1>\n<\r>\n"
                           "start block 4, 1\nstart downlaod\n"),
              std::string::npos);
    // The first stage's first four bytes, each as a signed character widened to int.
    char loaderTrace[64];
    std::snprintf(loaderTrace, sizeof loaderTrace, "<%x %x,%x,%x> \n", static_cast<int>(static_cast<signed char>(g_LoaderImage[0])),
                  static_cast<int>(static_cast<signed char>(g_LoaderImage[1])),
                  static_cast<int>(static_cast<signed char>(g_LoaderImage[2])),
                  static_cast<int>(static_cast<signed char>(g_LoaderImage[3])));
    EXPECT_NE(Trace().find(">\n" + std::string(loaderTrace) + "Send 0x9000 bytes\n"), std::string::npos) << loaderTrace;

    const std::uint32_t nWhole = static_cast<std::uint32_t>((c.nLength + 2047) / 2048 * 2048);
    EXPECT_EQ(engine_.m_nTotal, nWhole);
    EXPECT_EQ(engine_.m_nSent, nWhole);
    EXPECT_EQ(engine_.m_bStop.load(), 1);
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::None);
    const std::vector<int> percents = DownloadPercents();
    EXPECT_EQ(percents.size(), nWhole / 2048);
    if (!percents.empty()) {
        EXPECT_EQ(percents.back(), 100);
    }
    EXPECT_EQ(StatusTexts().size(), 2 + percents.size());

    // The steps a front end sees: waiting, detected, first stage, each block
    // of the count, completed.
    std::vector<std::string> expectedSteps = {"waiting", "detected", "first stage"};
    for (int k = 1; k <= nBlock; ++k) expectedSteps.push_back(Printf("block %lld of %lld", k, nBlock));
    expectedSteps.push_back("completed");
    std::vector<std::string> steps;
    for (const CDownloadStep& step : Steps()) steps.push_back(StepName(step));
    EXPECT_EQ(steps, expectedSteps);

    // The first stage went out as 18 frames, padded with 0xFF after its 35216
    // bytes (the module checks its header, its CRCs and the padding).
    const sim::SimCounters counters = module_->Counters();
    EXPECT_EQ(counters.loader_frames, 18);
    EXPECT_EQ(counters.image_frames, static_cast<int>(nWhole / 2048));
    EXPECT_EQ(counters.frames_refused, 0);
    EXPECT_EQ(counters.checks_failed, 0) << Transcript();
    EXPECT_EQ(counters.downloads_completed, 1);
    EXPECT_TRUE(module_->transcript().Contains(sim::EventKind::kStage, "first stage ok"));
    EXPECT_TRUE(module_->LastDownloadClean());
    EXPECT_EQ(module_->State(), sim::ModuleState::kDone);
    const std::vector<std::uint8_t> received = module_->ReceivedImage();
    EXPECT_EQ(received.size(), nWhole);
    EXPECT_TRUE(received == PadToFrames(image)) << "the module holds the file, padded with 0xFF to whole frames";
}

}  // namespace drovik::coretest
