// Waiting for the module's reset announcement through a real port: which byte
// streams are answered, what each byte traces, what stays in the input queue,
// the one answer and the one status text, a Cancel while waiting, and what
// the wait costs and how it ends.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>

#include "sim/fault_plan.h"
#include "tests/core/download_fixture.h"
#include "tests/core/engine_output.h"

namespace drovik::coretest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whatever is still queued on the port, read without a recognizer.
std::string DrainPort(HANDLE hComm) {
    std::string rest;
    while (WaitCommInput(hComm, 100)) {
        char buffer[64];
        DWORD dwRead = 0;
        if (!ReadFile(hComm, buffer, sizeof buffer, &dwRead, nullptr) || dwRead == 0) break;
        rest.append(buffer, dwRead);
    }
    return rest;
}

struct DetectCase {
    const char* pszName;
    std::string line;  // up to and including the carriage return that is answered
    std::string rest;  // what follows it on the line
};

class DetectStreams : public DownloadFixture, public ::testing::WithParamInterface<DetectCase> {};

// The test plays the module: the whole stream is queued before the wait starts.
TEST_P(DetectStreams, AnswersOnceAndLeavesTheRestQueued) {
    const DetectCase& c = GetParam();
    StartPtyPair();
    ASSERT_TRUE(pty_->WriteMaster(c.line + c.rest));
    StartWorker([](CDownloadEngine& engine) { return engine.DetectModule(); });
    ASSERT_TRUE(WaitForWorker(5000));
    EXPECT_EQ(WorkerResult(), 1);

    EXPECT_EQ(pty_->ReadMaster(64, milliseconds(100), milliseconds(1000)), ">rom-dn<\r");
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"module detection ok !"});
    // The debug output itself: one line for every byte read, up to the answered line.
    EXPECT_EQ(Trace(), ByteTrace(c.line));
    EXPECT_EQ(DrainPort(engine_.m_Serial.m_hComm), c.rest);
    EXPECT_EQ(engine_.m_bStop.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ThroughThePort, DetectStreams,
    ::testing::Values(
        DetectCase{"LineFeedStaysQueued", "ROM-DN\r", "\nnext"},
        DetectCase{"NulBytesAreSkipped", std::string("R\0O\0M\0-\0D\0N\0\r", 13), std::string("\0tail", 5)},
        DetectCase{"FalseStartsAreDropped", "\xA5xROM-DN OK\rRROM-DDN\rRROM-DNz\r", "ZZ"},
        DetectCase{"LowerCaseAndLineFeedAreIgnored", "rom-dn\rROM-DN\n\r", "ROM-DN\r"},
        DetectCase{"BannerBeforeTheLine", "\rPalmor CM boot 2.10\rROM-DN\r", "\r\n00000000"}),
    [](const ::testing::TestParamInfo<DetectCase>& testInfo) { return std::string(testInfo.param.pszName); });

using ModuleLines = DownloadFixture;

// What the module says while it is waited for reaches the front end as
// steps of text: each line once its CR or LF comes (an empty one not at
// all), the answered one before the detection, a long one cut at
// kModuleLineLimit bytes.
TEST_F(ModuleLines, AreStepsOfTextCutAtTheirLimit) {
    StartPtyPair();
    const std::string longLine(kModuleLineLimit + 50, 'x');
    ASSERT_TRUE(pty_->WriteMaster("\rPalmor CM boot 2.10\r\n" + longLine + "\n\x01noise\rROM-DN\r"));
    StartWorker([](CDownloadEngine& engine) { return engine.DetectModule(); });
    ASSERT_TRUE(WaitForWorker(5000));
    EXPECT_EQ(WorkerResult(), 1);
    EXPECT_EQ(DetailStepNames(Steps()),
              (std::vector<std::string>{"module line \"Palmor CM boot 2.10\"",
                                        "module line \"" + longLine.substr(0, kModuleLineLimit) + "\"",
                                        "module line \"\x01noise\"", "module line \"ROM-DN\""}));
    EXPECT_EQ(StepNames(Steps()), (std::vector<std::string>{"waiting", "detected"}));
}

class SyncStreams : public DownloadFixture, public ::testing::WithParamInterface<DetectCase> {};

// The first stage's two lines: "synch" first, then the identity line; the
// answer goes out once, and no status text is set.
TEST_P(SyncStreams, AnswerTheIdentityLineAfterTheSyncLine) {
    const DetectCase& c = GetParam();
    StartPtyPair();
    ASSERT_TRUE(pty_->WriteMaster(c.line + c.rest));
    StartWorker([](CDownloadEngine& engine) { return engine.WaitForSync(); });
    ASSERT_TRUE(WaitForWorker(5000));
    EXPECT_EQ(WorkerResult(), 1);

    EXPECT_EQ(pty_->ReadMaster(64, milliseconds(100), milliseconds(1000)), ">kelsio1\r");
    EXPECT_TRUE(StatusTexts().empty());
    // The debug output itself: one line for every byte read, up to the answered line.
    EXPECT_EQ(Trace(), ByteTrace(c.line));
    EXPECT_EQ(DrainPort(engine_.m_Serial.m_hComm), c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    ThroughThePort, SyncStreams,
    ::testing::Values(DetectCase{"IdentityBeforeSyncIsIgnored", "VORKA01\rsynch\rVORKA01\r", "0004"},
                      DetectCase{"NoWayBackToSync", "synch\rVORKA0\rsynch\rVORKA01\r", "\n"},
                      DetectCase{"SynchronizedIsNotSync", "synchronized\rVORKA01\rsynch\r\nVORKA010\rVORKA01\r", ""},
                      DetectCase{"NulBytesAreSkipped", std::string("s\0ynch\r\0V\0ORKA01\r", 17), std::string("\0", 1)}),
    [](const ::testing::TestParamInfo<DetectCase>& testInfo) { return std::string(testInfo.param.pszName); });

struct AnnouncementCase {
    const char* pszName;
    bool bNuls;
    bool bNoise;
};

class DetectModuleAgainstTheModule : public DownloadFixture,
                                     public ::testing::WithParamInterface<AnnouncementCase> {};

TEST_P(DetectModuleAgainstTheModule, AnswersTheBootMonitorOnce) {
    const AnnouncementCase& c = GetParam();
    sim::SimOptions options = PromptModule();
    options.faults.announce_nuls = c.bNuls;
    options.faults.announce_noise = c.bNoise;
    StartModule(options);
    StartWorker([](CDownloadEngine& engine) { return engine.DetectModule(); });
    ASSERT_TRUE(WaitForWorker(5000)) << Transcript();
    EXPECT_EQ(WorkerResult(), 1);

    // The debug output itself: one line for every byte of the boot monitor's
    // first announcement, as the module spoils it.
    std::vector<std::string> injected;
    const std::string announcement =
        sim::FaultPlan(options.faults).ShapeAnnouncement("\rPalmor CM boot 2.10\rROM-DN\r", "ROM-DN", &injected);
    EXPECT_EQ(Trace(), ByteTrace(announcement)) << Transcript();

    ASSERT_TRUE(module_->transcript().WaitFor(sim::EventKind::kAnswer, "rom-dn", milliseconds(2000)))
        << Transcript();
    test::PauseFor(100);
    EXPECT_EQ(module_->transcript().Count(sim::EventKind::kAnswer), 1u);
    EXPECT_EQ(module_->Counters().bytes_received, 9) << "exactly one 9-byte answer";
    EXPECT_EQ(module_->transcript().Count(sim::EventKind::kCheckFailed), 0u) << Transcript();
    EXPECT_EQ(module_->State(), sim::ModuleState::kLoaderFrames);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"module detection ok !"});
}

// A module that repeats its line before the tool listens: the tool answers
// the first, and the repeat it leaves in the input queue stands in front of
// the first frame's reply, which costs that frame one resend.
using RepeatedAnnouncement = DownloadFixture;

TEST_F(RepeatedAnnouncement, CostsTheFirstFrameOneResend) {
    UseImage(PatternBytes(3000, 1));
    sim::SimOptions options = PromptModule();
    options.protocol.announce_every_ms = 100;
    StartModule(options, false);
    module_->Reset();
    ASSERT_TRUE(module_->transcript().WaitFor(sim::EventKind::kAnnounce, "again", milliseconds(2000)));
    ASSERT_EQ(RunDetectAndDownload(), 1) << Transcript();
    ASSERT_TRUE(module_->WaitForEot(milliseconds(3000))) << Transcript();
    EXPECT_EQ(module_->transcript().Count(sim::EventKind::kAnswer), 2u) << "one answer to each stage";
    EXPECT_EQ(module_->Counters().loader_frames, 19) << Transcript();
    EXPECT_EQ(module_->Counters().frames_refused, 0);
    EXPECT_EQ(module_->ReceivedImage(), PadToFrames(PatternBytes(3000, 1)));
}

INSTANTIATE_TEST_SUITE_P(Announcements, DetectModuleAgainstTheModule,
                         ::testing::Values(AnnouncementCase{"Plain", false, false},
                                           AnnouncementCase{"WithNulBytes", true, false},
                                           AnnouncementCase{"WithNoise", false, true},
                                           AnnouncementCase{"WithNoiseAndNulBytes", true, true}),
                         [](const ::testing::TestParamInfo<AnnouncementCase>& testInfo) {
                             return std::string(testInfo.param.pszName);
                         });

using DetectModuleStop = DownloadFixture;

// A Cancel while the module stays silent ends the wait at once (the stop
// request wakes it), without an answer and without a status text.
TEST_F(DetectModuleStop, AStopRequestEndsTheWaitAtOnce) {
    UseRealClock();
    StartModule(PromptModule(), false);
    std::atomic<Clock::rep> returnedAt{0};
    StartWorker([&returnedAt](CDownloadEngine& engine) {
        const int nResult = engine.DetectModule();
        returnedAt = Clock::now().time_since_epoch().count();
        return nResult;
    });
    test::PauseFor(150);
    ASSERT_EQ(WorkerResult(), -1) << "DetectModule returned with nothing on the line";
    const Clock::time_point stoppedAt = Clock::now();
    engine_.RequestStop();
    ASSERT_TRUE(WaitForWorker(2000));
    const auto took = Clock::time_point(Clock::duration(returnedAt.load())) - stoppedAt;
    EXPECT_LT(took, milliseconds(1000)) << "a wait the stop request did not wake goes on until the module speaks";
    EXPECT_EQ(WorkerResult(), CDownloadEngine::kStopped);
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::Stopped);
    EXPECT_TRUE(StatusTexts().empty());
    EXPECT_EQ(StepNames(Steps()), (std::vector<std::string>{"waiting", "failed: stopped"}));
    EXPECT_EQ(Trace(), "") << "the debug output: no byte was read";

    module_->Reset();  // the module announces now: nobody answers
    ASSERT_TRUE(module_->transcript().WaitFor(sim::EventKind::kAnnounce, "boot monitor", milliseconds(2000)));
    test::PauseFor(100);
    EXPECT_EQ(module_->Counters().bytes_received, 0) << "nothing was written";
    EXPECT_EQ(module_->transcript().Count(sim::EventKind::kAnswer), 0u);
}

// The voluntary context switches of a thread of this process so far: each is
// a sleep the thread woke from.
long WakeUps(long nTid) {
    std::ifstream status("/proc/self/task/" + std::to_string(nTid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1;
}

using WaitForTheModule = DownloadFixture;

// A silent line costs the waiting thread no wake-ups: it sleeps until a byte,
// a stop request or the wait limit. A stop request left from an earlier run
// (its event still set) does not make the next wait spin.
TEST_F(WaitForTheModule, SleepsUntilTheModuleSpeaks) {
    StartModule(PromptModule(), false);
    engine_.RequestStop();  // the end of an earlier run
    engine_.m_bStop = 0;    // as a front end does before the next one
    std::atomic<long> nTid{0};
    StartWorker([&nTid](CDownloadEngine& engine) {
        nTid = static_cast<long>(syscall(SYS_gettid));
        return engine.DetectModule();
    });
    ASSERT_TRUE(test::WaitUntil([&nTid] { return nTid.load() != 0; }, 2000));
    test::PauseFor(100);
    const long nBefore = WakeUps(nTid);
    test::PauseFor(500);
    const long nAfter = WakeUps(nTid);
    ASSERT_GE(nBefore, 0);
    EXPECT_LE(nAfter - nBefore, 2) << "polling every 10 ms would wake it about 50 times";
    EXPECT_EQ(WorkerResult(), -1) << "still waiting";

    module_->Reset();
    ASSERT_TRUE(WaitForWorker(5000)) << Transcript();
    EXPECT_EQ(WorkerResult(), 1);
    EXPECT_EQ(StatusTexts(), std::vector<std::string>{"module detection ok !"});
}

// The wait limit a front end may set still ends a wait for a silent module,
// no sooner than the limit.
TEST_F(WaitForTheModule, EndsAtItsLimit) {
    StartModule(PromptModule(), false);
    engine_.m_dwModuleWaitMs = 300;
    const Clock::time_point started = Clock::now();
    StartWorker([](CDownloadEngine& engine) { return engine.DetectModule(); });
    ASSERT_TRUE(WaitForWorker(5000));
    EXPECT_GE(Clock::now() - started, milliseconds(300));
    EXPECT_EQ(WorkerResult(), CDownloadEngine::kStopped);
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::NoAnnouncement);
}

// A port that fails while the tool waits (the adapter unplugged) ends the
// attempt as a lost port at once: the wait would otherwise wake for ever.
TEST_F(WaitForTheModule, APortThatFailsEndsItAsALostPort) {
    StartPtyPair();
    StartWorker([](CDownloadEngine& engine) { return engine.DetectModule(); });
    test::PauseFor(100);
    ASSERT_EQ(WorkerResult(), -1);
    pty_->CloseMaster();
    ASSERT_TRUE(WaitForWorker(2000)) << "a hung-up line must end the wait";
    EXPECT_EQ(WorkerResult(), CDownloadEngine::kStopped);
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::PortLost);
    EXPECT_NE(engine_.m_Failure.dwError, 0u);
    const std::string reason = static_cast<const char*>(engine_.m_Failure.Describe());
    EXPECT_NE(reason.find("the serial port stopped working"), std::string::npos) << reason;
    const std::vector<CDownloadStep> steps = Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(StepName(steps.back()), "failed: port-lost");
}

}  // namespace
}  // namespace drovik::coretest
