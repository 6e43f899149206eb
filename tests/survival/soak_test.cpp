// A soak: many downloads and cancels in a row in one process, through one run
// of the main window, mixed: complete downloads, downloads that get over a
// fault, downloads that fail with a message, cancels while the tool waits for
// the module or the sync lines, Escape and the close box, and a forced end in
// the middle of the image. After every run the process holds exactly the
// threads and descriptors it held at the start, and its memory stays within a
// tolerance of where it settled after the first runs.
//
// DROVIK_SOAK_RUNS sets the number of runs (20 by default; CI's extra run
// makes 100).
#include "tests/program_harness/aftermath.h"
#include "tests/program_harness/holding_clock.h"
#include "tests/program_harness/process_census.h"
#include "tests/program_harness/program_session.h"

#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace drovik::harness;

using drovik::sim::EventKind;
using drovik::sim::FramePhase;
using drovik::sim::SimOptions;
using std::chrono::milliseconds;

// Memory may settle a little higher than after the warm-up runs (allocator
// pools, Qt's caches of fonts and styles), but must not climb run by run.
constexpr long kRssToleranceKiB = 8 * 1024;
constexpr int kWarmUpRuns = 3;

int SoakRuns() {
    const char* text = std::getenv("DROVIK_SOAK_RUNS");
    const int runs = text != nullptr ? std::atoi(text) : 0;
    return runs > 0 ? runs : 20;
}

enum class Expect { kCompleted, kClosed, kMessage };

struct SoakKind {
    const char* name;
    void (*configure)(SimOptions&);
    UserAction action;
    Moment moment;
    bool resetModule;
    Expect expect;
};

void Plain(SimOptions&) {}

// One cycle of ten runs; the forced end (3 s) comes once a cycle.
const SoakKind kCycle[] = {
    {"download", Plain, UserAction::kNone, Moment::kWaitingForModule, true, Expect::kCompleted},
    {"cancel waiting for module", Plain, UserAction::kCancel, Moment::kWaitingForModule, false, Expect::kClosed},
    {"download, refused once",
     [](SimOptions& o) { o.faults.refuse = {FramePhase::kImage, 1, 1}; }, UserAction::kNone,
     Moment::kWaitingForModule, true, Expect::kCompleted},
    {"cancel waiting for sync", [](SimOptions& o) { o.protocol.sync_pause_ms = 600000; }, UserAction::kCancel,
     Moment::kWaitingForSync, true, Expect::kClosed},
    {"refused four times",
     [](SimOptions& o) { o.faults.refuse = {FramePhase::kImage, 0, 4}; }, UserAction::kNone,
     Moment::kWaitingForModule, true, Expect::kMessage},
    {"download, split reply",
     [](SimOptions& o) { o.faults.split_reply = {FramePhase::kLoader, 2, 1}; }, UserAction::kNone,
     Moment::kWaitingForModule, true, Expect::kCompleted},
    {"Esc waiting for module", Plain, UserAction::kEscape, Moment::kWaitingForModule, false, Expect::kClosed},
    {"close box waiting for module", Plain, UserAction::kCloseBox, Moment::kWaitingForModule, false,
     Expect::kClosed},
    {"hang-up", [](SimOptions& o) { o.faults.hangup_after_bytes = 20000; }, UserAction::kNone,
     Moment::kWaitingForModule, true, Expect::kMessage},
    // Silent after the first image frame: the worker stays in the block, as on a real line.
    {"cancel image frames (forced end)",
     [](SimOptions& o) { o.faults.silent_from = {FramePhase::kImage, 1, 1}; }, UserAction::kCancel,
     Moment::kImageFrames, true, Expect::kClosed},
};

TEST(Soak, DownloadsAndCancelsLeaveNothingBehind) {
    const int runs = SoakRuns();
    TempDir folder;
    const std::string link = folder.Join("com1");
    drovik::test::ScopedEnv com1("DROVIK_COM1", link.c_str());
    const std::vector<std::uint8_t> image = PatternBytes(3 * 2048 + 100, 13);
    const std::string imagePath = folder.Write("image.pmx", image);
    HoldingClock clock;
    drovik::win32::ScopedSleepClock useClock(clock);

    ProgramSession session(&clock);
    Census start;
    long settledRss = -1;
    long highestRss = 0;
    int completed = 0;
    const bool ran = session.Run([&](ProgramSession& s) {
        s.WarmUpFileDialog();
        start = TakeSettledBaseline();
        std::printf("SOAK | start | %s\n", start.Describe().c_str());
        for (int i = 0; i < runs; ++i) {
            const SoakKind& kind = kCycle[i % std::size(kCycle)];
            SimOptions options;
            options.reset_on_start = false;
            kind.configure(options);
            auto module = StartModule(options, link);

            DownloadPlan plan;
            plan.imagePath = imagePath;
            plan.action = kind.action;
            plan.moment = kind.moment;
            plan.limit = Allowing(milliseconds(30000));
            if (kind.resetModule) plan.resetModule = [&module] { module->Reset(); };
            if (kind.moment == Moment::kWaitingForSync)
                plan.condition = [&module] {
                    return module->transcript().Contains(EventKind::kControl, "SUB_END");
                };
            const DownloadOutcome outcome = s.Download(plan);

            ASSERT_TRUE(outcome.finished) << "run " << i << " (" << kind.name << ") did not end";
            EXPECT_TRUE(outcome.downloadWindowShown) << "run " << i;
            switch (kind.expect) {
                case Expect::kCompleted:
                    EXPECT_TRUE(outcome.messages.empty()) << "run " << i << ": " << outcome.Summary();
                    EXPECT_TRUE(module->WaitForEot(milliseconds(2000))) << "run " << i;
                    EXPECT_EQ(module->ReceivedImage(), PadToFrames(image)) << "run " << i;
                    ++completed;
                    break;
                case Expect::kClosed:
                    EXPECT_TRUE(outcome.actionTaken) << "run " << i;
                    EXPECT_TRUE(outcome.messages.empty()) << "run " << i << ": " << outcome.Summary();
                    EXPECT_EQ(module->Counters().downloads_completed, 0) << "run " << i;
                    break;
                case Expect::kMessage:
                    EXPECT_EQ(outcome.messages.size(), 1u) << "run " << i << ": " << outcome.Summary();
                    EXPECT_EQ(module->Counters().downloads_completed, 0) << "run " << i;
                    break;
            }
            module.reset();  // the module goes: its thread, its line and its pipe

            const Census now = SettleTo(start);
            if (i + 1 == kWarmUpRuns) settledRss = now.rssKiB;
            highestRss = std::max(highestRss, now.rssKiB);
            std::printf("SOAK | %3d | %-32s | %-60.60s | %5lld ms | %s\n", i, kind.name,
                        kind.expect == Expect::kClosed && outcome.messages.empty() ? "closed, no message"
                                                                                    : outcome.Summary().c_str(),
                        static_cast<long long>(outcome.total.count()), now.Describe().c_str());
            ASSERT_EQ(now.threads, start.threads) << "run " << i << " (" << kind.name << ") left a thread";
            ASSERT_EQ(now.descriptors, start.descriptors)
                << "run " << i << " (" << kind.name << ") left a descriptor:\n"
                << ListDescriptors();
            if (settledRss > 0 && i >= kWarmUpRuns && !SlowBuild()) {
                // The sanitizers keep freed memory in quarantine on purpose;
                // their builds report the figures without judging them.
                EXPECT_LE(now.rssKiB, settledRss + kRssToleranceKiB)
                    << "run " << i << " (" << kind.name << "): memory climbs";
            }
        }
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(session.StartupMessages().size(), 1u) << "no module is on COM1 when the program starts";
    EXPECT_EQ(session.StartupMessages()[0].text, QStringLiteral("COM1 Open Error"));
    const Census end = Census::Take();
    std::printf("SOAK | end   | %d runs, %d completed | start %s | settled VmRSS %ld KiB, highest %ld KiB, end %ld KiB\n",
                runs, completed, start.Describe().c_str(), settledRss, highestRss, end.rssKiB);
}

}  // namespace
