// The fault matrix: every fault of the simulated module and every action of
// the user, each run through the whole program (the main window run modally,
// "Cam Image", the file dialog, the download window with its real worker
// thread, a real pseudo-terminal, the fast sleep clock). For every row: what
// the user sees (completed, or which message), how long it takes, the image
// the module holds when the download completed, and afterwards no thread and
// no descriptor of the download left and the port free to open again (for a
// forced end, a whole download on the same port right after).
#include "tests/program_harness/aftermath.h"
#include "tests/program_harness/holding_clock.h"
#include "tests/program_harness/main_window_harness.h"
#include "tests/program_harness/process_census.h"
#include "tests/program_harness/program_session.h"

#include "protocol/ProtocolLimits.h"

#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace drovik::harness;

using drovik::sim::EventKind;
using drovik::sim::FramePhase;
using drovik::sim::SimOptions;
using std::chrono::milliseconds;

// Two image blocks: 32 frames and 3 (the last one padded with 0xFF). Image
// frame 33 is the second frame of the second block (address 00000800).
constexpr std::size_t kImageSize = 65536 + 4464;
constexpr int kSecondBlockFrame = 33;
// The bytes the tool sends before its first image frame: the answer, the 18
// frames of the first stage (9 + 2048 + 5 each), SUB_END, the answer to the
// sync lines and the start-block line.
constexpr long kBytesBeforeImage = 9 + 18 * 2062 + 9 + 9 + 5;

enum class Expect { kCompleted, kClosed, kMessage };

void Plain(SimOptions&) {}

// A transfer ends by force once the window's wait has run out; the upper
// bounds only catch an end that does not come.
constexpr int kForcedEndMs = static_cast<int>(kWorkerEndLimitMs);
constexpr int kForcedEndBoundMs = kForcedEndMs + 1500;
// No reply: each of the attempts waits out the reply limit.
constexpr int kNoReplyBoundMs = kFrameAttempts * static_cast<int>(kReplyLimitMs) + 4000;

struct MatrixRow {
    const char* name;
    void (*configure)(SimOptions&) = Plain;
    UserAction action = UserAction::kNone;
    Moment moment = Moment::kWaitingForModule;
    Expect expect = Expect::kCompleted;
    const char* message = nullptr;  // a fragment of the message the user sees
    int boundMs = 10000;            // completed/message: click to end; user action: action to end
    int atLeastMs = 0;              // user action: the least time from the action to the end
    bool resetModule = true;        // the technician resets the module once the window waits for it
    bool portGone = false;          // the module hangs the line up: the device is gone afterwards
    int blocksProgrammed = -1;      // PROG lines the module took (-1: not checked)
    const char* lastStatus = nullptr;  // the status line at the end, when the row knows it
    bool thenAgain = false;         // a whole download on the same port follows and completes
};

void SilentAfterFirstImageFrame(SimOptions& o) { o.faults.silent_from = {FramePhase::kImage, 1, 1}; }

const MatrixRow kRows[] = {
    {.name = "clean"},
    {.name = "refused_once",
     .configure = [](SimOptions& o) { o.faults.refuse = {FramePhase::kImage, kSecondBlockFrame, 1}; }},
    {.name = "refused_four_times",
     .configure = [](SimOptions& o) { o.faults.refuse = {FramePhase::kImage, kSecondBlockFrame, 4}; },
     .expect = Expect::kMessage,
     .message = "did not accept frame 2 of image block 2 after four attempts"},
    {.name = "first_stage_refused_four_times",
     .configure = [](SimOptions& o) { o.faults.refuse = {FramePhase::kLoader, 3, 4}; },
     .expect = Expect::kMessage,
     .message = "did not accept frame 4 of the first stage after four attempts"},
    {.name = "wrong_echo",
     .configure = [](SimOptions& o) { o.faults.wrong_echo = {FramePhase::kImage, kSecondBlockFrame, 1}; }},
    {.name = "split_reply", .configure = [](SimOptions& o) { o.faults.split_reply = {FramePhase::kImage, 5, 3}; }},
    {.name = "stray_bytes", .configure = [](SimOptions& o) { o.faults.stray_bytes = {FramePhase::kImage, 5, 1}; }},
    {.name = "first_stage_stray_bytes",
     .configure =
         [](SimOptions& o) {
             o.faults.stray_bytes = {FramePhase::kLoader, 0, 1};
             o.faults.stray_count = 7;
         }},
    {.name = "long_reply", .configure = [](SimOptions& o) { o.faults.long_reply = {FramePhase::kImage, 5, 3}; }},
    {.name = "no_reply",
     .configure = [](SimOptions& o) { o.faults.silent_from = {FramePhase::kImage, kSecondBlockFrame, 1}; },
     .expect = Expect::kMessage,
     .message = "stopped answering (no reply to frame 2 of image block 2)",
     .boundMs = kNoReplyBoundMs},
    {.name = "nul_announcements", .configure = [](SimOptions& o) { o.faults.announce_nuls = true; }},
    {.name = "noisy_announcements", .configure = [](SimOptions& o) { o.faults.announce_noise = true; }},
    // The rebooted module sends its announcement instead of a reply to the
    // frame: the download ends there, without waiting out the reply limits.
    {.name = "module_reset_midway",
     .configure = [](SimOptions& o) { o.faults.reset_at = {FramePhase::kImage, kSecondBlockFrame, 1}; },
     .expect = Expect::kMessage,
     .message = "the boot monitor's announcement came instead of a reply to frame 2 of image block 2"},
    {.name = "hang_up_midway",
     .configure = [](SimOptions& o) { o.faults.hangup_after_bytes = kBytesBeforeImage + 10 * 2062 + 1000; },
     .expect = Expect::kMessage,
     .message = "the serial port stopped working",
     .portGone = true},
    {.name = "cancel_waiting_for_module",
     .action = UserAction::kCancel,
     .expect = Expect::kClosed,
     .boundMs = 1000,
     .resetModule = false},
    {.name = "cancel_first_stage",
     .configure = [](SimOptions& o) { o.pace = true; },
     .action = UserAction::kCancel,
     .moment = Moment::kFirstStage,
     .expect = Expect::kClosed,
     .boundMs = kForcedEndBoundMs,
     .atLeastMs = kForcedEndMs - 100},
    {.name = "cancel_waiting_for_sync",
     .configure = [](SimOptions& o) { o.protocol.sync_pause_ms = 600000; },
     .action = UserAction::kCancel,
     .moment = Moment::kWaitingForSync,
     .expect = Expect::kClosed,
     .boundMs = 1000},
    // The worker does not look at the stop flag while a block goes out or in
    // the pause after it: the window waits its full limit, then ends it. A
    // module that stops answering after the first image frame keeps the worker
    // in the block (on a real line a block takes 13 s); it answers again once
    // reset.
    {.name = "cancel_image_frames",
     .configure = SilentAfterFirstImageFrame,
     .action = UserAction::kCancel,
     .moment = Moment::kImageFrames,
     .expect = Expect::kClosed,
     .boundMs = kForcedEndBoundMs,
     .atLeastMs = kForcedEndMs - 100,
     .blocksProgrammed = 0,
     .thenAgain = true},
    {.name = "cancel_prog_pause",
     .action = UserAction::kCancel,
     .moment = Moment::kProgPause,
     .expect = Expect::kClosed,
     .boundMs = kForcedEndBoundMs,
     .atLeastMs = kForcedEndMs - 100,
     .blocksProgrammed = 1,
     .lastStatus = "Downloading 91 % ...",  // the last frame of the first block, 32 of 35
     .thenAgain = true},
    {.name = "close_box_image_frames",
     .configure = SilentAfterFirstImageFrame,
     .action = UserAction::kCloseBox,
     .moment = Moment::kImageFrames,
     .expect = Expect::kClosed,
     .boundMs = kForcedEndBoundMs,
     .atLeastMs = kForcedEndMs - 100},
    {.name = "escape_image_frames",
     .configure = SilentAfterFirstImageFrame,
     .action = UserAction::kEscape,
     .moment = Moment::kImageFrames,
     .expect = Expect::kClosed,
     .boundMs = kForcedEndBoundMs,
     .atLeastMs = kForcedEndMs - 100},
};

class FaultMatrix : public ::testing::TestWithParam<MatrixRow> {};

TEST_P(FaultMatrix, OutcomeTimeImageAndNothingLeft) {
    const MatrixRow& row = GetParam();
    TempDir folder;
    const std::string link = folder.Join("com1");
    drovik::test::ScopedEnv com1("DROVIK_COM1", link.c_str());
    const std::vector<std::uint8_t> image = PatternBytes(kImageSize, 7);
    const std::string imagePath = folder.Write("image.pmx", image);

    HoldingClock clock;
    drovik::win32::ScopedSleepClock useClock(clock);
    SimOptions options;
    options.reset_on_start = false;  // the technician resets it when the tool waits
    row.configure(options);
    auto module = StartModule(options, link);

    DownloadPlan plan;
    plan.imagePath = imagePath;
    plan.action = row.action;
    plan.moment = row.moment;
    plan.limit = Allowing(milliseconds(30000));
    if (row.resetModule) plan.resetModule = [&module] { module->Reset(); };
    if (row.moment == Moment::kWaitingForSync)
        plan.condition = [&module] { return module->transcript().Contains(EventKind::kControl, "SUB_END"); };

    ProgramSession session(&clock);
    DownloadOutcome outcome;
    DownloadOutcome again;
    Aftermath aftermath;
    decltype(module->Counters()) counters{};  // after the row's own download
    const bool ran = session.Run([&](ProgramSession& s) {
        s.WarmUpFileDialog();
        outcome = DownloadAndCount(s, plan, &aftermath, [&](Census& expected) {
            if (!row.portGone) return;
            // A module that hangs up closes its two ends of the line and its
            // thread ends: those leave the count as well.
            EXPECT_TRUE(module->WaitForEnd(milliseconds(2000)));
            expected.threads -= 1;
            expected.descriptors -= 2;
        });
        ExpectNoRunLeft(s.MainWindow().m_ProgressDlg);
        counters = module->Counters();
        if (!row.thenAgain) return;
        DownloadPlan whole;
        whole.imagePath = imagePath;
        whole.limit = plan.limit;
        whole.resetModule = [&module] { module->Reset(); };
        again = s.Download(whole);
        ExpectNoRunLeft(s.MainWindow().m_ProgressDlg);
    });
    ASSERT_TRUE(ran) << "the main window did not come up";
    EXPECT_TRUE(session.StartupMessages().empty()) << "COM1 is the module: the start-up check must pass";

    // What the user saw.
    ASSERT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.fileDialogShown);
    EXPECT_TRUE(outcome.downloadWindowShown);
    const milliseconds bound = Allowing(milliseconds(row.boundMs));
    switch (row.expect) {
        case Expect::kCompleted:
            EXPECT_TRUE(outcome.messages.empty()) << outcome.Summary();
            EXPECT_FALSE(outcome.progress.empty());
            if (!outcome.progress.empty()) {
                EXPECT_EQ(outcome.progress.back(), 100);
            }
            EXPECT_LE(outcome.total, bound);
            break;
        case Expect::kClosed:
            EXPECT_TRUE(outcome.actionTaken) << "the moment for the action never came";
            EXPECT_TRUE(outcome.messages.empty()) << outcome.Summary();
            EXPECT_LE(outcome.actionToEnd, bound);
            EXPECT_GE(outcome.actionToEnd, milliseconds(row.atLeastMs));
            EXPECT_TRUE(outcome.progress.empty() || outcome.progress.back() < 100);
            break;
        case Expect::kMessage:
            ASSERT_EQ(outcome.messages.size(), 1u) << outcome.Summary();
            EXPECT_TRUE(outcome.messages[0].text.contains(QString::fromLatin1(row.message)))
                << outcome.messages[0].text.toStdString();
            EXPECT_EQ(outcome.messages[0].caption, QString::fromLatin1(kMessageCaption));
            EXPECT_TRUE(outcome.messages[0].ErrorIcon());
            EXPECT_LE(outcome.toFirstMessage, bound);
            break;
    }

    if (row.lastStatus != nullptr) {
        ASSERT_FALSE(outcome.statusTexts.empty());
        EXPECT_EQ(outcome.statusTexts.back(), row.lastStatus);
    }

    // What the module holds.
    if (row.expect == Expect::kCompleted) {
        ASSERT_TRUE(module->WaitForEot(milliseconds(2000)));
        EXPECT_EQ(module->ReceivedImage(), PadToFrames(image));
        EXPECT_TRUE(module->LastDownloadClean());
    } else {
        EXPECT_EQ(counters.downloads_completed, 0) << "no EOT after a failed or cancelled download";
    }
    if (row.blocksProgrammed >= 0) {
        EXPECT_EQ(counters.blocks_programmed, row.blocksProgrammed);
    }

    // Nothing of the download is left.
    aftermath.ExpectNothingLeft(row.portGone);

    // The port, the thread and the event freed by the end serve a new run.
    if (row.thenAgain) {
        EXPECT_TRUE(again.finished);
        EXPECT_TRUE(again.messages.empty()) << again.Summary();
        ASSERT_TRUE(module->WaitForEot(milliseconds(2000), 1)) << "the next run completes";
        EXPECT_EQ(module->ReceivedImage(), PadToFrames(image));
        ASSERT_FALSE(again.statusTexts.empty());
        EXPECT_EQ(again.statusTexts.back(), "Downloading 100 % ...");
    }

    const std::string seen = row.expect == Expect::kClosed && outcome.messages.empty()
                                 ? std::string("closed, no message")
                                 : outcome.Summary();
    std::printf("MATRIX | %-30s | %-9s at %-22s | %-75s | %6lld ms total | %6lld ms action to end | %s\n",
                row.name, UserActionName(row.action), row.action == UserAction::kNone ? "-" : MomentName(row.moment),
                seen.c_str(), static_cast<long long>(outcome.total.count()),
                static_cast<long long>(outcome.actionToEnd.count()), aftermath.after.Describe().c_str());
}

std::string RowName(const ::testing::TestParamInfo<MatrixRow>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(kRows), RowName);

}  // namespace
