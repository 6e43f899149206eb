// The runs that take real time: the longest images (every frame costs the
// 10 ms quiet time that ends a reply's read), a module that stops replying
// (four reply waits of 3 s, also as a row of the diagnosis table), replies that come after the reply limit, and one
// download on the real clock with its real pauses.
#include <chrono>
#include <cstdio>
#include <string>

#include "protocol/ProtocolLimits.h"
#include "tests/core/diagnosis_check.h"
#include "tests/core/sequence_check.h"

namespace drovik::coretest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using sim::EventKind;

INSTANTIATE_TEST_SUITE_P(Long, DownloadSequence,
                         ::testing::Values(SequenceCase{"FiftyNineBlocksAndOneByte", 59 * 65536 + 1},
                                           SequenceCase{"TheLargestImage", 3923968}),
                         SequenceCaseName);

// Silence stays "no reply": each of the four attempts waits out the reply limit.
INSTANTIATE_TEST_SUITE_P(
    Long, FailureDiagnosis,
    ::testing::Values(DiagnosisCase{
        "Silence", [](sim::FaultOptions& f) { f.silent_from = {sim::FramePhase::kImage, 33, 1}; },
        FailureCause::NoReply, "no-reply", "the module stopped answering",
        std::vector<std::string>(3, "resend frame 2 of block 2 (no reply)")}),
    DiagnosisCaseName);

// The pause the module saw before an event: "... (after a pause of 203 ms)", or -1.
long long PauseBefore(const std::vector<sim::TranscriptEvent>& events, EventKind kind, const std::string& start) {
    for (const sim::TranscriptEvent& event : events) {
        if (event.kind != kind || event.text.rfind(start, 0) != 0) continue;
        const std::size_t at = event.text.find("(after a pause of ");
        long long nMs = -1;
        if (at != std::string::npos) std::sscanf(event.text.c_str() + at, "(after a pause of %lld ms)", &nMs);
        return nMs;
    }
    return -1;
}

using LongDownload = DownloadFixture;

// The module falls silent at the first image frame: every attempt waits 3 s
// for its reply, and after the fourth the download ends with NoReply.
TEST_F(LongDownload, AModuleThatStopsReplyingEndsTheDownloadAfterFourWaits) {
    sim::SimOptions options = PromptModule();
    options.faults.silent_from = {sim::FramePhase::kImage, 0, 1};
    StartModule(options);
    UseImage(PatternBytes(65536, 13));
    // The waits are timed from two points, so that a test thread that notices
    // things late can make neither bound fail: the lower one from before the
    // worker starts, the upper one from the moment the image is seen to begin.
    const Clock::time_point workerStarted = Clock::now();
    StartWorker([](CDownloadEngine& engine) {
        if (engine.DetectModule() != 1) return -1;
        return engine.RunDownload();
    });
    ASSERT_TRUE(module_->transcript().WaitFor(EventKind::kControl, "start block", milliseconds(10000)))
        << Transcript();
    const Clock::time_point imageStarted = Clock::now();
    ASSERT_TRUE(WaitForWorker(30000)) << Transcript();
    const Clock::time_point ended = Clock::now();
    EXPECT_GE(ended - workerStarted, milliseconds(kFrameAttempts * kReplyLimitMs - 200));
    EXPECT_LT(ended - imageStarted, milliseconds(kFrameAttempts * kReplyLimitMs + 4000));

    EXPECT_EQ(WorkerResult(), 0);
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::NoReply);
    EXPECT_EQ(engine_.m_Failure.nBlock, 1);
    EXPECT_EQ(engine_.m_Failure.nFrame, 1);
    const std::string reason = static_cast<const char*>(engine_.m_Failure.Describe());
    EXPECT_NE(reason.find("frame 1 of image block 1"), std::string::npos) << reason;
    EXPECT_EQ(engine_.m_nSent, 0u);
    EXPECT_EQ(engine_.m_bStop.load(), 1);
    test::PauseFor(100);
    EXPECT_EQ(module_->Counters().image_frames, 4) << Transcript();
    EXPECT_EQ(ModuleEvents(EventKind::kControl),
              (std::vector<std::string>{"SUB_END after 18 first-stage frames", "start block 0004"}));
    EXPECT_EQ(module_->Counters().downloads_completed, 0);
}

// A reply that comes after the 3 s reply limit (the module takes 30 ms to
// answer, and longer once) is taken by the resend it caused; the resend's own
// reply then stands in front of the next frame's and is dropped, so the late
// frame is the only one that goes out twice. After a block's last frame, that
// reply waits in front of the next block's first one.
struct LateReplyCase {
    const char* pszName;
    int nImageFrame;  // counted over the image, from 0
    const char* pszResend;
};

class LateReply : public DownloadFixture, public ::testing::WithParamInterface<LateReplyCase> {};

TEST_P(LateReply, CostsOnlyItsOwnFrameAResend) {
    const LateReplyCase& c = GetParam();
    sim::SimOptions options = PromptModule();
    options.protocol.turnaround_ms = 30;
    options.faults.late_reply = {sim::FramePhase::kImage, c.nImageFrame, 1};
    StartModule(options);
    const std::vector<std::uint8_t> image = PatternBytes(65536 + 4096, 23);  // 32 frames, then 2
    UseImage(image);
    ASSERT_EQ(RunDetectAndDownload(60000), 1) << Transcript();
    ASSERT_TRUE(module_->WaitForEot(milliseconds(3000))) << Transcript();

    std::vector<std::string> resends;
    for (const CDownloadStep& step : Steps())
        if (step.kind == DownloadStepKind::Resend) resends.push_back(StepName(step));
    EXPECT_EQ(resends, std::vector<std::string>{c.pszResend}) << Transcript();
    EXPECT_EQ(module_->Counters().image_frames, 34 + 1) << Transcript();
    EXPECT_EQ(module_->Counters().loader_frames, 18);
    EXPECT_EQ(module_->Counters().frames_refused, 0);
    EXPECT_EQ(module_->ReceivedImage(), PadToFrames(image));
    EXPECT_EQ(engine_.m_nSent, engine_.m_nTotal);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LateReply,
    ::testing::Values(LateReplyCase{"InTheMiddleOfABlock", 10, "resend frame 11 of block 1 (no reply)"},
                      LateReplyCase{"LastOfABlock", 31, "resend frame 32 of block 1 (no reply)"}),
    [](const ::testing::TestParamInfo<LateReplyCase>& testInfo) {
        return std::string(testInfo.param.pszName);
    });

// On the real clock the module sees the pauses themselves: 200 ms before the
// first stage, 100 ms before the image, 5000 ms between PROG and EOT.
TEST_F(LongDownload, TheRealPausesReachTheLine) {
    UseRealClock();
    StartModule(PromptModule());
    const std::vector<std::uint8_t> image = PatternBytes(1, 17);
    UseImage(image);
    const Clock::time_point started = Clock::now();
    ASSERT_EQ(RunDetectAndDownload(30000), 1) << Transcript();
    ASSERT_TRUE(module_->WaitForEot(std::chrono::milliseconds(3000))) << Transcript();
    EXPECT_GE(Clock::now() - started, milliseconds(kPauseBeforeFirstStageMs + kPauseBeforeImageMs + kPauseAfterProgMs));
    EXPECT_EQ(module_->ReceivedImage(), PadToFrames(image));

    // The module times a pause between two of its reads: a read of the bytes
    // before the pause that comes late on a busy machine shortens the pause it
    // sees. The lower bounds leave room for that and still tell each pause
    // from a missing or a shorter one.
    const std::vector<sim::TranscriptEvent> events = module_->TranscriptEvents();
    const long long nBeforeFirstStage = PauseBefore(events, EventKind::kFrame, "loader frame 0:");
    EXPECT_GE(nBeforeFirstStage, 150);
    EXPECT_LT(nBeforeFirstStage, 1000);
    const long long nBeforeImage = PauseBefore(events, EventKind::kFrame, "image frame 0 ");
    EXPECT_GE(nBeforeImage, 75);
    EXPECT_LT(nBeforeImage, 1000);
    const long long nBeforeEot = PauseBefore(events, EventKind::kControl, "EOT");
    EXPECT_GE(nBeforeEot, 4900);
    EXPECT_LT(nBeforeEot, 6500);
    EXPECT_EQ(PauseBefore(events, EventKind::kControl, "PROG"), -1) << "PROG follows the last reply at once";
}

}  // namespace
}  // namespace drovik::coretest
