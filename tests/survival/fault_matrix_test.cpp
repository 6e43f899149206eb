// The fault matrix: every fault of the simulated module and every action of
// the user, each run through the whole program (the main window run modally,
// "Cam Image", the file dialog, the download window with its real worker
// thread, a real pseudo-terminal, the fast sleep clock). For every row: what
// the user sees (completed, or which message), how long it takes, the image
// the module holds when the download completed, and afterwards no thread and
// no descriptor of the download left and the port free to open again.
#include "aftermath.h"
#include "holding_clock.h"
#include "process_census.h"
#include "program_session.h"
#include "test_files.h"

#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace drovik::survival {
namespace {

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

struct MatrixRow {
    const char* name;
    void (*configure)(SimOptions&);
    UserAction action;
    Moment moment;
    Expect expect;
    const char* message;  // a fragment of the message the user sees
    int boundMs;          // completed/message: click to end; user action: action to end
    int atLeastMs;        // user action: the least time from the action to the end
    bool resetModule;     // the technician resets the module once the window waits for it
    bool portGone;        // the module hangs the line up: the device is gone afterwards
};

void Plain(SimOptions&) {}

const MatrixRow kRows[] = {
    {"clean", Plain, UserAction::kNone, Moment::kWaitingForModule, Expect::kCompleted, nullptr, 10000, 0, true,
     false},
    {"refused_once",
     [](SimOptions& o) { o.faults.refuse = {FramePhase::kImage, kSecondBlockFrame, 1}; }, UserAction::kNone,
     Moment::kWaitingForModule, Expect::kCompleted, nullptr, 10000, 0, true, false},
    {"refused_four_times",
     [](SimOptions& o) { o.faults.refuse = {FramePhase::kImage, kSecondBlockFrame, 4}; }, UserAction::kNone,
     Moment::kWaitingForModule, Expect::kMessage,
     "did not accept frame 2 of image block 2 after four attempts", 10000, 0, true, false},
    {"first_stage_refused_four_times",
     [](SimOptions& o) { o.faults.refuse = {FramePhase::kLoader, 3, 4}; }, UserAction::kNone,
     Moment::kWaitingForModule, Expect::kMessage, "did not accept frame 4 of the first stage after four attempts",
     10000, 0, true, false},
    {"wrong_echo",
     [](SimOptions& o) { o.faults.wrong_echo = {FramePhase::kImage, kSecondBlockFrame, 1}; }, UserAction::kNone,
     Moment::kWaitingForModule, Expect::kCompleted, nullptr, 10000, 0, true, false},
    {"split_reply",
     [](SimOptions& o) { o.faults.split_reply = {FramePhase::kImage, 5, 3}; }, UserAction::kNone,
     Moment::kWaitingForModule, Expect::kCompleted, nullptr, 10000, 0, true, false},
    {"stray_bytes",
     [](SimOptions& o) { o.faults.stray_bytes = {FramePhase::kImage, 5, 1}; }, UserAction::kNone,
     Moment::kWaitingForModule, Expect::kCompleted, nullptr, 10000, 0, true, false},
    {"first_stage_stray_bytes",
     [](SimOptions& o) {
         o.faults.stray_bytes = {FramePhase::kLoader, 0, 1};
         o.faults.stray_count = 7;
     },
     UserAction::kNone, Moment::kWaitingForModule, Expect::kCompleted, nullptr, 10000, 0, true, false},
    {"long_reply",
     [](SimOptions& o) { o.faults.long_reply = {FramePhase::kImage, 5, 3}; }, UserAction::kNone,
     Moment::kWaitingForModule, Expect::kCompleted, nullptr, 10000, 0, true, false},
    {"no_reply",
     [](SimOptions& o) { o.faults.silent_from = {FramePhase::kImage, kSecondBlockFrame, 1}; }, UserAction::kNone,
     Moment::kWaitingForModule, Expect::kMessage, "stopped answering (no reply to frame 2 of image block 2)",
     4 * 3000 + 4000, 0, true, false},
    {"nul_announcements", [](SimOptions& o) { o.faults.announce_nuls = true; }, UserAction::kNone,
     Moment::kWaitingForModule, Expect::kCompleted, nullptr, 10000, 0, true, false},
    {"noisy_announcements", [](SimOptions& o) { o.faults.announce_noise = true; }, UserAction::kNone,
     Moment::kWaitingForModule, Expect::kCompleted, nullptr, 10000, 0, true, false},
    // The rebooted module sends its announcements, never a reply to the frame.
    {"module_reset_midway",
     [](SimOptions& o) { o.faults.reset_at = {FramePhase::kImage, kSecondBlockFrame, 1}; }, UserAction::kNone,
     Moment::kWaitingForModule, Expect::kMessage, "no reply to frame 2 of image block 2", 4 * 3000 + 4000, 0,
     true, false},
    {"hang_up_midway", [](SimOptions& o) { o.faults.hangup_after_bytes = kBytesBeforeImage + 10 * 2062 + 1000; },
     UserAction::kNone, Moment::kWaitingForModule, Expect::kMessage, "the serial port stopped working", 10000, 0,
     true, true},
    {"cancel_waiting_for_module", Plain, UserAction::kCancel, Moment::kWaitingForModule, Expect::kClosed, nullptr,
     1000, 0, false, false},
    {"cancel_first_stage", [](SimOptions& o) { o.pace = true; }, UserAction::kCancel, Moment::kFirstStage,
     Expect::kClosed, nullptr, 3000 + 1500, 2900, true, false},
    {"cancel_waiting_for_sync", [](SimOptions& o) { o.protocol.sync_pause_ms = 600000; }, UserAction::kCancel,
     Moment::kWaitingForSync, Expect::kClosed, nullptr, 1000, 0, true, false},
    {"cancel_image_frames", Plain, UserAction::kCancel, Moment::kImageFrames, Expect::kClosed, nullptr,
     3000 + 1500, 2900, true, false},
    {"cancel_prog_pause", Plain, UserAction::kCancel, Moment::kProgPause, Expect::kClosed, nullptr, 3000 + 1500,
     2900, true, false},
    {"close_box_image_frames", Plain, UserAction::kCloseBox, Moment::kImageFrames, Expect::kClosed, nullptr,
     3000 + 1500, 2900, true, false},
    {"escape_image_frames", Plain, UserAction::kEscape, Moment::kImageFrames, Expect::kClosed, nullptr,
     3000 + 1500, 2900, true, false},
};

class FaultMatrix : public ::testing::TestWithParam<MatrixRow> {};

TEST_P(FaultMatrix, OutcomeTimeImageAndNothingLeft) {
    const MatrixRow& row = GetParam();
    ScratchFolder folder;
    const std::string link = folder.Join("com1");
    drovik::test::ScopedEnv com1("DROVIK_COM1", link.c_str());
    const std::string imagePath = folder.Join("image.pmx");
    const std::vector<std::uint8_t> image = WriteImage(imagePath, kImageSize, 7);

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
    Aftermath aftermath;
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
            break;
        case Expect::kMessage:
            ASSERT_EQ(outcome.messages.size(), 1u) << outcome.Summary();
            EXPECT_NE(outcome.messages[0].text.find(row.message), std::string::npos) << outcome.messages[0].text;
            EXPECT_EQ(outcome.messages[0].caption, "Drovik Information");
            EXPECT_TRUE(outcome.messages[0].errorIcon);
            EXPECT_LE(outcome.toFirstMessage, bound);
            break;
    }

    // What the module holds.
    if (row.expect == Expect::kCompleted) {
        ASSERT_TRUE(module->WaitForEot(milliseconds(2000)));
        EXPECT_EQ(module->ReceivedImage(), AsReceived(image));
        EXPECT_TRUE(module->LastDownloadClean());
    } else {
        EXPECT_EQ(module->Counters().downloads_completed, 0) << "no EOT after a failed or cancelled download";
    }

    // Nothing of the download is left.
    aftermath.ExpectNothingLeft(row.portGone);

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
}  // namespace drovik::survival
