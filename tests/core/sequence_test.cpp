// The download sequence against the simulated module: images of the short
// lengths, a file read before the download, an image too large for the
// module, a file that shrinks while it is sent, and a Cancel during the
// handshake.
#include <unistd.h>

#include <chrono>
#include <string>

#include "sequence_check.h"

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
    StartModule(QuickModule());
    const std::vector<std::uint8_t> image = PatternBytes(70000, 21);
    UseImage(image);
    std::vector<std::uint8_t> scratch(50000);
    ASSERT_EQ(file_.Read(scratch.data(), 50000), 50000u);
    ASSERT_EQ(RunDetectAndDownload(), 1) << Transcript();
    ASSERT_TRUE(module_->WaitForEot(std::chrono::milliseconds(3000))) << Transcript();
    EXPECT_EQ(module_->ReceivedImage(), PadToFrames(image));
    EXPECT_EQ(TraceLines("blksz = ").front(), "blksz = 65536, rdcnt = 65536, len = 70000\n");
}

// The image blocks take table entries 5 to 70 at most: one byte more is
// refused before the first stage goes out.
TEST_F(Download, AnImageTooLargeForTheModuleIsRefusedBeforeAnythingIsSent) {
    StartModule(QuickModule());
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
    EXPECT_TRUE(TraceLines("Send 0x").empty());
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
    StartModule(QuickModule());
    UseImage(PatternBytes(3 * 65536, 4));
    EXPECT_EQ(RunDetectAndDownload(), 0) << Transcript();
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::FileShrank);
    EXPECT_EQ(engine_.m_Failure.nBlock, 2);
    EXPECT_EQ(engine_.m_bStop.load(), 1);
    EXPECT_FALSE(engine_.m_Failure.Describe().IsEmpty());
    EXPECT_EQ(TraceLines("blksz = "), (std::vector<std::string>{"blksz = 65536, rdcnt = 65536, len = 196608\n",
                                                              "blksz = 65536, rdcnt = 0, len = 131072\n"}));
    EXPECT_TRUE(test::WaitUntil([this] { return ModuleEvents(EventKind::kControl).size() >= 3; }));
    test::PauseFor(100);
    EXPECT_EQ(ModuleEvents(EventKind::kControl),
              (std::vector<std::string>{"SUB_END after 18 first-stage frames", "start block 0004",
                                        "PROG: block 1 programmed, 32 frames, 65536 bytes"}));
    EXPECT_EQ(module_->Counters().image_frames, 32);
    EXPECT_EQ(module_->Counters().downloads_completed, 0);
    EXPECT_TRUE(TraceLines("sent EOT").empty());
}

// A Cancel while the tool waits for the first stage's sync lines ends the
// download there: nothing goes out after SUB_END.
TEST_F(Download, AStopRequestEndsTheWaitForTheFirstStage) {
    sim::SimOptions options = QuickModule();
    options.protocol.sync_pause_ms = 3000;  // the first stage takes its time to announce itself
    StartModule(options);
    UseImage(PatternBytes(4096, 8));
    StartWorker([](CDownloadEngine& engine) {
        if (engine.DetectModule() != 1) return -1;
        return engine.RunDownload();
    });
    ASSERT_TRUE(test::WaitUntil([this] { return Trace().find("send sub_end \n") != std::string::npos; }, 10000))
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
    EXPECT_TRUE(TraceLines("start block").empty());
    EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"module detection ok !", "Synchronizing..."}));
}

}  // namespace
}  // namespace drovik::coretest
