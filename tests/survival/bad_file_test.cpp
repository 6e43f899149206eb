// Bad image files, each through the whole program: empty, one byte, exactly
// the capacity of 3,923,968 bytes, one byte more, a folder, a file another
// opener holds, a file that becomes shorter while it is sent, and a file whose
// read fails. Each gets its own outcome, never a crash or a hang, and leaves
// no thread, descriptor, event or port behind; a file the main window refuses
// gets its error box and is closed again.
#include "tests/program_harness/aftermath.h"
#include "tests/program_harness/holding_clock.h"
#include "tests/program_harness/main_window_harness.h"
#include "tests/program_harness/program_session.h"

#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using namespace drovik::harness;

using drovik::sim::SimOptions;
using std::chrono::milliseconds;

constexpr std::size_t kCapacity = 3923968;  // 59 blocks of 65536 and 7 of 8192

// A regular file of some size whose read fails: a few attributes of the
// kernel's sysfs are regular files of 4096 bytes whose read answers EINVAL
// (the link speed of a network interface without a link speed). nullopt when
// this machine has none.
std::optional<std::string> FindUnreadableFile() {
    const char* candidates[] = {"/sys/class/net/lo/speed", "/sys/class/net/lo/duplex"};
    for (const char* path : candidates) {
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) continue;
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char byte;
        const ssize_t n = read(fd, &byte, 1);
        close(fd);
        if (n < 0) return std::string(path);
    }
    return std::nullopt;
}

// A refusal of the main window: its error box, one OK button, owned by the
// main window.
void ExpectErrorBoxOfTheMainWindow(const ShownWindow& box) {
    EXPECT_EQ(box.caption, QString::fromLatin1(kMessageCaption));
    EXPECT_TRUE(box.ErrorIcon());
    EXPECT_TRUE(box.onlyOk);
    EXPECT_EQ(box.ownerCaption, QString::fromLatin1(kMainCaption));
}

// Runs one download of the file at `path` through the main window, against a
// module on COM1, and checks that nothing is left afterwards.
struct BadFileRun {
    TempDir folder;
    std::string link = folder.Join("com1");
    drovik::test::ScopedEnv com1{"DROVIK_COM1", link.c_str()};
    HoldingClock clock;
    drovik::win32::ScopedSleepClock useClock{clock};
    std::unique_ptr<drovik::sim::SimulatedModule> module;
    DownloadOutcome outcome;
    Aftermath aftermath;

    void Run(DownloadPlan plan, SimOptions options = {}) {
        options.reset_on_start = false;
        module = StartModule(options, link);
        plan.resetModule = [this] { module->Reset(); };
        plan.limit = Allowing(milliseconds(60000));
        ProgramSession session(&clock);
        const bool ran = session.Run([&](ProgramSession& s) {
            s.WarmUpFileDialog();
            outcome = DownloadAndCount(s, plan, &aftermath);
            ExpectNoRunLeft(s.MainWindow().m_ProgressDlg);
        });
        ASSERT_TRUE(ran);
        ASSERT_TRUE(outcome.finished);
        aftermath.ExpectNothingLeft();
    }

    void Report(const char* name) const {
        std::printf("BADFILE | %-26s | %-100s | %6lld ms | %s\n", name, outcome.Summary().c_str(),
                    static_cast<long long>(outcome.total.count()), aftermath.after.Describe().c_str());
    }
};

// Files that download: the module holds them padded to whole frames.
struct GoodSize {
    const char* name;
    std::size_t size;
    int blocks;  // PROG lines the module sees
};

class DownloadsWhole : public ::testing::TestWithParam<GoodSize> {};

TEST_P(DownloadsWhole, ModuleHoldsTheFile) {
    BadFileRun run;
    const std::vector<std::uint8_t> image = PatternBytes(GetParam().size, 3);
    const std::string path = run.folder.Write("image.pmx", image);
    DownloadPlan plan;
    plan.imagePath = path;
    run.Run(plan);
    EXPECT_TRUE(run.outcome.messages.empty()) << run.outcome.Summary();
    EXPECT_TRUE(run.outcome.downloadWindowShown);
    ASSERT_TRUE(run.module->WaitForEot(milliseconds(2000)));
    EXPECT_EQ(run.module->ReceivedImage(), PadToFrames(image));
    EXPECT_TRUE(run.module->LastDownloadClean());
    EXPECT_EQ(run.module->Counters().blocks_programmed, GetParam().blocks);
    // The progress shows 100 % at the end of an image that has frames.
    if (GetParam().size > 0) {
        ASSERT_FALSE(run.outcome.progress.empty());
        EXPECT_EQ(run.outcome.progress.back(), 100);
    } else {
        EXPECT_TRUE(run.outcome.progress.empty());
    }
    run.Report(GetParam().name);
}

std::string SizeName(const ::testing::TestParamInfo<GoodSize>& size) { return size.param.name; }

INSTANTIATE_TEST_SUITE_P(Sizes, DownloadsWhole,
                         ::testing::Values(GoodSize{"empty", 0, 0}, GoodSize{"one_byte", 1, 1},
                                           GoodSize{"exactly_the_capacity", kCapacity, 66}),
                         SizeName);

TEST(BadFile, OneByteOverTheCapacityIsRefusedBeforeTheModuleIsAsked) {
    BadFileRun run;
    const std::string path = run.folder.WriteSparse("large.pmx", static_cast<long long>(kCapacity) + 1);
    DownloadPlan plan;
    plan.imagePath = path;
    run.Run(plan);
    EXPECT_FALSE(run.outcome.downloadWindowShown);
    ASSERT_EQ(run.outcome.messages.size(), 1u);
    const ShownWindow& box = run.outcome.messages[0];
    EXPECT_TRUE(box.text.contains(QStringLiteral("3923969 bytes"))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QStringLiteral("at most 3,923,968 bytes"))) << box.text.toStdString();
    ExpectErrorBoxOfTheMainWindow(box);
    EXPECT_EQ(run.module->Counters().bytes_received, 0) << "nothing may go to the module";
    CFile again;
    EXPECT_TRUE(again.Open(path.c_str(), CFile::modeRead)) << "the main window closed the file";
    run.Report("one_byte_over_capacity");
}

TEST(BadFile, AFolderCannotBeChosen) {
    BadFileRun run;
    const std::string path = run.folder.Join("folder.pmx");
    ASSERT_TRUE(std::filesystem::create_directory(path));
    DownloadPlan plan;
    plan.imagePath = path;
    run.Run(plan);
    // The file dialog goes into the folder instead of taking it; the user
    // gives up, and nothing starts.
    EXPECT_TRUE(run.outcome.fileDialogStayedOpen);
    EXPECT_FALSE(run.outcome.downloadWindowShown);
    EXPECT_TRUE(run.outcome.messages.empty()) << run.outcome.Summary();
    EXPECT_EQ(run.module->Counters().bytes_received, 0);
    // Had a folder's name reached the file object, it would not open either.
    CFile file;
    EXPECT_FALSE(file.Open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    run.Report("folder");
}

TEST(BadFile, AFileHeldByAnotherOpenerIsNotOpened) {
    BadFileRun run;
    const std::string path = run.folder.Write("held.pmx", PatternBytes(5000, 9));
    CFile other;
    ASSERT_TRUE(other.Open(path.c_str(), CFile::modeRead));
    DownloadPlan plan;
    plan.imagePath = path;
    run.Run(plan);
    other.Close();
    EXPECT_FALSE(run.outcome.downloadWindowShown);
    ASSERT_EQ(run.outcome.messages.size(), 1u);
    const ShownWindow& box = run.outcome.messages[0];
    EXPECT_EQ(box.text, QStringLiteral("File Open Error"));
    EXPECT_TRUE(box.detail.contains(QString::fromStdString(path))) << box.detail.toStdString();
    EXPECT_TRUE(box.detail.contains(QStringLiteral("in use by another program"))) << box.detail.toStdString();
    ExpectErrorBoxOfTheMainWindow(box);
    EXPECT_EQ(run.module->Counters().bytes_received, 0);
    // The main window closed its own attempt: the file opens exclusively again.
    CFile again;
    EXPECT_TRUE(again.Open(path.c_str(), CFile::modeRead));
    run.Report("held_by_another_opener");
}

TEST(BadFile, AFileThatShrinksWhileItIsSentEndsTheDownloadWithoutEot) {
    BadFileRun run;
    const std::string path = run.folder.Write("shrinking.pmx", PatternBytes(2 * 65536 + 18928, 11));
    // In the pause after the first block's PROG, another program cuts the
    // file to 100 bytes past that block: the second block reads those 100
    // bytes and goes out as one frame; the third finds nothing left.
    DownloadPlan plan;
    plan.imagePath = path;
    plan.action = UserAction::kOwn;
    plan.moment = Moment::kProgPause;
    plan.ownAction = [&] {
        EXPECT_EQ(truncate(path.c_str(), 65536 + 100), 0);
        run.clock.Release();
    };
    run.Run(plan);
    EXPECT_TRUE(run.outcome.actionTaken);
    ASSERT_EQ(run.outcome.messages.size(), 1u) << run.outcome.Summary();
    EXPECT_TRUE(run.outcome.messages[0].text.contains(
        QStringLiteral("the image file became shorter while it was being sent")))
        << run.outcome.messages[0].text.toStdString();
    EXPECT_EQ(run.module->Counters().downloads_completed, 0) << "no EOT for a file that was not sent whole";
    EXPECT_EQ(run.module->Counters().blocks_programmed, 2);
    EXPECT_EQ(run.module->Counters().image_frames, 32 + 1);
    run.Report("shrinks_during_download");
}

TEST(BadFile, AFileWhoseReadFailsEndsTheDownloadWithoutEot) {
    const std::optional<std::string> unreadable = FindUnreadableFile();
    if (!unreadable) GTEST_SKIP() << "this machine has no regular file whose read fails";
    BadFileRun run;
    const std::string path = run.folder.Join("unreadable.pmx");
    ASSERT_EQ(symlink(unreadable->c_str(), path.c_str()), 0);
    DownloadPlan plan;
    plan.imagePath = path;
    run.Run(plan);
    EXPECT_TRUE(run.outcome.downloadWindowShown);
    ASSERT_EQ(run.outcome.messages.size(), 1u) << run.outcome.Summary();
    EXPECT_TRUE(run.outcome.messages[0].text.contains(QStringLiteral("the image file could not be read")))
        << run.outcome.messages[0].text.toStdString();
    EXPECT_EQ(run.module->Counters().downloads_completed, 0);
    EXPECT_EQ(run.module->Counters().image_frames, 0);
    run.Report("read_fails");
}

}  // namespace
