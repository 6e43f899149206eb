// The download sequence against the simulated module: images of the short
// lengths, a file read before the download, an image too large for the
// module, a file that shrinks while it is sent, a Cancel during the
// handshake, a restart or a hang-up in a pause after PROG, and an EOT the
// port does not take.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "protocol/FrameFormat.h"
#include "protocol/ProtocolLimits.h"
#include "tests/core/engine_output.h"
#include "tests/core/sequence_check.h"

namespace drovik::coretest {
namespace {

using std::chrono::milliseconds;
using sim::EventKind;

INSTANTIATE_TEST_SUITE_P(Quick, DownloadSequence,
                         ::testing::Values(SequenceCase{"Empty", 0}, SequenceCase{"OneByte", 1},
                                           SequenceCase{"OneFullBlock", 65536},
                                           SequenceCase{"OneBlockAndOneByte", 65537},
                                           SequenceCase{"ThreeBlocksAndAPartFrame", 3 * 65536 + 2048 + 100}),
                         SequenceCaseName);

using Download = DownloadFixture;

// The file position is moved to the start before anything is read.
TEST_F(Download, AFileReadBeforeTheDownloadIsSentFromItsFirstByte) {
    StartModule(PromptModule());
    const std::vector<std::uint8_t> image = PatternBytes(70000, 21);
    UseImage(image);
    std::vector<std::uint8_t> scratch(50000);
    ASSERT_EQ(file_.Read(scratch.data(), 50000), 50000u);
    ASSERT_EQ(RunDetectAndDownload(), 1) << Transcript();
    ASSERT_TRUE(module_->WaitForEot(std::chrono::milliseconds(3000))) << Transcript();
    EXPECT_EQ(module_->ReceivedImage(), PadToFrames(image));
    EXPECT_EQ(engine_.m_nTotal, 35u * 2048u)
        << "the whole file's length, not what is left after the position";
    EXPECT_EQ(ModuleEvents(EventKind::kControl),
              (std::vector<std::string>{"SUB_END after 18 first-stage frames", "start block 0004",
                                        "PROG: block 1 programmed, 32 frames, 65536 bytes",
                                        "PROG: block 2 programmed, 3 frames, 6144 bytes", "EOT"}));
}

// Beside the steps that say how far it has come, the engine tells the
// conversation in detail: the module's lines as text, each first-stage chunk
// and image block with its size, every frame with its place, address and
// checksum, and SUB_END and PROG; EOT is Completed.
TEST_F(Download, TheDetailStepsTellTheWholeConversation) {
    StartModule(PromptModule());
    const std::vector<std::uint8_t> image = PatternBytes(70000, 21);
    UseImage(image);
    ASSERT_EQ(RunDetectAndDownload(), 1) << Transcript();
    std::vector<std::string> expected{"module line \"Palmor CM boot 2.10\"", "module line \"ROM-DN\"",
                                      "chunk 1: 36864 bytes"};
    auto frames = [&expected](int nFrames, int nBlock) {
        for (int n = 1; n <= nFrames; ++n)
            expected.push_back("frame " + std::to_string(n) + " of block " + std::to_string(nBlock) +
                               " sent");
    };
    frames(18, 0);
    expected.insert(expected.end(), {"SUB_END", "module line \"synch\"", "module line \"VORKA01\"",
                                     "block 1 of 2: 65536 bytes"});
    frames(32, 1);
    expected.insert(expected.end(), {"PROG 1", "block 2 of 2: 4464 bytes"});
    frames(3, 2);
    expected.push_back("PROG 2");
    const std::vector<CDownloadStep> steps = Steps();
    EXPECT_EQ(DetailStepNames(steps), expected);

    // Each image frame's address and checksum are those the module was sent.
    const std::vector<std::uint8_t> padded = PadToFrames(image);
    std::size_t nOffset = 0;
    for (const CDownloadStep& step : steps) {
        if (step.kind != DownloadStepKind::FrameSent || step.nBlock == 0) continue;
        EXPECT_EQ(step.dwAddress, static_cast<DWORD>(step.nFrame - 1) * kFrameSize);
        ASSERT_LT(nOffset, padded.size());
        EXPECT_EQ(step.nChecksum, FrameChecksum(padded.data() + nOffset)) << StepName(step);
        nOffset += kFrameSize;
    }
    EXPECT_EQ(nOffset, padded.size());
    EXPECT_EQ(StepNames(steps).back(), "completed");
}

// The image blocks take table entries 5 to 70 at most: one byte more is
// refused before the first stage goes out.
TEST_F(Download, AnImageTooLargeForTheModuleIsRefusedBeforeAnythingIsSent) {
    StartModule(PromptModule());
    UseImage(PatternBytes(3923969, 2));
    EXPECT_EQ(RunDetectAndDownload(), 0) << Transcript();
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::ImageTooLarge);
    EXPECT_EQ(engine_.m_Failure.nLength, 3923969u);
    EXPECT_EQ(engine_.m_bStop.load(), 1);
    const std::string reason = static_cast<const char*>(engine_.m_Failure.Describe());
    EXPECT_NE(reason.find("3923969 bytes"), std::string::npos) << reason;

    // The module reads on a thread of its own: a busy machine may hold it up.
    EXPECT_TRUE(test::WaitUntil([this] { return module_->Counters().bytes_received >= 9; }));
    test::PauseFor(100);
    EXPECT_EQ(module_->Counters().bytes_received, 9) << "only the answer to the boot monitor";
    EXPECT_EQ(module_->Counters().loader_frames, 0);
    EXPECT_EQ(StepNames(Steps()),
              (std::vector<std::string>{"waiting", "detected", "failed: image-too-large"}));
    EXPECT_TRUE(clock_.Pauses(11).empty()) << "not even the 200 ms pause before the first stage";
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"module detection ok !"});
}

// The file is cut back to its first block while that block is being sent:
// the second block's read finds nothing, and the download ends without EOT.
TEST_F(Download, AFileThatShrinksEndsTheDownloadWithoutEot) {
    const std::string path = ImagePath();
    on_module_event_ = [path](const sim::TranscriptEvent& event) {
        if (event.kind == EventKind::kFrame && event.text.rfind("image frame 5 ", 0) == 0) {
            EXPECT_EQ(truncate(path.c_str(), 65536), 0);
        }
    };
    StartModule(PromptModule());
    UseImage(PatternBytes(3 * 65536, 4));
    EXPECT_EQ(RunDetectAndDownload(), 0) << Transcript();
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::FileShrank);
    EXPECT_EQ(engine_.m_Failure.nBlock, 2);
    EXPECT_EQ(engine_.m_bStop.load(), 1);
    EXPECT_FALSE(engine_.m_Failure.Describe().IsEmpty());
    EXPECT_EQ(StepNames(Steps()), (std::vector<std::string>{"waiting", "detected", "first stage",
                                                            "block 1 of 3", "failed: file-shrank"}));
    EXPECT_TRUE(test::WaitUntil([this] { return ModuleEvents(EventKind::kControl).size() >= 3; }));
    test::PauseFor(100);
    EXPECT_EQ(ModuleEvents(EventKind::kControl),
              (std::vector<std::string>{"SUB_END after 18 first-stage frames", "start block 0004",
                                        "PROG: block 1 programmed, 32 frames, 65536 bytes"}));
    EXPECT_EQ(module_->Counters().image_frames, 32);
    EXPECT_EQ(module_->Counters().downloads_completed, 0);
}

// A Cancel while the tool waits for the first stage's sync lines ends the
// download there: nothing goes out after SUB_END.
TEST_F(Download, AStopRequestEndsTheWaitForTheFirstStage) {
    sim::SimOptions options = PromptModule();
    options.protocol.sync_pause_ms = 3000;  // the first stage takes its time to announce itself
    StartModule(options);
    UseImage(PatternBytes(4096, 8));
    StartWorker([](CDownloadEngine& engine) {
        if (engine.DetectModule() != 1) return -1;
        return engine.RunDownload();
    });
    ASSERT_TRUE(module_->transcript().WaitFor(EventKind::kControl, "SUB_END", milliseconds(10000)))
        << Transcript();
    test::PauseFor(20);
    engine_.RequestStop();
    ASSERT_TRUE(WaitForWorker(1000)) << "the stop request wakes the wait";
    EXPECT_EQ(WorkerResult(), 0);
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::Stopped);
    EXPECT_TRUE(engine_.m_Failure.Describe().IsEmpty()) << "a Cancel shows no message";
    EXPECT_EQ(engine_.m_bStop.load(), 1);

    EXPECT_TRUE(test::WaitUntil([this] { return module_->Counters().bytes_received >= 9 + 18 * 2062 + 9; }));
    test::PauseFor(100);
    EXPECT_EQ(module_->Counters().bytes_received, 9 + 18 * 2062 + 9) << "nothing after SUB_END";
    EXPECT_EQ(module_->State(), sim::ModuleState::kStageWaitAnswer);
    EXPECT_EQ(ModuleEvents(EventKind::kControl), std::vector<std::string>{"SUB_END after 18 first-stage frames"});
    EXPECT_EQ(StepNames(Steps()), (std::vector<std::string>{"waiting", "detected", "failed: stopped"}))
        << "the first stage never counted as sent";
    EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"module detection ok !", "Synchronizing..."}));
}

// ---- A failure in a pause after PROG ---------------------------------------------

// The module restarts, or its line hangs up, right after it has programmed a
// block: inside the tool's pause, which the clock holds until the fault has
// reached the tool's port. The tool looks at the port before it goes on, so
// the download ends there: no EOT after the last pause, and no frame of the
// next block after a middle one.
struct PauseFaultCase {
    const char* pszName;
    std::size_t nLength;  // 3000: one block, so its pause is the last; more: two blocks
    bool bRestart;        // else a hang-up
    FailureCause cause;
    const char* pszWords;  // in the message
};

void PrintTo(const PauseFaultCase& c, std::ostream* os) { *os << c.pszName; }

class PauseFaults : public DownloadFixture, public ::testing::WithParamInterface<PauseFaultCase> {};

// The boot monitor's first announcement: "\rPalmor CM boot 2.10\rROM-DN\r".
constexpr DWORD kBootAnnouncementLength = 28;

TEST_P(PauseFaults, EndTheDownloadWithoutEot) {
    const PauseFaultCase& c = GetParam();
    sim::SimOptions options = PromptModule();
    (c.bRestart ? options.faults.reset_after_prog : options.faults.hangup_after_prog) = 1;
    StartModule(options);
    const std::vector<std::uint8_t> image = PatternBytes(c.nLength, 41);
    UseImage(image);
    if (c.bRestart) {
        clock_.HoldPauseUntil(5000, 1, [this] {
            DWORD dwErrors = 0;
            COMSTAT stat{};
            return ClearCommError(engine_.m_Serial.m_hComm, &dwErrors, &stat) &&
                   stat.cbInQue >= kBootAnnouncementLength;
        });
    } else {
        clock_.HoldPauseUntil(5000, 1, [this] { return module_->HungUp(); });
    }
    EXPECT_EQ(RunDetectAndDownload(), 0) << Transcript();

    EXPECT_EQ(engine_.m_Failure.cause, c.cause);
    EXPECT_EQ(engine_.m_Failure.nBlock, 1);
    EXPECT_EQ(engine_.m_Failure.nFrame, 0) << "no frame: the pause after the block";
    const std::string reason = static_cast<const char*>(engine_.m_Failure.Describe());
    EXPECT_NE(reason.find(c.pszWords), std::string::npos) << reason;
    if (c.cause == FailureCause::PortLost) {
        EXPECT_NE(engine_.m_Failure.dwError, 0u);
    }
    EXPECT_EQ(engine_.m_bStop.load(), 1);

    EXPECT_EQ(StepNames(Steps()),
              (std::vector<std::string>{"waiting", "detected", "first stage",
                                        std::string("failed: ") + engine_.m_Failure.Code()}))
        << "the block whose pause failed is not reported programmed";
    EXPECT_EQ(clock_.Pauses(5000).size(), 1u);

    test::PauseFor(100);  // anything the tool still sent has arrived
    const int nFirstBlockFrames = std::min(FrameCount(c.nLength), 32);
    const sim::SimCounters counters = module_->Counters();
    EXPECT_EQ(counters.image_frames, nFirstBlockFrames) << "no frame of the next block";
    EXPECT_EQ(counters.blocks_programmed, 1);
    EXPECT_EQ(counters.downloads_completed, 0) << "no EOT";
    EXPECT_EQ(
        ModuleEvents(EventKind::kControl),
        (std::vector<std::string>{"SUB_END after 18 first-stage frames", "start block 0004",
                                  "PROG: block 1 programmed, " + std::to_string(nFirstBlockFrames) +
                                      " frames, " + std::to_string(nFirstBlockFrames * 2048) + " bytes"}))
        << "nothing after the first PROG\n"
        << Transcript();
    if (c.bRestart) {
        EXPECT_EQ(module_->State(), sim::ModuleState::kBootWaitAnswer) << "nothing reached the boot monitor";
        EXPECT_EQ(counters.checks_failed, 0) << Transcript();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, PauseFaults,
    ::testing::Values(
        PauseFaultCase{"RestartInTheLastPause", 3000, true, FailureCause::ModuleRestarted,
                       "the module restarted while it was programming image block 1"},
        PauseFaultCase{"HangUpInTheLastPause", 3000, false, FailureCause::PortLost,
                       "the serial port stopped working"},
        PauseFaultCase{"RestartInAMiddlePause", 65536 + 3000, true, FailureCause::ModuleRestarted,
                       "the module restarted while it was programming image block 1"},
        PauseFaultCase{"HangUpInAMiddlePause", 65536 + 3000, false, FailureCause::PortLost,
                       "the serial port stopped working"}),
    [](const ::testing::TestParamInfo<PauseFaultCase>& testInfo) { return std::string(testInfo.param.pszName); });

// An empty image goes from the start-block line to EOT with no pause to look
// after: the line hangs up in the 100 ms pause before it, and the EOT the
// port does not take is a lost port, not a completed download.
TEST_F(Download, AnEotThePortDoesNotTakeIsALostPort) {
    StartModule(PromptModule());
    UseImage({});
    clock_.HoldPauseUntil(kPauseBeforeImageMs, 1, [this] {
        module_->Stop();  // the line is gone
        return true;
    });
    EXPECT_EQ(RunDetectAndDownload(), 0);
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::PortLost);
    EXPECT_NE(engine_.m_Failure.dwError, 0u);
    EXPECT_EQ(engine_.m_bStop.load(), 1);
    EXPECT_EQ(StepNames(Steps()),
              (std::vector<std::string>{"waiting", "detected", "first stage", "failed: port-lost"}))
        << "the EOT write failed: no completed step";
}

}  // namespace
}  // namespace drovik::coretest
