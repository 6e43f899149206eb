// The simulated module on a real pseudo-terminal, with the test playing the
// tool byte for byte through raw POSIX calls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "sim/line_settings.h"
#include "sim/simulated_module.h"
#include "tests/sim/download_script.h"
#include "tests/sim/scripted_tool.h"
#include "tests/support/module_presets.h"
#include "tests/support/simulated_modules.h"

namespace drovik::sim {
namespace {

using std::chrono::milliseconds;
using test::kFrame;
using test::ReplyFor;
using test::ScriptedTool;
using Clock = std::chrono::steady_clock;

// The module for a tool played byte for byte: it announces 10 ms after it
// starts, and again every 100 ms.
using drovik::test::ScriptedToolModule;

// Holds one module and one tool. Members are destroyed in reverse order, so tool_ closes its end
// before module_ goes away. Tests that run several modules stop one before they start the next.
class SimulatedModuleTest : public ::testing::Test {
protected:
    // Opening the tool purges the line, so the first announcement may be lost and a test may see a
    // repeat instead. A failed ASSERT in here leaves Start but not the test that called it.
    void Start(SimOptions options) {
        std::string error;
        module_ = drovik::test::StartModule(std::move(options), &error);
        ASSERT_EQ(error, "");
        ASSERT_TRUE(tool_.Open(module_->DevicePath())) << module_->DevicePath();
    }
    void ToImage() {
        const std::string problem = tool_.RunUpToImage(loader_);
        ASSERT_EQ(problem, "");
        // RunUpToImage returns as soon as the start block is written. Waiting for the transcript
        // makes sure that the module has read it too, so what a test does next meets a module
        // ready for image frames.
        ASSERT_TRUE(
            module_->transcript().WaitFor(EventKind::kControl, "start block 0004", milliseconds(2000)));
    }
    // The transcript as text, one event to a line, to be added to failure messages.
    std::string Dump() const {
        std::string out;
        for (const TranscriptEvent& e : module_->TranscriptEvents()) out += FormatEvent(e) + "\n";
        return out;
    }

    std::unique_ptr<SimulatedModule> module_;
    ScriptedTool tool_;
    // The real first stage, padded to 18 frames; the module checks its content before it starts
    // it.
    const std::vector<uint8_t> loader_ = test::PadToFrames(test::ReadLoaderResource());
    const std::vector<uint8_t> frame_ = test::Pattern(kFrame, 99);
};

TEST_F(SimulatedModuleTest, AWholeDownloadArrivesIntact) {
    SimOptions options = ScriptedToolModule();
    options.output_path = ::testing::TempDir() + "drovik-sim-image.bin";
    // Removed first, so that the file compared below must come from this download.
    std::remove(options.output_path.c_str());
    Start(options);
    struct stat st {};
    ASSERT_EQ(stat(module_->DevicePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_TRUE(isatty(tool_.fd()));

    ASSERT_EQ(tool_.RunUpToImage(loader_), "") << Dump();
    // 34 full frames and 700 bytes are padded to 35 frames, so SendImage sends a full block of 32
    // and a short one of 3. That covers a block closed early and the addresses starting again at
    // 0.
    const std::vector<uint8_t> image = test::PadToFrames(test::Pattern(32 * kFrame + 2 * kFrame + 700, 5));
    ASSERT_EQ(tool_.SendImage(image), "") << Dump();
    // SendImage ends when EOT is written, not when it is read, so the results are looked at after
    // this wait.
    ASSERT_TRUE(module_->WaitForEot(milliseconds(3000))) << Dump();

    EXPECT_EQ(module_->ReceivedImage(), image);
    EXPECT_TRUE(module_->LastDownloadClean()) << Dump();
    EXPECT_EQ(module_->State(), ModuleState::kDone);
    std::ifstream file(options.output_path, std::ios::binary);
    const std::vector<uint8_t> written{std::istreambuf_iterator<char>(file),
                                       std::istreambuf_iterator<char>()};
    EXPECT_EQ(written, image);

    const SimCounters c = module_->Counters();
    EXPECT_EQ(c.loader_frames, 18);
    EXPECT_EQ(c.image_frames, 35);
    EXPECT_EQ(c.frames_refused, 0);
    EXPECT_EQ(c.blocks_programmed, 2);
    EXPECT_EQ(c.downloads_completed, 1);
    EXPECT_EQ(c.checks_failed, 0) << Dump();
    // In the order sent: the answer (9), 18 loader frames, SUB_END (9), the second answer (9), the
    // start block (5), 35 image frames, two PROG lines (9 each) and EOT (9), 109345 bytes
    // together. A frame is an address line of 9 bytes, 2048 of data and a checksum line of 5,
    // which makes 2062.
    EXPECT_EQ(c.bytes_received, static_cast<int64_t>(9 + 18 * 2062 + 9 + 9 + 5 + 35 * 2062 + 2 * 9 + 9));
    EXPECT_TRUE(module_->transcript().Contains(EventKind::kStage, "first stage ok"));
    EXPECT_TRUE(module_->transcript().Contains(EventKind::kInfo, "image written to " + options.output_path));
    // A lower bound: 18 + 35 frames with 13 bytes of reply each give 689 bytes, and the
    // announcements come on top in a number that depends on timing.
    EXPECT_GE(module_->BytesSent(), 53 * 13);
    // Nothing comes after EOT.
    EXPECT_EQ(tool_.ReadFor(milliseconds(150)), "");
}

TEST_F(SimulatedModuleTest, AWrongFirstStageDoesNotStart) {
    Start(ScriptedToolModule());
    bool found = false;
    tool_.WaitForWord("ROM-DN", milliseconds(2000), &found);
    ASSERT_TRUE(found);
    tool_.Write(">rom-dn<\r");
    std::vector<uint8_t> wrong = loader_;
    // One flipped bit in the first frame. The frames below are built from the altered data, so
    // their own checksums fit and the module accepts them; the check over the whole first stage
    // has to find the damage.
    wrong[1000] ^= 0x01;
    for (uint32_t i = 0; i < 18; ++i)
        ASSERT_EQ(tool_.SendFrame(i * 0x800, &wrong[i * kFrame]), ReplyFor(i * 0x800, &wrong[i * kFrame]));
    tool_.Write("01000000\r");
    // A first stage that had started would announce itself with "synch", so its absence for 250 ms
    // shows that it did not.
    EXPECT_EQ(tool_.ReadFor(milliseconds(250)).find("synch"), std::string::npos);
    EXPECT_TRUE(
        module_->transcript().Contains(EventKind::kCheckFailed, "first stage wrong: body CRC mismatch"));
    EXPECT_EQ(module_->State(), ModuleState::kHalted);
}

// The module looks at the line settings of the tool's end when the tool
// answers its announcement. Its own end starts wrong in every setting it
// checks but echo, so a tool that sets nothing is caught too; each wrong
// setting halts the module and is named in the transcript. (Data bits and
// parity a pseudo-terminal keeps at 8 and none, whatever is set.)
TEST_F(SimulatedModuleTest, WrongLineSettingsOfTheToolHaltTheModule) {
    // `spoil` changes one setting after the right ones have been made, and `words` are pieces of
    // text that must turn up among the failed checks.
    struct Case {
        const char* name;
        std::function<void(termios&)> spoil;  // nullptr: the tool sets nothing at all
        std::vector<const char*> words;
    };
    const Case cases[] = {
        {"nothing set",
         nullptr,
         {"sends at 9600 baud", "parity checking on", "one stop bit", "RTS/CTS", "XON/XOFF", "no CLOCAL",
          "line editing", "output processing"}},
        {"speed", [](termios& t) { cfsetospeed(&t, B115200); }, {"sends at 115200 baud, expected 57600"}},
        {"parity checking", [](termios& t) { t.c_iflag |= INPCK; }, {"parity checking on, expected off"}},
        {"one stop bit", [](termios& t) { t.c_cflag &= ~CSTOPB; }, {"one stop bit, expected two"}},
        {"RTS/CTS", [](termios& t) { t.c_cflag |= CRTSCTS; }, {"RTS/CTS flow control on"}},
        {"XON/XOFF", [](termios& t) { t.c_iflag |= IXOFF; }, {"XON/XOFF flow control of the input on"}},
        {"echo", [](termios& t) { t.c_lflag |= ECHO; }, {"not raw: echo on"}},
        {"CR to LF",
         [](termios& t) { t.c_iflag |= ICRNL; },
         {"not raw: carriage returns turned into line feeds"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // A new module for each row, because a halted one would not take another answer.
        module_ = drovik::test::StartModule(ScriptedToolModule(), &error);
        ASSERT_EQ(error, "");
        // Opened by hand: ScriptedTool::Open would put the right settings on the line and leave
        // nothing to catch.
        const int fd = open(module_->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // An empty function, as in the first row, leaves the settings exactly as the module's side
        // made them.
        if (c.spoil) {
            termios t{};
            ASSERT_EQ(tcgetattr(fd, &t), 0);
            sim::MakeToolLineSettings(t);
            c.spoil(t);
            ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
        }
        // The transcript shows that the announcement went out. Reading it from the device instead
        // would depend on the very settings that are spoilt here.
        ASSERT_TRUE(module_->transcript().WaitFor(EventKind::kAnnounce, "boot monitor", milliseconds(2000)));
        ASSERT_EQ(write(fd, ">rom-dn<\r", 9), 9);
        ASSERT_TRUE(module_->transcript().WaitFor(EventKind::kCheckFailed, "line settings of the tool's end",
                                                  milliseconds(2000)))
            << Dump();
        for (const char* words : c.words)
            EXPECT_TRUE(module_->transcript().Contains(EventKind::kCheckFailed, words)) << words << "\n"
                                                                                        << Dump();
        EXPECT_EQ(module_->State(), ModuleState::kHalted);
        close(fd);
        module_->Stop();
    }
}

TEST_F(SimulatedModuleTest, BadChecksumAndAddressOrderAreRefused) {
    Start(ScriptedToolModule());
    ToImage();
    std::string bad = test::FrameWire(0, frame_.data());
    // Changes the last digit of the checksum: 9 bytes of address line, 2048 of data and three
    // digits come before it. Swapping between 'A' and 'B' guarantees a different character
    // whatever the digit was.
    bad[9 + kFrame + 3] = bad[9 + kFrame + 3] == 'A' ? 'B' : 'A';
    tool_.Write(bad);
    // Status '1' stands for a wrong checksum, '2' below for an address out of order. Neither moves
    // the module on, so address 0 is still the one it expects two sends later.
    EXPECT_EQ(tool_.ReadExactly(13, milliseconds(2000)), ReplyFor(0, frame_.data(), '1'));
    EXPECT_EQ(tool_.SendFrame(0x800, frame_.data()), ReplyFor(0x800, frame_.data(), '2'));
    EXPECT_EQ(tool_.SendFrame(0, frame_.data()), ReplyFor(0, frame_.data(), '0'));
    EXPECT_EQ(tool_.SendFrame(0, frame_.data()), ReplyFor(0, frame_.data(), '0'));  // resend
    EXPECT_EQ(tool_.SendFrame(0x800, frame_.data()), ReplyFor(0x800, frame_.data(), '0'));
    EXPECT_TRUE(module_->transcript().Contains(EventKind::kCheckFailed, "checksum line"));
    EXPECT_TRUE(module_->transcript().Contains(EventKind::kCheckFailed, "out of order"));
    // The bad checksum and the early 0x800. The frame sent twice at address 0 was accepted both
    // times and does not count.
    EXPECT_EQ(module_->Counters().frames_refused, 2);
}

// Each fault switch, aimed at image frame 1, as the tool sees it.
TEST_F(SimulatedModuleTest, ReplyFaultsOnTheWire) {
    const std::string normal = ReplyFor(0x800, frame_.data());
    // `bursts` lists what the tool must read, in order. A burst usually answers one send of the
    // frame; a split reply gives two bursts for one send.
    struct Case {
        const char* name;
        std::function<void(FaultOptions&)> set;
        std::vector<std::string> bursts;  // what the tool reads per send of the frame, 10 ms interval
    };
    // Image frame 1, once. The last burst of each row is therefore a normal reply, which shows
    // that the fault wears off and a resend is accepted.
    const FrameFault at1{FramePhase::kImage, 1, 1};
    std::string wrong = normal;
    // The first eight characters of a reply repeat the address. Here they name 0x1000, the frame
    // after the one sent.
    wrong.replace(0, 8, "00001000");
    const Case cases[] = {
        {"refuse x2",
         [&](FaultOptions& f) {
             f.refuse = {FramePhase::kImage, 1, 2};
         },
         {ReplyFor(0x800, frame_.data(), '9'), ReplyFor(0x800, frame_.data(), '9'), normal}},
        {"wrong echo", [&](FaultOptions& f) { f.wrong_echo = at1; }, {wrong, normal}},
        {"stray bytes", [&](FaultOptions& f) { f.stray_bytes = at1; }, {"***" + normal, normal}},
        {"long reply", [&](FaultOptions& f) { f.long_reply = at1; }, {normal + "+++\r", normal}},
        {"split reply",
         [&](FaultOptions& f) { f.split_reply = at1; },
         {normal.substr(0, 5), normal.substr(5), normal}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options = ScriptedToolModule();
        c.set(options.faults);
        Start(options);
        ToImage();
        // The module takes frames in order, so frame 0 has to pass before the faulty frame 1. It
        // also shows that the fault leaves other frames alone.
        ASSERT_EQ(tool_.SendFrame(0, frame_.data()), ReplyFor(0, frame_.data()));
        bool sent = true;
        for (const std::string& expected : c.bursts) {
            // `sent` says whether this round has to send the frame. After the five-byte first
            // piece it is false, and the round goes straight to reading the other eight bytes;
            // writing again there would mix a second reply into the burst.
            if (sent) {
                ASSERT_TRUE(tool_.Write(test::FrameWire(0x800, frame_.data())));
            }
            // The burst ends after 10 ms of quiet, so the pause inside a split reply must be
            // longer than that for its pieces to show up apart.
            const std::string burst = tool_.ReadBurst(milliseconds(2000));
            EXPECT_EQ(burst, expected);
            // The second piece of a split reply follows without a new frame.
            sent = !(std::string(c.name) == "split reply" && burst.size() == 5);
        }
        EXPECT_GE(module_->Counters().faults_injected, 1);
        module_->Stop();
        tool_.Close();
    }
}

TEST_F(SimulatedModuleTest, ASplitReplyPausesBetweenItsPieces) {
    SimOptions options = ScriptedToolModule();
    options.faults.split_reply = {FramePhase::kLoader, 0, 1};
    // Cuts the reply just behind the address, leaving 8 bytes for the first piece and 5 for the
    // second.
    options.faults.split_at = 8;
    // Long, so that a reader woken late cannot make the pause vanish.
    options.faults.split_pause_ms = 300;
    Start(options);
    bool found = false;
    tool_.WaitForWord("ROM-DN", milliseconds(2000), &found);
    ASSERT_TRUE(found);
    tool_.Write(">rom-dn<\r");
    tool_.Write(test::FrameWire(0, &loader_[0]));
    const std::string first = tool_.ReadExactly(8, milliseconds(2000));
    // The clock starts when the first piece has been read. A reader woken late sees a shorter gap
    // than the 300 ms set, so the lower limit is half of that; the upper one leaves a second for a
    // busy machine.
    const auto t0 = Clock::now();
    const std::string second = tool_.ReadExactly(5, milliseconds(2000));
    const double gap_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_EQ(first + second, ReplyFor(0, &loader_[0]));
    EXPECT_GE(gap_ms, 150.0);
    EXPECT_LT(gap_ms, 1300.0);
}

TEST_F(SimulatedModuleTest, SilenceResetAndAnnouncementFaults) {
    {
        SCOPED_TRACE("silent from image frame 1");
        SimOptions options = ScriptedToolModule();
        // "From" includes the frame named: frame 0 still gets its reply, and frame 1 is the first
        // to get none.
        options.faults.silent_from = {FramePhase::kImage, 1, 1};
        Start(options);
        ToImage();
        EXPECT_EQ(tool_.SendFrame(0, frame_.data()), ReplyFor(0, frame_.data()));
        tool_.Write(test::FrameWire(0x800, frame_.data()));
        EXPECT_EQ(tool_.ReadFor(milliseconds(250)), "");
        module_->Stop();
    }
    {
        SCOPED_TRACE("reset at loader frame 3");
        SimOptions options = ScriptedToolModule();
        // The reset takes the place of the reply to frame 3, after frames 0 to 2 have been
        // answered.
        options.faults.reset_at = {FramePhase::kLoader, 3, 1};
        Start(options);
        bool found = false;
        tool_.WaitForWord("ROM-DN", milliseconds(2000), &found);
        tool_.Write(">rom-dn<\r");
        for (uint32_t i = 0; i < 3; ++i)
            ASSERT_EQ(tool_.SendFrame(i * 0x800, &loader_[i * kFrame]).size(), 13u);
        tool_.Write(test::FrameWire(3 * 0x800, &loader_[3 * kFrame]));
        const std::string seen = tool_.WaitForWord("ROM-DN", milliseconds(2000), &found);
        EXPECT_TRUE(found);
        // The text begins with the boot banner, so no reply to frame 3 was sent ahead of it.
        EXPECT_EQ(seen.rfind("\rPalmor CM boot 2.10\r", 0), 0u);
        EXPECT_EQ(module_->State(), ModuleState::kBootWaitAnswer);
        // The start counts as a reset, and the fault adds the second.
        EXPECT_EQ(module_->Counters().resets, 2);
        // The module starts over: a whole first stage goes through again.
        ASSERT_EQ(tool_.RunUpToImage(loader_), "") << Dump();
        module_->Stop();
    }
    {
        SCOPED_TRACE("NUL bytes and noise in the announcements");
        SimOptions options = ScriptedToolModule();
        options.faults.announce_nuls = true;
        options.faults.announce_noise = true;
        Start(options);
        bool found = false;
        const std::string rom = tool_.WaitForWord("ROM-DN", milliseconds(2000), &found);
        EXPECT_TRUE(found);
        EXPECT_NE(rom.find('\0'), std::string::npos);
        EXPECT_NE(rom.find('\xA5'), std::string::npos);
        // The plain word does not occur in the bytes, because the additions break it up, and yet
        // WaitForWord found it by the tool's rules. A plain text search would miss this
        // announcement.
        EXPECT_EQ(rom.find("ROM-DN"), std::string::npos);
        ASSERT_EQ(tool_.Write(">rom-dn<\r"), true);
        // The first stage is played by hand because RunUpToImage throws away the text around the
        // sync lines, and that text is checked below.
        for (uint32_t i = 0; i < 18; ++i)
            ASSERT_EQ(tool_.SendFrame(i * 0x800, &loader_[i * kFrame]).size(), 13u);
        tool_.Write("01000000\r");
        const std::string sync = tool_.WaitForWord("synch", milliseconds(2000), &found);
        EXPECT_TRUE(found);
        EXPECT_NE(sync.find('\0'), std::string::npos);
        tool_.WaitForWord("VORKA01", milliseconds(2000), &found);
        EXPECT_TRUE(found);
    }
}

TEST_F(SimulatedModuleTest, HangUpMakesThePortDisappear) {
    SimOptions options = ScriptedToolModule();
    // The limit falls inside the frame, so the hang-up strikes while the module is still taking in
    // data.
    options.faults.hangup_after_bytes = 9 + 1000;  // the answer and part of the first frame
    Start(options);
    const std::string path = module_->DevicePath();
    bool found = false;
    tool_.WaitForWord("ROM-DN", milliseconds(2000), &found);
    ASSERT_TRUE(found);
    tool_.Write(">rom-dn<\r");
    tool_.Write(test::FrameWire(0, &loader_[0]));
    ASSERT_TRUE(module_->WaitForEnd(milliseconds(2000)));
    EXPECT_TRUE(module_->HungUp());
    // The tool wrote 9 + 2062 bytes, but the count stops exactly at the limit.
    EXPECT_EQ(module_->Counters().bytes_received, 1009);
    EXPECT_TRUE(module_->transcript().Contains(EventKind::kFault, "hang-up after 1009 bytes"));
    // The tool's reads fail and the device is gone.
    tool_.ReadFor(milliseconds(200));
    // The flag is set by a read or write that fails, which is why the test reads once more before
    // it looks.
    EXPECT_TRUE(tool_.line_gone());
    // A second tool, so that opening the path is tried apart from the descriptor that has just
    // failed.
    ScriptedTool again;
    EXPECT_FALSE(again.Open(path));
}

TEST_F(SimulatedModuleTest, PacedLineCarriesElevenBitsAByte) {
    SimOptions options = ScriptedToolModule();
    options.pace = true;
    Start(options);
    bool found = false;
    tool_.WaitForWord("ROM-DN", milliseconds(2000), &found);
    ASSERT_TRUE(found);
    tool_.Write(">rom-dn<\r");
    // A frame is 2062 bytes: the module takes 394 ms to read it at 5236 bytes/s.
    const auto t0 = Clock::now();
    const std::string reply = tool_.SendFrame(0, &loader_[0], milliseconds(3000));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_EQ(reply, ReplyFor(0, &loader_[0]));
    // Eleven bits are a start bit, eight data bits and two stop bits, and 57600 / 11 gives 5236.36
    // bytes a second. The frame needs about 394 ms, and the factor 0.9 lowers the limit to about
    // 354 ms.
    EXPECT_GE(ms, 0.9 * 2062 * 1000.0 / 5236.36);
    EXPECT_LT(ms, 1500.0);
    // The module's own bytes are paced too: the banner and "ROM-DN" after a
    // reset take their line time (28 bytes: 5 ms). Timed from before the
    // reset: a reader that wakes late can lengthen that time, never shorten it.
    // The line is left idle first, or the banner would follow the reply back
    // to back, as on a real line, and start before the reset.
    std::this_thread::sleep_for(milliseconds(20));
    const auto t1 = Clock::now();
    module_->Reset();
    // The first byte is read apart from the rest, so that the wait for the reset to show can be
    // limited separately from the time the line needs.
    const std::string first = tool_.ReadExactly(1, milliseconds(2000));
    const double wait_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    const std::string rest = tool_.WaitForWord("ROM-DN", milliseconds(2000), &found);
    const double line_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count();
    EXPECT_EQ(first, "\r");
    EXPECT_TRUE(found);
    // The limit follows from the bytes actually read. For the 28 bytes of banner and "ROM-DN" it
    // is about 5.1 ms.
    EXPECT_GE(line_ms, 0.95 * static_cast<double>(first.size() + rest.size()) * 1000.0 / 5236.36);
    EXPECT_LT(wait_ms, 1000.0);
}

TEST_F(SimulatedModuleTest, ResetFromTheLibraryMidDownload) {
    Start(ScriptedToolModule());
    bool found = false;
    tool_.WaitForWord("ROM-DN", milliseconds(2000), &found);
    tool_.Write(">rom-dn<\r");
    ASSERT_EQ(tool_.SendFrame(0, &loader_[0]).size(), 13u);
    // Reset after one accepted frame, so that a position left over from the old download would
    // make the complete run below fail at address 0.
    module_->Reset();
    tool_.WaitForWord("ROM-DN", milliseconds(2000), &found);
    EXPECT_TRUE(found);
    EXPECT_TRUE(module_->transcript().Contains(EventKind::kReset, "reset requested"));
    // RunUpToImage waits for another "ROM-DN"; the module repeats it while nobody answers.
    ASSERT_EQ(tool_.RunUpToImage(loader_), "") << Dump();
    ASSERT_EQ(tool_.SendImage(test::PadToFrames(test::Pattern(100, 3))), "");
    EXPECT_TRUE(module_->WaitForEot(milliseconds(2000)));
}

TEST_F(SimulatedModuleTest, TheAnnouncementOutlivesThePurgeAndStaleBytesAreDropped) {
    SimOptions options = ScriptedToolModule();
    // Fifty times as often as the preset, so that the unread line fills within the time limit of
    // the wait below.
    options.protocol.announce_every_ms = 2;
    std::string error;
    // Not through Start, which would open the tool and purge the line at once. Here the module has
    // to talk for a while with nobody on the other end.
    module_ = drovik::test::StartModule(options, &error);
    ASSERT_EQ(error, "");
    // Nobody reads for a while: the repeats pile up, then go stale and are dropped.
    ASSERT_TRUE(module_->transcript().WaitFor(EventKind::kInfo, "stale bytes discarded", milliseconds(3000)));
    ASSERT_TRUE(tool_.Open(module_->DevicePath()));  // purges, as the tool does
    bool found = false;
    tool_.WaitForWord("ROM-DN", milliseconds(1000), &found);
    EXPECT_TRUE(found);
    // More than 100 repeats at 2 ms take at least 0.2 s, which shows that the module went on
    // announcing while nobody read.
    EXPECT_GT(module_->Counters().announcements, 100);
}

TEST_F(SimulatedModuleTest, TheToolGoesAwayAndComesBack) {
    SimOptions options = ScriptedToolModule();
    // Short, so that the test does not have to sit through the 8000 ms that the program uses by
    // default.
    options.protocol.watchdog_ms = 200;
    Start(options);
    bool found = false;
    tool_.WaitForWord("ROM-DN", milliseconds(2000), &found);
    tool_.Write(">rom-dn<\r");
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(tool_.SendFrame(i * 0x800, &loader_[i * kFrame]).size(), 13u);
    // 700 of 2062 bytes leave the module in the middle of a frame, waiting for data that will not
    // come. The watchdog has to get it out of there.
    tool_.Write(test::FrameWire(5 * 0x800, &loader_[5 * kFrame]).substr(0, 700));  // cut off mid-frame
    tool_.Close();
    // Waiting for this event before the tool comes back shows that the module recovered by itself
    // and not because the port was opened again.
    ASSERT_TRUE(module_->transcript().WaitFor(EventKind::kReset, "watchdog", milliseconds(2000))) << Dump();
    ASSERT_TRUE(tool_.Open(module_->DevicePath()));
    ASSERT_EQ(tool_.RunUpToImage(loader_), "") << Dump();
    const std::vector<uint8_t> image = test::PadToFrames(test::Pattern(3 * kFrame, 8));
    ASSERT_EQ(tool_.SendImage(image), "");
    ASSERT_TRUE(module_->WaitForEot(milliseconds(2000)));
    // Nothing of the broken attempt may be left in the image.
    EXPECT_EQ(module_->ReceivedImage(), image);
    EXPECT_TRUE(module_->LastDownloadClean()) << Dump();
}

TEST_F(SimulatedModuleTest, LoopTakesDownloadAfterDownload) {
    SimOptions options = ScriptedToolModule();
    options.protocol.loop = true;
    options.link_path = ::testing::TempDir() + "drovik-sim-link";
    Start(options);
    char target[256] = {};
    // readlink does not end its result with a zero byte. The cleared array and the one byte held
    // back do that, so `target` can be used as a string.
    ASSERT_GT(readlink(options.link_path.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), module_->DevicePath());
    for (int run = 1; run <= 2; ++run) {
        ASSERT_EQ(tool_.RunUpToImage(loader_), "") << Dump();
        // One byte over a whole number of frames: run 1 gives 2 frames and run 2 gives 3, with
        // different contents. An image left from the first run, or one added to it, would not
        // match.
        const std::vector<uint8_t> image = test::PadToFrames(test::Pattern(kFrame * run + 1, run));
        ASSERT_EQ(tool_.SendImage(image), "");
        // The run number goes along so that the second round waits for a second EOT and is not
        // satisfied by the first.
        ASSERT_TRUE(module_->WaitForEot(milliseconds(2000), run));
        EXPECT_EQ(module_->ReceivedImage(), image);
    }
    module_->Stop();
    struct stat st {};
    // lstat looks at the link itself. With stat, a link left behind would also seem gone once its
    // device had disappeared.
    EXPECT_NE(lstat(options.link_path.c_str(), &st), 0);  // the link goes with the module
}

}  // namespace
}  // namespace drovik::sim
