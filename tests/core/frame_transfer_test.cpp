// Frames as the module sees them: their address lines, the progress they
// show, what a refused, split, stray, long or wrong reply costs, how a frame
// given up is diagnosed, the end of a download at a frame refused four times,
// and a port that hangs up.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "protocol/FrameFormat.h"
#include "tests/core/diagnosis_check.h"
#include "tests/core/download_fixture.h"
#include "tests/core/engine_output.h"

#include "platform/win32/error_map.h"
#include "platform/win32/win32_testing.h"

#include <sys/ioctl.h>

namespace drovik::coretest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using sim::EventKind;
using sim::FramePhase;

// A frame event of the module: "image frame 3 (block 1): address 00001800, checksum 00A7, status 0 ...".
struct SeenFrame {
    bool bLoader;
    int nNumber;
    int nBlock;  // 0 for the first stage
    unsigned nAddress;
    unsigned nChecksum;
    char status;
};

std::vector<SeenFrame> FramesSeen(const std::vector<std::string>& events) {
    std::vector<SeenFrame> frames;
    for (const std::string& text : events) {
        SeenFrame f{};
        char phase[16] = {};
        const std::size_t at = text.find(": address ");
        if (at == std::string::npos || std::sscanf(text.c_str(), "%15s frame %d", phase, &f.nNumber) != 2 ||
            std::sscanf(text.c_str() + at, ": address %x, checksum %x, status %c", &f.nAddress, &f.nChecksum,
                        &f.status) != 3) {
            ADD_FAILURE() << "unreadable frame event: " << text;
            continue;
        }
        f.bLoader = std::string(phase) == "loader";
        const std::size_t block = text.find(" (block ");
        if (block != std::string::npos && block < at)
            std::sscanf(text.c_str() + block, " (block %d)", &f.nBlock);
        frames.push_back(f);
    }
    return frames;
}

// The percentages a clean run shows after each frame of a download of nTotal bytes.
std::vector<int> CleanPercents(std::uint32_t nTotal) {
    std::vector<int> percents;
    for (std::uint32_t nSent = kFrameSize; nSent <= nTotal; nSent += kFrameSize)
        percents.push_back(static_cast<int>(nSent * 100u / nTotal));
    return percents;
}

// ---- Address lines ------------------------------------------------------------

class AddressLines : public DownloadFixture, public ::testing::WithParamInterface<std::size_t> {};

// The first stage is always 36864 bytes (18 frames); the image is the size
// under test; a block's addresses start again at 0.
TEST_P(AddressLines, CountFromZeroInEveryCall) {
    const std::size_t nSize = GetParam();
    StartModule(PromptModule());
    const std::vector<std::uint8_t> image = PatternBytes(nSize, 7);
    UseImage(image);
    ASSERT_EQ(RunDetectAndDownload(), 1) << Transcript();
    ASSERT_TRUE(module_->WaitForEot(std::chrono::milliseconds(3000))) << Transcript();

    std::vector<unsigned> loader;
    std::vector<std::pair<int, unsigned>> images;  // block, address
    std::vector<SeenFrame> imageFrames;
    for (const SeenFrame& f : FramesSeen(ModuleEvents(EventKind::kFrame))) {
        EXPECT_EQ(f.status, '0');
        if (f.bLoader) {
            loader.push_back(f.nAddress);
        } else {
            images.emplace_back(f.nBlock, f.nAddress);
            imageFrames.push_back(f);
        }
    }
    std::vector<unsigned> expectedLoader;
    for (unsigned a = 0; a <= 0x8800; a += 0x800) expectedLoader.push_back(a);
    EXPECT_EQ(loader, expectedLoader);
    std::vector<std::pair<int, unsigned>> expectedImage;
    int nBlock = 0;
    for (std::size_t nBlockStart = 0; nBlockStart < nSize; nBlockStart += 65536) {
        const std::size_t nBlockSize = std::min<std::size_t>(65536, nSize - nBlockStart);
        ++nBlock;
        for (unsigned a = 0; a < nBlockSize; a += 0x800) expectedImage.emplace_back(nBlock, a);
    }
    EXPECT_EQ(images, expectedImage);

    // The first image frame's checksum line is the XOR of its data, padded
    // with 0xFF past the end of a short image.
    std::uint8_t nSum = 0;
    for (std::size_t i = 0; i < 2048 && i < nSize; ++i) nSum ^= image[i];
    for (std::size_t i = nSize; i < 2048; ++i) nSum ^= 0xFF;
    ASSERT_FALSE(imageFrames.empty());
    EXPECT_EQ(imageFrames.front().nChecksum, nSum);
    EXPECT_EQ(module_->ReceivedImage(), PadToFrames(image));
}

INSTANTIATE_TEST_SUITE_P(Sizes, AddressLines, ::testing::Values(2048, 36864, 65536, 65536 + 2048),
                         [](const ::testing::TestParamInfo<std::size_t>& testInfo) {
                             return "Image" + std::to_string(testInfo.param);
                         });

// ---- Replies that cost a resend, and replies that do not ------------------------

struct ReplyCase {
    const char* pszName;
    std::function<void(sim::FaultOptions&)> inject;
    int nResends;       // extra receptions of the frame by the module
    int nReadCount5;    // debug output: "(read count 5)" lines, one for each reply read in two pieces
};

class ReplyFaults : public DownloadFixture, public ::testing::WithParamInterface<ReplyCase> {};

// Every frame of a 65536-byte image is accepted in the end, so whatever the
// replies were, the status line shows 3, 6, 9 ... 96, 100, the bar follows
// it, m_nSent ends at m_nTotal and the module holds the file.
TEST_P(ReplyFaults, EndWithTheProgressOfACleanRun) {
    const ReplyCase& c = GetParam();
    sim::SimOptions options = PromptModule();
    c.inject(options.faults);
    StartModule(options);
    const std::vector<std::uint8_t> image = PatternBytes(65536, 11);
    UseImage(image);
    ASSERT_EQ(RunDetectAndDownload(), 1) << Transcript();
    ASSERT_TRUE(module_->WaitForEot(std::chrono::milliseconds(3000))) << Transcript();

    const std::vector<int> expected = CleanPercents(65536);
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(expected.front(), 3);
    EXPECT_EQ(expected[30], 96);
    EXPECT_EQ(expected.back(), 100);
    EXPECT_EQ(DownloadPercents(), expected);
    EXPECT_EQ(Positions(), expected);
    // The status line reads, in order: detection, the first stage, then the image.
    const std::vector<std::string> texts = StatusTexts();
    ASSERT_EQ(texts.size(), 34u);
    EXPECT_EQ(texts[0], "module detection ok !");
    EXPECT_EQ(texts[1], "Synchronizing...");
    EXPECT_EQ(texts[2], "Downloading 3 % ...");
    EXPECT_EQ(texts[33], "Downloading 100 % ...");
    EXPECT_EQ(engine_.m_nTotal, 65536u);
    EXPECT_EQ(engine_.m_nSent, engine_.m_nTotal);

    const std::vector<SeenFrame> frames = FramesSeen(ModuleEvents(EventKind::kFrame));
    int nImageFrames = 0;
    for (const SeenFrame& f : frames) nImageFrames += f.bLoader ? 0 : 1;
    EXPECT_EQ(nImageFrames, 32 + c.nResends) << Transcript();
    // The debug output itself: the short reads of a reply in pieces are traced, and no other.
    EXPECT_EQ(static_cast<int>(TraceLines("(read count 5)\n").size()), c.nReadCount5);
    EXPECT_EQ(TraceLines("(read count").size(), TraceLines("(read count 5)\n").size());
    // A resend goes out right after the attempt it repeats, with the same
    // address and checksum.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames[i].nAddress == frames[i - 1].nAddress && frames[i].bLoader == frames[i - 1].bLoader) {
            EXPECT_EQ(frames[i].nChecksum, frames[i - 1].nChecksum);
        }
    }
    EXPECT_EQ(module_->ReceivedImage(), image);
    EXPECT_EQ(module_->Counters().downloads_completed, 1);
}

const FramePhase kImage = FramePhase::kImage;

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyFaults,
    ::testing::Values(
        ReplyCase{"Clean", [](sim::FaultOptions&) {}, 0, 0},
        ReplyCase{"RefusedOnce", [](sim::FaultOptions& f) { f.refuse = {kImage, 3, 1}; }, 1, 0},
        ReplyCase{"RefusedThreeTimes", [](sim::FaultOptions& f) { f.refuse = {kImage, 31, 3}; }, 3, 0},
        ReplyCase{"SplitAfterFiveBytes",
                  [](sim::FaultOptions& f) {
                      f.split_reply = {kImage, 1, 1};
                      f.split_at = 5;
                  },
                  0, 1},
        ReplyCase{"StrayBytesAhead", [](sim::FaultOptions& f) { f.stray_bytes = {kImage, 1, 1}; }, 1, 0},
        ReplyCase{"LongReply", [](sim::FaultOptions& f) { f.long_reply = {kImage, 1, 1}; }, 0, 0},
        ReplyCase{"ReplyFillingAWholeRead",
                  [](sim::FaultOptions& f) {
                      f.long_reply = {kImage, 2, 1};
                      f.long_extra = 19;  // 32 bytes: as much as one read takes
                  },
                  0, 0},
        // The rest of a burst longer than one read must not stand in front of
        // the next frame's replies.
        ReplyCase{"ReplyLongerThanFiveReads",
                  [](sim::FaultOptions& f) {
                      f.long_reply = {kImage, 2, 1};
                      f.long_extra = 150;
                  },
                  0, 0},
        ReplyCase{"WrongEcho", [](sim::FaultOptions& f) { f.wrong_echo = {kImage, 1, 1}; }, 1, 0}),
    [](const ::testing::TestParamInfo<ReplyCase>& testInfo) { return std::string(testInfo.param.pszName); });

// ---- A resend, byte for byte ---------------------------------------------------

using FrameResend = DownloadFixture;

// The test plays the module: it refuses the first attempt of frame 0 and
// compares the second attempt with the first.
TEST_F(FrameResend, RepeatsTheSameBytesAndGivesTheProgressBack) {
    StartPtyPair();
    const std::vector<std::uint8_t> block = PatternBytes(2 * kFrameSize, 3);
    engine_.m_nTotal = 2 * kFrameSize;
    StartWorker([&block](CDownloadEngine& engine) { return engine.SendImageData(block.data(), 2 * kFrameSize); });

    constexpr std::size_t kWire = 9 + kFrameSize + 5;
    std::vector<std::string> received;
    std::thread module([&] {
        for (const char* reply : {"000000009:00\r", "000000000:00\r", "000008000:00\r"}) {
            received.push_back(pty_->ReadMaster(kWire, milliseconds(500), milliseconds(5000)));
            pty_->WriteMaster(reply);
        }
    });
    const bool bEnded = WaitForWorker(10000);
    module.join();
    ASSERT_TRUE(bEnded);
    EXPECT_EQ(WorkerResult(), 1);

    ASSERT_EQ(received.size(), 3u);
    ASSERT_EQ(received[0].size(), kWire);
    EXPECT_EQ(received[1], received[0]) << "the resend repeats address line, data and checksum line";
    const std::string expectedFirst = "00000000\r" +
                                      std::string(reinterpret_cast<const char*>(block.data()), kFrameSize);
    EXPECT_EQ(received[0].substr(0, 9 + kFrameSize), expectedFirst);
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%04X\r", FrameChecksum(block.data()));
    EXPECT_EQ(received[0].substr(9 + kFrameSize), checksum);
    EXPECT_EQ(received[2].substr(0, 9), "00000800\r");
    EXPECT_EQ(engine_.m_nSent, 2u * kFrameSize);
    EXPECT_EQ(DownloadPercents(), (std::vector<int>{50, 100}));
    EXPECT_EQ(Positions(), (std::vector<int>{50, 100}));
}

// ---- Replies to earlier frames ----------------------------------------------------

// The test plays the module: every frame it receives (address line, data,
// checksum line) is answered with the next entry of the script, in which "|"
// is a pause of 40 ms, so what follows comes in a read of its own.
struct StaleReplyCase {
    const char* pszName;
    std::vector<int> calls;               // frames of each SendImageData call, in order
    std::vector<std::string> replies;     // one per frame received
    int nResult;                          // of the last call
    FailureCause cause;                   // after the last call
    std::vector<std::string> steps;       // StepName of each step reported
    std::vector<std::string> readCounts;  // debug output: the "(read count N)" lines of short reads
};

class StaleReplies : public DownloadFixture, public ::testing::WithParamInterface<StaleReplyCase> {};

TEST_P(StaleReplies, AreDroppedAndOnlyThisFramesReplyDecides) {
    const StaleReplyCase& c = GetParam();
    StartPtyPair();
    int nFrames = 0;
    for (int n : c.calls) nFrames += n;
    const std::vector<std::uint8_t> data = PatternBytes(static_cast<std::size_t>(nFrames) * kFrameSize, 21);
    engine_.m_nTotal = static_cast<std::uint32_t>(data.size());
    const std::vector<int> calls = c.calls;
    StartWorker([&data, calls](CDownloadEngine& engine) {
        int nResult = 1;
        std::size_t nAt = 0;
        for (int n : calls) {
            nResult = engine.SendImageData(data.data() + nAt, n * kFrameSize);
            if (nResult != 1) break;
            nAt += static_cast<std::size_t>(n) * kFrameSize;
        }
        return nResult;
    });

    constexpr std::size_t kWire = 9 + kFrameSize + 5;
    std::vector<std::string> addressLines;
    std::thread module([&] {
        for (const std::string& script : c.replies) {
            const std::string frame = pty_->ReadMaster(kWire, milliseconds(500), milliseconds(5000));
            addressLines.push_back(frame.substr(0, 8));
            std::size_t nFrom = 0;
            for (std::size_t nBar; (nBar = script.find('|', nFrom)) != std::string::npos; nFrom = nBar + 1) {
                pty_->WriteMaster(script.substr(nFrom, nBar - nFrom));
                std::this_thread::sleep_for(milliseconds(40));
            }
            pty_->WriteMaster(script.substr(nFrom));
        }
    });
    const bool bEnded = WaitForWorker(15000);
    module.join();
    ASSERT_TRUE(bEnded);

    EXPECT_EQ(WorkerResult(), c.nResult);
    EXPECT_EQ(engine_.m_Failure.cause, c.cause);
    EXPECT_EQ(StepNames(Steps()), c.steps);
    EXPECT_EQ(TraceLines("(read count"), c.readCounts) << "the debug output's account of the reads";
    EXPECT_EQ(addressLines.size(), c.replies.size());
    test::PauseFor(100);
    EXPECT_EQ(pty_->ReadMaster(kWire, milliseconds(50), milliseconds(100)), "")
        << "no frame went out unanswered";
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, StaleReplies,
    ::testing::Values(
        StaleReplyCase{"StaleAndFreshInOneRead",
                       {3},
                       {"000000000:00\r", "000000000:00\r000008000:00\r", "000008000:00\r000010000:00\r"},
                       1,
                       FailureCause::None,
                       {},
                       {}},
        StaleReplyCase{"StaleSplitAcrossReads",
                       {2},
                       {"000000000:00\r", "00000|0000:00\r|000008000:00\r"},
                       1,
                       FailureCause::None,
                       {},
                       {"(read count 5)\n", "(read count 8)\n"}},
        StaleReplyCase{"PreviousCallsLastFrame",
                       {2, 1},
                       {"000000000:00\r", "000008000:00\r", "000008000:00\r000000000:00\r"},
                       1,
                       FailureCause::None,
                       {},
                       {}},
        StaleReplyCase{"AStaleRefusalDecidesNothing",
                       {2},
                       {"000000000:00\r", "000000009:00\r000008000:00\r"},
                       1,
                       FailureCause::None,
                       {},
                       {}},
        StaleReplyCase{"NoiseFirstCostsAResend",
                       {2},
                       {"000000000:00\r", "***000008000:00\r", "000008000:00\r"},
                       1,
                       FailureCause::None,
                       {"resend frame 2 of block 0 (wrong reply)"},
                       {}},
        // Four replies, none to this frame: it was never refused, and the
        // module did answer.
        StaleReplyCase{"RepliesToOtherFramesAreNoRefusal",
                       {1},
                       {"000008000:00\r", "000008000:00\r", "000008000:00\r", "000008000:00\r"},
                       0,
                       FailureCause::WrongReply,
                       {"resend frame 1 of block 0 (wrong reply)", "resend frame 1 of block 0 (wrong reply)",
                        "resend frame 1 of block 0 (wrong reply)"},
                       {}}),
    [](const ::testing::TestParamInfo<StaleReplyCase>& testInfo) {
        return std::string(testInfo.param.pszName);
    });

// ---- How a frame given up is diagnosed --------------------------------------------

// Silence, which costs four reply waits, is instantiated with the long runs.
INSTANTIATE_TEST_SUITE_P(
    Quick, FailureDiagnosis,
    ::testing::Values(
        DiagnosisCase{"ModuleRestarts", [](sim::FaultOptions& f) { f.reset_at = {kImage, 33, 1}; },
                      FailureCause::ModuleRestarted, "module-restarted",
                      "the boot monitor's announcement came instead of a reply", {}},
        DiagnosisCase{"WrongEchoFourTimes", [](sim::FaultOptions& f) { f.wrong_echo = {kImage, 33, 4}; },
                      FailureCause::WrongReply, "wrong-reply", "the module answered, but not for this frame",
                      std::vector<std::string>(3, "resend frame 2 of block 2 (wrong reply)")},
        DiagnosisCase{"GarbledFourTimes", [](sim::FaultOptions& f) { f.stray_bytes = {kImage, 33, 4}; },
                      FailureCause::WrongReply, "wrong-reply", "the module answered, but not for this frame",
                      std::vector<std::string>(3, "resend frame 2 of block 2 (wrong reply)")}),
    DiagnosisCaseName);

// ---- A frame refused four times ends the download ------------------------------

struct RefusalCase {
    const char* pszName;
    FramePhase phase;
    int nModuleFrame;  // the module's count over the phase
    int nBlock;        // 0: the first stage
    int nFrame;        // 1-based within the call
    const char* pszPlace;
    int nProgs;
    std::vector<std::string> stepsBefore;  // StepName of the steps before the frame's resends
};

class FourRefusals : public DownloadFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FourRefusals, EndTheDownloadAtThatFrame) {
    const RefusalCase& c = GetParam();
    sim::SimOptions options = PromptModule();
    options.faults.refuse = {c.phase, c.nModuleFrame, 4};
    StartModule(options);
    UseImage(PatternBytes(2 * 65536, 5));
    EXPECT_EQ(RunDetectAndDownload(), 0) << Transcript();

    EXPECT_EQ(engine_.m_bStop.load(), 1);
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::FrameRefused);
    EXPECT_EQ(engine_.m_Failure.nBlock, c.nBlock);
    EXPECT_EQ(engine_.m_Failure.nFrame, c.nFrame);
    EXPECT_EQ(engine_.m_Failure.dwAddress, static_cast<DWORD>((c.nFrame - 1) * kFrameSize));
    const std::string reason = static_cast<const char*>(engine_.m_Failure.Describe());
    EXPECT_NE(reason.find(c.pszPlace), std::string::npos) << reason;
    EXPECT_NE(reason.find("four attempts"), std::string::npos) << reason;

    test::PauseFor(100);  // anything the tool still sent has arrived
    const std::vector<SeenFrame> frames = FramesSeen(ModuleEvents(EventKind::kFrame));
    ASSERT_GE(frames.size(), 4u);
    for (std::size_t i = frames.size() - 4; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].nNumber, c.nModuleFrame);
        EXPECT_EQ(frames[i].status, '9');
    }
    if (frames.size() > 4) {
        EXPECT_NE(frames[frames.size() - 5].nNumber, c.nModuleFrame) << "exactly four attempts";
    }
    // Nothing after the last refusal: no further frame, no PROG, no EOT.
    const std::vector<sim::TranscriptEvent> events = module_->TranscriptEvents();
    ASSERT_FALSE(events.empty());
    std::size_t nLast = events.size();
    while (nLast > 0 && events[nLast - 1].kind != EventKind::kFrame) --nLast;
    for (std::size_t i = nLast; i < events.size(); ++i) {
        EXPECT_NE(events[i].kind, EventKind::kControl) << events[i].text;
        EXPECT_NE(events[i].kind, EventKind::kFrame) << events[i].text;
    }
    const std::vector<std::string> controls = ModuleEvents(EventKind::kControl);
    int nProgs = 0;
    for (const std::string& text : controls) nProgs += text.rfind("PROG", 0) == 0 ? 1 : 0;
    EXPECT_EQ(nProgs, c.nProgs);
    EXPECT_TRUE(controls.empty() || controls.back() != "EOT");
    EXPECT_EQ(module_->Counters().downloads_completed, 0);
    std::vector<std::string> expectedSteps = c.stepsBefore;
    expectedSteps.insert(
        expectedSteps.end(), 3,
        "resend frame " + std::to_string(c.nFrame) + " of block " + std::to_string(c.nBlock) + " (refused)");
    expectedSteps.push_back("failed: frame-refused");
    EXPECT_EQ(StepNames(Steps()), expectedSteps);
    // Each failed attempt gave its bytes back: only the accepted frames count.
    const std::uint32_t nAccepted = c.nBlock == 0 ? 0 : (c.nBlock - 1) * 65536u + (c.nFrame - 1) * 2048u;
    EXPECT_EQ(engine_.m_nSent, nAccepted);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FourRefusals,
    ::testing::Values(
        RefusalCase{"FirstStage", FramePhase::kLoader, 5, 0, 6, "frame 6 of the first stage", 0,
                    {"waiting", "detected"}},
        RefusalCase{"SecondImageBlock", FramePhase::kImage, 35, 2, 4, "frame 4 of image block 2", 1,
                    {"waiting", "detected", "first stage", "block 1 of 2"}}),
    [](const ::testing::TestParamInfo<RefusalCase>& testInfo) { return std::string(testInfo.param.pszName); });

// ---- A port that hangs up ------------------------------------------------------

using PortHangUp = DownloadFixture;

// The module's line goes away in the middle of the 6th image frame's data:
// the download ends at once with PortLost, without waiting out a reply.
TEST_F(PortHangUp, EndsTheDownloadPromptly) {
    sim::SimOptions options = PromptModule();
    const std::int64_t nBeforeImage = 9 + 18 * 2062 + 9 + 9 + 5;
    options.faults.hangup_after_bytes = nBeforeImage + 5 * 2062 + 1000;
    std::atomic<Clock::rep> hungUpAt{0};
    on_module_event_ = [&hungUpAt](const sim::TranscriptEvent& event) {
        if (event.kind == EventKind::kFault && event.text.find("hang-up") != std::string::npos)
            hungUpAt = Clock::now().time_since_epoch().count();
    };
    StartModule(options);
    UseImage(PatternBytes(65536, 9));
    EXPECT_EQ(RunDetectAndDownload(), 0) << Transcript();
    const Clock::time_point endedAt = Clock::now();
    ASSERT_NE(hungUpAt.load(), 0) << Transcript();
    EXPECT_LT(endedAt - Clock::time_point(Clock::duration(hungUpAt.load())), milliseconds(1500))
        << "the reply wait gives up after 3000 ms; a lost port must not wait for it";

    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::PortLost);
    EXPECT_EQ(engine_.m_Failure.nBlock, 1);
    EXPECT_EQ(engine_.m_Failure.nFrame, 6);
    EXPECT_NE(engine_.m_Failure.dwError, 0u);
    EXPECT_EQ(engine_.m_bStop.load(), 1);
    EXPECT_EQ(StepNames(Steps()),
              (std::vector<std::string>{"waiting", "detected", "first stage", "failed: port-lost"}))
        << "no block programmed, no completion";
    EXPECT_EQ(module_->Counters().downloads_completed, 0);
    EXPECT_EQ(engine_.m_nSent, 5u * 2048u);
}

// An adapter whose output queue stops moving in the middle of the first
// stage (a stuck chip, a line held back): the frame's write ends within its
// deadline and the download ends as a lost port, in the adapter's own words,
// instead of hanging on the drain. The driver's answers are played on the
// pseudo-terminal; the bytes themselves still reach the module.
class StuckAdapter : public win32::SerialDriverStandIn {
public:
    std::atomic<bool> stuck{false};
    bool Answer(unsigned long request, void* argument, int* result) override {
        *result = 0;
        switch (request) {
            case TIOCMBIC:
            case TIOCMGET:
                return true;
            case TIOCOUTQ:
                *static_cast<int*>(argument) = stuck ? 2062 : 0;
                return true;
            case TIOCSERGETLSR:
                *static_cast<unsigned int*>(argument) = TIOCSER_TEMT;
                return true;
            default:
                return false;
        }
    }
};

TEST_F(PortHangUp, AnAdapterThatStopsSendingEndsTheDownloadInItsOwnWords) {
    StuckAdapter adapter;
    win32::ScopedSerialDriverStandIn standIn(adapter);
    on_module_event_ = [&adapter](const sim::TranscriptEvent& event) {
        if (event.kind == EventKind::kFrame && event.text.find("00001000") != std::string::npos) adapter.stuck = true;
    };
    StartModule(PromptModule());
    UseImage(PatternBytes(4096, 3));
    EXPECT_EQ(RunDetectAndDownload(), 0) << Transcript();
    EXPECT_EQ(engine_.m_Failure.cause, FailureCause::PortLost);
    EXPECT_EQ(engine_.m_Failure.dwError, win32::kPortNotDrainedError);
    EXPECT_NE(std::string(engine_.m_Failure.Describe()).find("the adapter did not send its data"), std::string::npos)
        << engine_.m_Failure.Describe();
    EXPECT_EQ(StepNames(Steps()), (std::vector<std::string>{"waiting", "detected", "failed: port-lost"}));
    EXPECT_NE(Trace().find("the adapter did not send its data: 2062 bytes still queued"), std::string::npos);
}

}  // namespace
}  // namespace drovik::coretest
