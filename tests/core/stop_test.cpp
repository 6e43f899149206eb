// A stop request to an engine whose front end lets the transfer end between
// frames (the command line's way): the transfer ends at the next frame
// boundary, in the first stage, in the image or in the pause after a block,
// with Stopped and without EOT, and no frame starts after the stop. Without
// the switch (the window's way) the transfer does not read the stop flag; the
// window's rows of the fault matrix show that it is still so.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "protocol/ProtocolLimits.h"
#include "tests/core/download_fixture.h"
#include "tests/core/engine_output.h"

namespace drovik::coretest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using sim::EventKind;

struct StopCase {
    const char* pszName;
    EventKind kind;         // the module's event at which the stop is asked for
    const char* pszPrefix;  // its text begins so; nullptr: never asked
    int nProgs;             // PROG lines the module took
    std::vector<std::string> steps;  // StepName of the steps reported
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.pszName; }

class StopBetweenFrames : public DownloadFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopBetweenFrames, NoFrameStartsAfterTheStop) {
    const StopCase& c = GetParam();
    engine_.m_bStopBetweenFrames = true;
    // Asked on the module's thread while it takes the event's bytes: the tool
    // has sent them and waits for the reply, or sits in the pause after PROG.
    // The listener runs under the module's lock, so what the module had seen
    // by then is counted from its transcript afterwards.
    std::atomic<bool> bAsked{false};
    on_module_event_ = [this, &c, &bAsked](const sim::TranscriptEvent& event) {
        if (c.pszPrefix == nullptr || bAsked || event.kind != c.kind || event.text.rfind(c.pszPrefix, 0) != 0)
            return;
        bAsked = true;
        engine_.RequestStop();
    };
    StartModule(PromptModule());
    const std::vector<std::uint8_t> image = PatternBytes(65536 + 4000, 3);  // blocks of 32 frames and 2
    UseImage(image);
    const int nResult = RunDetectAndDownload();
    test::PauseFor(100);  // anything the tool still sent has arrived

    // Frames the module saw up to the stop, and in all.
    int nFramesToStop = 0;
    int nFrames = 0;
    bool bBeforeStop = true;
    for (const sim::TranscriptEvent& event : module_->TranscriptEvents()) {
        if (event.kind == EventKind::kFrame) {
            ++nFrames;
            if (bBeforeStop) ++nFramesToStop;
        }
        if (c.pszPrefix != nullptr && event.kind == c.kind && event.text.rfind(c.pszPrefix, 0) == 0)
            bBeforeStop = false;
    }
    const sim::SimCounters counters = module_->Counters();
    EXPECT_EQ(counters.blocks_programmed, c.nProgs) << Transcript();
    EXPECT_EQ(StepNames(Steps()), c.steps);
    if (c.pszPrefix == nullptr) {
        EXPECT_EQ(nResult, 1) << Transcript();
        EXPECT_EQ(counters.downloads_completed, 1);
        ASSERT_TRUE(module_->WaitForEot(milliseconds(1000)));
        EXPECT_EQ(module_->ReceivedImage(), PadToFrames(image));
        return;
    }
    ASSERT_TRUE(bAsked) << Transcript();
    EXPECT_EQ(nResult, 0) << Transcript();
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::Stopped);
    EXPECT_TRUE(engine_.m_Failure.Describe().IsEmpty()) << "a stop shows no message";
    EXPECT_EQ(nFrames, nFramesToStop) << "a frame started after the stop\n" << Transcript();
    EXPECT_EQ(counters.downloads_completed, 0) << "no EOT";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, StopBetweenFrames,
    ::testing::Values(StopCase{"InTheFirstStage", EventKind::kFrame, "loader frame 3:", 0,
                               {"waiting", "detected", "failed: stopped"}},
                      StopCase{"InTheImage", EventKind::kFrame, "image frame 5 ", 0,
                               {"waiting", "detected", "first stage", "failed: stopped"}},
                      // The block whose pause was cut is not reported programmed.
                      StopCase{"InThePauseAfterABlock", EventKind::kControl, "PROG: block 1", 1,
                               {"waiting", "detected", "first stage", "failed: stopped"}},
                      StopCase{"NeverAsked", EventKind::kInfo, nullptr, 2,
                               {"waiting", "detected", "first stage", "block 1 of 2", "block 2 of 2",
                                "completed"}}),
    [](const ::testing::TestParamInfo<StopCase>& testInfo) { return std::string(testInfo.param.pszName); });

// On the real clock: a stop in the 5 s pause after a block ends the pause at
// once, not when the pause is over.
TEST_F(StopBetweenFrames, AStopEndsThePauseAfterABlockAtOnce) {
    UseRealClock();
    engine_.m_bStopBetweenFrames = true;
    StartModule(PromptModule());
    UseImage(PatternBytes(65536 + 4000, 5));
    StartDetectAndDownload();
    ASSERT_TRUE(module_->transcript().WaitFor(EventKind::kControl, "PROG: block 1", milliseconds(20000)))
        << Transcript();
    const Clock::time_point stoppedAt = Clock::now();
    engine_.RequestStop();
    ASSERT_TRUE(WaitForWorker(static_cast<int>(kPauseAfterProgMs))) << "the pause ran on";
    // Only tells a cut pause from a whole one: sanitizer builds on a busy
    // machine are slow, and speed is the benchmarks' business.
    EXPECT_LT(Clock::now() - stoppedAt, milliseconds(kPauseAfterProgMs / 2));
    EXPECT_EQ(WorkerResult(), 0);
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::Stopped);
    test::PauseFor(100);
    EXPECT_EQ(module_->Counters().image_frames, 32) << "no frame of the second block";
    EXPECT_EQ(module_->Counters().downloads_completed, 0);
}

}  // namespace
}  // namespace drovik::coretest
