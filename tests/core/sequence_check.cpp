// The whole download of an image of one length: what the tool pauses, counts
// and reports, and what the module receives, in which order.
#include "tests/core/sequence_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "protocol/BlockTable.h"
#include "tests/core/engine_output.h"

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

// The module's announcements, the answers it got, its controls and its
// stages, in order; an answer without the time it took, and no event with
// the pause before it.
std::vector<std::string> HandshakeAndControls(const std::vector<sim::TranscriptEvent>& events) {
    std::vector<std::string> texts;
    for (const sim::TranscriptEvent& event : events) {
        using sim::EventKind;
        if (event.kind != EventKind::kAnnounce && event.kind != EventKind::kAnswer &&
            event.kind != EventKind::kControl && event.kind != EventKind::kStage)
            continue;
        std::string text = event.text;
        text.erase(std::min(text.find(event.kind == EventKind::kAnswer ? ", " : " (after a pause of "),
                            text.size()));
        texts.push_back(text);
    }
    return texts;
}

}  // namespace

TEST_P(DownloadSequence, SendsTheImageInBlocksBetweenItsControlLines) {
    const SequenceCase& c = GetParam();
    StartModule(PromptModule());
    const std::vector<std::uint8_t> image = PatternBytes(c.nLength, static_cast<std::uint32_t>(c.nLength));
    UseImage(image);
    ASSERT_EQ(RunDetectAndDownload(120000), 1) << Transcript();
    ASSERT_TRUE(module_->WaitForEot(std::chrono::milliseconds(3000))) << Transcript();
    test::PauseFor(50);  // anything sent after EOT would have arrived

    // What the module should see, in order: the answers to its announcements,
    // the first stage's end and its sync lines, the start block, then PROG
    // after every block (the first stage has taken entry 4, so the image
    // starts at entry 5; every block but the last is full) and one EOT.
    std::vector<std::string> expectedEvents = {"boot monitor: \"\\rPalmor CM boot 2.10\\rROM-DN\\r\"",
                                               "answer \">rom-dn<\\r\" received",
                                               "SUB_END after 18 first-stage frames",
                                               "first stage ok: 35216 bytes, header and CRCs verified",
                                               "first stage starts",
                                               "first stage: sync sent, \"synch\\r\" and \"VORKA01\\r\"",
                                               "answer \">kelsio1\\r\" received",
                                               "start block 0004"};
    std::vector<DWORD> expectedPauses = {200, 100};
    long long nLeft = static_cast<long long>(c.nLength);
    int nIndex = 5;
    int nBlock = 0;
    while (nLeft > 0) {
        ASSERT_LT(nIndex, kBlockTableSize);
        const long long nSize = nIndex <= 63 ? 65536 : 8192;
        EXPECT_EQ(g_BlockSizes[nIndex], nSize);
        const long long nRead = std::min(nLeft, nSize);
        nLeft -= nRead;
        ++nIndex;
        ++nBlock;
        const long long nFrames = (nRead + 2047) / 2048;
        expectedEvents.push_back(
            Printf("PROG: block %lld programmed, %lld frames, %lld bytes", nBlock, nFrames, nFrames * 2048));
        expectedPauses.push_back(5000);
    }
    expectedEvents.push_back("EOT");
    expectedEvents.push_back(Printf("image complete: %lld blocks, %lld bytes, clean", nBlock,
                                    static_cast<long long>((c.nLength + 2047) / 2048 * 2048)));
    EXPECT_EQ(HandshakeAndControls(module_->TranscriptEvents()), expectedEvents) << Transcript();
    EXPECT_EQ(clock_.Pauses(11), expectedPauses) << "the 10 ms polls left out";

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
    EXPECT_EQ(StepNames(Steps()), expectedSteps);

    // The first stage went out as 18 frames, padded with 0xFF after its 35216
    // bytes (the module checks its header, its CRCs and the padding).
    const sim::SimCounters counters = module_->Counters();
    EXPECT_EQ(counters.loader_frames, 18);
    EXPECT_EQ(counters.image_frames, static_cast<int>(nWhole / 2048));
    EXPECT_EQ(counters.frames_refused, 0);
    EXPECT_EQ(counters.checks_failed, 0) << Transcript();
    EXPECT_EQ(counters.downloads_completed, 1);
    EXPECT_TRUE(module_->LastDownloadClean());
    EXPECT_EQ(module_->State(), sim::ModuleState::kDone);
    const std::vector<std::uint8_t> received = module_->ReceivedImage();
    EXPECT_EQ(received.size(), nWhole);
    EXPECT_TRUE(received == PadToFrames(image)) << "the module holds the file, padded with 0xFF to whole frames";
}

}  // namespace drovik::coretest
