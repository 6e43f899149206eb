// The module's state machine without a line: bytes in, replies and
// announcements out, the transcript and the received image checked.
#include <gtest/gtest.h>

#include <random>

#include "sim/loader_image.h"
#include "sim/module_protocol.h"
#include "tests/sim/download_script.h"

namespace drovik::sim {
namespace {

using std::chrono::milliseconds;
using test::FrameWire;
using test::kFrame;
using test::ReplyFor;

// Plays the tool against one module on a clock that moves only in these calls or by hand, so
// timing is exact and no test waits. Whatever the module queued is taken out in the same call that
// gave it input, so a result holds the answer to that call alone.
class Harness {
public:
    explicit Harness(ProtocolOptions protocol = {}, FaultOptions faults = {})
        : module(protocol, faults, &transcript) {}

    // Everything the module sends in answer to `bytes`, pauses left out.
    std::string Feed(const std::string& bytes) {
        // Time moves before the bytes go in, so a pause set by hand shows up 1 ms longer in the
        // transcript.
        now += milliseconds(1);
        module.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
        return Sent();
    }
    std::vector<WireAction> FeedActions(const std::string& bytes) {
        now += milliseconds(1);
        module.Receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now);
        return module.TakeActions();
    }
    std::string Sent() {
        std::string out;
        for (const WireAction& a : module.TakeActions()) out += a.bytes;
        return out;
    }
    std::string Reset() {
        module.Reset(now, "test");
        return Sent();
    }
    std::string Timer(SimTime at) {
        now = at;
        module.OnTimer(now);
        return Sent();
    }
    std::string Frame(uint32_t address, const uint8_t* data) { return Feed(FrameWire(address, data)); }

    // Boot monitor answered, first stage sent and started, start block given.
    void ToImagePhase() {
        // The reset lets this run from any state, also a second time on the same module. A failing
        // ASSERT leaves only this function; the calling test goes on in whatever state was
        // reached.
        Reset();
        ASSERT_EQ(Feed(">rom-dn<\r"), "");
        for (size_t i = 0; i < loader.size() / kFrame; ++i) {
            const uint32_t address = static_cast<uint32_t>(i * kFrame);
            ASSERT_EQ(Frame(address, &loader[i * kFrame]), ReplyFor(address, &loader[i * kFrame]));
        }
        // Both announcements come in one string because Sent drops the pauses around them. A first
        // stage that fails its check answers nothing here.
        ASSERT_EQ(Feed("01000000\r"), "synch\rVORKA01\r");
        ASSERT_EQ(Feed(">kelsio1\r"), "");
        ASSERT_EQ(Feed("0004\r"), "");
        ASSERT_EQ(module.state(), ModuleState::kImageFrames);
    }

    // Declared before module, which is given its address: members are built in this order and
    // destroyed in reverse, so the transcript outlives the module.
    Transcript transcript;
    ModuleProtocol module;
    SimTime now{0};
    std::vector<uint8_t> loader = test::PadToFrames(test::ReadLoaderResource());
};

// Goes from kOff to kDone with no faults and checks each answer as it comes. The counters, image
// and transcript are then held against the same run, so a frame answered rightly but counted or
// stored wrongly still fails.
TEST(ModuleProtocol, WholeDownloadByteForByte) {
    Harness h;
    EXPECT_EQ(h.module.state(), ModuleState::kOff);
    const std::string announcement = h.Reset();
    EXPECT_EQ(announcement, "\rPalmor CM boot 2.10\rROM-DN\r");
    EXPECT_TRUE(test::ToolWouldRecognise(announcement, "ROM-DN"));
    EXPECT_EQ(h.Feed(">rom-dn<\r"), "");
    ASSERT_EQ(h.loader.size(), 18 * kFrame);
    for (size_t i = 0; i < 18; ++i) {
        const uint32_t address = static_cast<uint32_t>(i * kFrame);
        const std::string reply = h.Frame(address, &h.loader[i * kFrame]);
        ASSERT_EQ(reply.size(), 13u);
        EXPECT_EQ(reply, ReplyFor(address, &h.loader[i * kFrame])) << i;
    }
    const std::vector<WireAction> sync = h.FeedActions("01000000\r");
    ASSERT_EQ(sync.size(), 4u);
    EXPECT_TRUE(sync[0].is_pause());
    EXPECT_EQ(sync[1].bytes, "synch\r");
    EXPECT_TRUE(sync[2].is_pause());
    EXPECT_EQ(sync[3].bytes, "VORKA01\r");
    EXPECT_EQ(h.Feed(">kelsio1\r"), "");
    EXPECT_EQ(h.Feed("0004\r"), "");
    EXPECT_EQ(h.module.start_block(), 4);

    // 70536 bytes pad to 35 frames, 71680 bytes: a full block of 32 frames and a second one of 3,
    // so both a full and a partly filled block are programmed.
    const std::vector<uint8_t> image = test::PadToFrames(test::Pattern(65536 + 5000, 1));
    size_t at = 0;
    // at runs through the whole image while the address starts again at 0 in each block. Image
    // frame 34 is thus f = 2 of the second block, address 2 * 0x800 = 0x1000.
    for (size_t frames : {32u, 3u}) {
        for (size_t f = 0; f < frames; ++f, at += kFrame) {
            const uint32_t address = static_cast<uint32_t>(f * kFrame);
            EXPECT_EQ(h.Frame(address, &image[at]), ReplyFor(address, &image[at]));
        }
        EXPECT_EQ(h.Feed("02000000\r"), "");
    }
    EXPECT_EQ(h.Feed("FFFFFFFF\r"), "");
    EXPECT_EQ(h.module.state(), ModuleState::kDone);
    // The module keeps the padding it received, so the comparison is with the padded image, not
    // with the 70536 bytes of the pattern.
    EXPECT_EQ(h.module.last_image(), image);
    EXPECT_TRUE(h.module.last_download_clean());

    const SimCounters& c = h.module.counters();
    EXPECT_EQ(c.loader_frames, 18);
    EXPECT_EQ(c.image_frames, 35);
    EXPECT_EQ(c.frames_accepted, 53);
    EXPECT_EQ(c.frames_refused, 0);
    EXPECT_EQ(c.blocks_programmed, 2);
    EXPECT_EQ(c.downloads_completed, 1);
    EXPECT_EQ(c.checks_failed, 0);
    EXPECT_EQ(h.transcript.Count(EventKind::kCheckFailed), 0u);
    EXPECT_EQ(h.transcript.Count(EventKind::kFrame), 53u);
    EXPECT_TRUE(h.transcript.Contains(EventKind::kStage, "first stage ok"));
    EXPECT_TRUE(
        h.transcript.Contains(EventKind::kControl, "PROG: block 1 programmed, 32 frames, 65536 bytes"));
    EXPECT_TRUE(h.transcript.Contains(EventKind::kControl, "PROG: block 2 programmed, 3 frames, 6144 bytes"));
    EXPECT_TRUE(h.transcript.Contains(EventKind::kFrame, "image frame 34 (block 2): address 00001000"));
    EXPECT_TRUE(h.transcript.Contains(EventKind::kStage, "image complete: 2 blocks, 71680 bytes, clean"));
}

// Puts a whole download, 43352 bytes, in one string and cuts it at different places: one byte at a
// time splits every line and frame, and the last size hands over everything in one call. The
// module must keep a half line or frame between calls, and go on with the rest of a buffer after a
// state change.
TEST(ModuleProtocol, AnyChunkingOfTheInputGivesTheSameResult) {
    Harness reference;
    reference.Reset();
    std::string wire = ">rom-dn<\r";
    for (size_t i = 0; i < 18; ++i)
        wire += FrameWire(static_cast<uint32_t>(i * kFrame), &reference.loader[i * kFrame]);
    wire += "01000000\r>kelsio1\r0004\r";
    const std::vector<uint8_t> image = test::PadToFrames(test::Pattern(3 * kFrame - 100, 2));
    for (size_t f = 0; f < 3; ++f) wire += FrameWire(static_cast<uint32_t>(f * kFrame), &image[f * kFrame]);
    wire += "02000000\rFFFFFFFF\r";

    for (size_t chunk : {size_t{1}, size_t{7}, size_t{256}, size_t{4096}, wire.size()}) {
        Harness h;
        h.Reset();
        std::string sent;
        for (size_t at = 0; at < wire.size(); at += chunk) sent += h.Feed(wire.substr(at, chunk));
        EXPECT_EQ(h.module.last_image(), image) << chunk;
        EXPECT_TRUE(h.module.last_download_clean()) << chunk;
        EXPECT_EQ(h.module.counters().frames_accepted, 21) << chunk;
        EXPECT_NE(sent.find("synch\rVORKA01\r"), std::string::npos) << chunk;
    }
}

// The status digit tells the cases apart: 0 accepted, 1 checksum does not match, 2 address not
// expected, 3 checksum line malformed. A refused frame also leaves a failed check in the
// transcript; an accepted one leaves none.
TEST(ModuleProtocol, FramesAreCheckedAndRefusedWithAStatus) {
    const std::vector<uint8_t> a = test::Pattern(kFrame, 10);
    const std::vector<uint8_t> b = test::Pattern(kFrame, 11);
    std::string bad_checksum = FrameWire(0, a.data());
    // The checksum line starts after 9 address bytes and 2048 data bytes, and its first two digits
    // are 00 because the XOR is one byte. The third digit is swapped for another valid one, so the
    // line stays well formed and only its value is wrong.
    bad_checksum[9 + kFrame + 2] = bad_checksum[9 + kFrame + 2] == '0' ? '1' : '0';
    std::string malformed = FrameWire(0, a.data());
    malformed.replace(9 + kFrame, 5, "00G1\r");

    struct Case {
        const char* name;
        std::vector<std::string> before;  // accepted frames first
        std::string frame;
        std::string reply_prefix;
        const char* check;  // expected failed check, or nullptr
    };
    // A resend may bring different data and is still accepted, and it does not move the expected
    // address: after 0 and 0 again, the next frame is 0x800. A misaligned address has no status of
    // its own; 0x400 is refused as out of order.
    const Case cases[] = {
        {"in order", {}, FrameWire(0, a.data()), "000000000", nullptr},
        {"bad checksum", {}, bad_checksum, "000000001", "checksum line"},
        {"malformed checksum line", {}, malformed, "000000003", "malformed checksum line \"00G1\\r\""},
        {"first address not 0",
         {},
         FrameWire(0x800, a.data()),
         "000008002",
         "out of order, expected 00000000"},
        {"misaligned", {}, FrameWire(0x400, a.data()), "000004002", "out of order"},
        {"skips a frame",
         {FrameWire(0, a.data())},
         FrameWire(0x1000, b.data()),
         "000010002",
         "out of order, expected 00000800 (or 00000000 again)"},
        {"resend of the last", {FrameWire(0, a.data())}, FrameWire(0, b.data()), "000000000", nullptr},
        {"next after a resend",
         {FrameWire(0, a.data()), FrameWire(0, a.data())},
         FrameWire(0x800, b.data()),
         "000008000",
         nullptr},
    };
    for (const Case& c : cases) {
        Harness h;
        h.ToImagePhase();
        for (const std::string& frame : c.before) ASSERT_EQ(h.Feed(frame).substr(8, 1), "0") << c.name;
        const std::string reply = h.Feed(c.frame);
        ASSERT_EQ(reply.size(), 13u) << c.name;
        // The two XOR digits at 10 and 11 are not compared; address, status, separator and CR are.
        EXPECT_EQ(reply.substr(0, 9), c.reply_prefix) << c.name;
        EXPECT_EQ(reply[9], ':') << c.name;
        EXPECT_EQ(reply[12], '\r') << c.name;
        if (c.check) {
            EXPECT_TRUE(h.transcript.Contains(EventKind::kCheckFailed, c.check)) << c.name;
        } else {
            EXPECT_EQ(h.transcript.Count(EventKind::kCheckFailed), 0u) << c.name;
        }
    }
}

// Frame 0 is sent twice with different data and still takes one place, so frames 1 to 31 fit, up
// to address 0xF800. The next address, 0x10000, is refused with status 4 rather than 2, though it
// follows in order.
TEST(ModuleProtocol, AResendOverwritesAndABlockHoldsAtMost32Frames) {
    Harness h;
    h.ToImagePhase();
    const std::vector<uint8_t> a = test::Pattern(kFrame, 20);
    const std::vector<uint8_t> b = test::Pattern(kFrame, 21);
    EXPECT_EQ(h.Frame(0, a.data()), ReplyFor(0, a.data()));
    EXPECT_EQ(h.Frame(0, b.data()), ReplyFor(0, b.data()));  // the tool did not like the reply: resend
    EXPECT_TRUE(h.transcript.Contains(EventKind::kFrame, "resend: overwritten"));
    for (uint32_t f = 1; f < 32; ++f) EXPECT_EQ(h.Frame(f * 0x800, a.data()).substr(8, 1), "0");
    EXPECT_EQ(h.Frame(0x10000, a.data()), ReplyFor(0x10000, a.data(), '4'));
    EXPECT_TRUE(h.transcript.Contains(EventKind::kCheckFailed, "beyond the 64 KiB of a block"));
    h.Feed("02000000\rFFFFFFFF\r");
    const std::vector<uint8_t>& image = h.module.last_image();
    ASSERT_EQ(image.size(), 32 * kFrame);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), image.begin()));
    EXPECT_FALSE(h.module.last_download_clean());
}

// Sends first stages that are wrong as a whole although their frames are well formed. The module
// says nothing at SUB_END and halts, so the tool sees only silence; the reason is in the
// transcript.
TEST(ModuleProtocol, AWrongFirstStageIsNotStarted) {
    struct Case {
        const char* name;
        int frames;
        size_t damaged_byte;  // SIZE_MAX: none
        const char* reason;
    };
    const Case cases[] = {
        {"17 frames", 17, SIZE_MAX, "first stage wrong: 17 frames, expected 18"},
        {"19 frames", 19, SIZE_MAX, "first stage wrong: 19 frames, expected 18"},
        {"a body byte", 18, 30000, "first stage wrong: body CRC mismatch"},
        {"the magic", 18, 1, "first stage wrong: bad magic"},
    };
    for (const Case& c : cases) {
        Harness h;
        h.Reset();
        h.Feed(">rom-dn<\r");
        std::vector<uint8_t> loader = h.loader;
        // 17 frames cut off the end of the image and 19 add a frame of 0xFF; the count is what
        // gets reported, even where the contents are cut too.
        loader.resize(static_cast<size_t>(c.frames) * kFrame, 0xFF);
        // XOR with 0x40 changes the byte whatever it was. FrameWire makes its checksum from the
        // changed data, so the frame itself is in order and only the check of the whole first
        // stage can find the damage.
        if (c.damaged_byte != SIZE_MAX) loader[c.damaged_byte] ^= 0x40;
        for (int i = 0; i < c.frames; ++i) h.Frame(static_cast<uint32_t>(i) * 0x800, &loader[i * kFrame]);
        EXPECT_EQ(h.Feed("01000000\r"), "") << c.name;  // no "synch"
        EXPECT_EQ(h.module.state(), ModuleState::kHalted) << c.name;
        EXPECT_TRUE(h.transcript.Contains(EventKind::kCheckFailed, c.reason)) << c.name;
        // Halted: the tool's answer goes nowhere; a reset brings the boot monitor back.
        EXPECT_EQ(h.Feed(">kelsio1\r0004\r"), "") << c.name;
        EXPECT_EQ(h.module.state(), ModuleState::kHalted);
        EXPECT_NE(h.Reset().find("ROM-DN\r"), std::string::npos);
        EXPECT_EQ(h.module.state(), ModuleState::kBootWaitAnswer);
    }
}

// The first stage is 35216 bytes of 36864, so the last 1648 bytes are padding outside its CRCs. A
// changed one does not stop the start, unlike a changed body byte, but is recorded as a failed
// check.
TEST(ModuleProtocol, FirstStagePaddingMustBeFF) {
    Harness h;
    h.Reset();
    h.Feed(">rom-dn<\r");
    std::vector<uint8_t> loader = h.loader;
    loader.back() = 0x00;
    for (int i = 0; i < 18; ++i) h.Frame(static_cast<uint32_t>(i) * 0x800, &loader[i * kFrame]);
    EXPECT_EQ(h.Feed("01000000\r"), "synch\rVORKA01\r");  // it starts, but the check is noted
    EXPECT_TRUE(h.transcript.Contains(EventKind::kCheckFailed, "not all 0xFF"));
}

// Sends control lines where they do not belong and looks for the matching failed check. A fresh
// module takes each case, since one line can change what the next one means: after FFFFFFFF,
// 00000000 is no longer taken as a frame address.
TEST(ModuleProtocol, ControlLinesOutOfPlaceAreReported) {
    struct Case {
        const char* name;
        std::string bytes;  // sent in the image phase
        const char* check;
    };
    const std::vector<uint8_t> a = test::Pattern(kFrame, 30);
    const Case cases[] = {
        {"SUB_END in the image", "01000000\r", "SUB_END during the image"},
        {"PROG of an empty block", "02000000\r", "PROG with an empty block"},
        {"EOT without PROG", FrameWire(0, a.data()) + "FFFFFFFF\r", "EOT with 1 frames not programmed"},
        {"a line after EOT", "FFFFFFFF\r00000000\r", "line 00000000 after EOT"},
        {"text", "hello\r", "unexpected bytes while first stage taking the image: \"hello\\r\""},
    };
    for (const Case& c : cases) {
        Harness h;
        h.ToImagePhase();
        h.Feed(c.bytes);
        EXPECT_TRUE(h.transcript.Contains(EventKind::kCheckFailed, c.check)) << c.name;
    }

    // Both lines come while the first stage is being taken. They are reported without ending that
    // phase.
    Harness h;
    h.Reset();
    h.Feed(">rom-dn<\r02000000\rFFFFFFFF\r");
    EXPECT_TRUE(h.transcript.Contains(EventKind::kCheckFailed, "PROG before SUB_END"));
    EXPECT_TRUE(h.transcript.Contains(EventKind::kCheckFailed, "EOT before SUB_END"));
    EXPECT_EQ(h.module.state(), ModuleState::kLoaderFrames);

    Harness start;
    start.Reset();
    start.Feed(">rom-dn<\r");
    for (int i = 0; i < 18; ++i) start.Frame(static_cast<uint32_t>(i) * 0x800, &start.loader[i * kFrame]);
    start.Feed("01000000\r>kelsio1\r0005\rFFFFFFFF\r");
    EXPECT_TRUE(start.transcript.Contains(EventKind::kCheckFailed, "start block 0005, expected 0004"));
    EXPECT_FALSE(start.module.last_download_clean());
}

// Runs on exact times, with Reset at 0 ms. Its own announcement is the first of the three counted;
// the others are due at 1000 and 2000 ms, and the call at 999 shows that an early timer does
// nothing.
TEST(ModuleProtocol, AnnouncementsRepeatUntilAnsweredAndTheWatchdogResets) {
    ProtocolOptions options;
    options.announce_every_ms = 1000;
    options.watchdog_ms = 3000;
    Harness h(options);
    EXPECT_FALSE(h.module.NextDeadline().has_value());  // off: nothing to do
    h.Reset();
    ASSERT_TRUE(h.module.NextDeadline().has_value());
    EXPECT_EQ(*h.module.NextDeadline(), SimTime(milliseconds(1000)));
    EXPECT_EQ(h.Timer(milliseconds(999)), "");
    EXPECT_EQ(h.Timer(milliseconds(1000)), "ROM-DN\r");
    EXPECT_EQ(h.Timer(milliseconds(2000)), "ROM-DN\r");
    EXPECT_EQ(h.module.counters().announcements, 3);

    // Feed adds 1 ms, so the answer arrives at 2101 ms and the watchdog is due at 5101 ms.
    h.now = milliseconds(2100);
    h.Feed(">rom-dn<\r");
    // Taking the first stage: no announcement, only the watchdog.
    EXPECT_EQ(*h.module.NextDeadline(), h.now + SimTime(milliseconds(3000)));
    // These frames and SUB_END bring the clock to 2120 ms; the repeat is asked for at 3120 and
    // holds both announcements.
    for (int i = 0; i < 18; ++i) h.Frame(static_cast<uint32_t>(i) * 0x800, &h.loader[i * kFrame]);
    h.Feed("01000000\r");
    EXPECT_EQ(h.Timer(h.now + milliseconds(1000)), "synch\rVORKA01\r");  // the first stage repeats too
    h.Feed(">kelsio1\r0004\r");
    // This is 3121 ms. Received bytes restart the watchdog, or the one due at 5101 would have
    // fired by the call at 6120; it fires at 6121.
    const SimTime quiet_since = h.now;
    EXPECT_EQ(h.Timer(quiet_since + milliseconds(2999)), "");
    EXPECT_EQ(h.module.state(), ModuleState::kImageFrames);
    EXPECT_NE(h.Timer(quiet_since + milliseconds(3000)).find("ROM-DN\r"), std::string::npos);
    EXPECT_EQ(h.module.state(), ModuleState::kBootWaitAnswer);
    EXPECT_TRUE(h.transcript.Contains(EventKind::kReset, "watchdog: nothing from the tool for 3000 ms"));

    // 0 turns the repeats off: Reset still announces once, and then no deadline is left to wait
    // for.
    ProtocolOptions once;
    once.announce_every_ms = 0;
    Harness quiet(once);
    quiet.Reset();
    EXPECT_FALSE(quiet.module.NextDeadline().has_value());
}

// Each case sends image frame 1 three times and compares the whole reply, so it shows both what
// the fault does and that it stops after its number of times.
TEST(ModuleProtocol, EachFrameFaultShowsOnTheWire) {
    const std::vector<uint8_t> a = test::Pattern(kFrame, 40);
    const std::string normal = ReplyFor(0x800, a.data());
    struct Case {
        const char* name;
        FaultOptions faults;
        std::vector<std::string> replies;  // to three sends of image frame 1 (address 0x800)
        const char* fault_text;
    };
    // Frame numbers start at 0, so 1 is address 0x800. times counts the sends of that frame which
    // are hit.
    auto at_frame_1 = [](int times) { return FrameFault{FramePhase::kImage, 1, times}; };
    std::vector<Case> cases;
    {
        FaultOptions f;
        f.refuse = at_frame_1(2);
        cases.push_back({"refused twice",
                         f,
                         {ReplyFor(0x800, a.data(), '9'), ReplyFor(0x800, a.data(), '9'), normal},
                         "image frame 1: refused with status 9"});
    }
    {
        FaultOptions f;
        f.refuse = at_frame_1(1);
        f.refuse_status = 'B';
        cases.push_back({"refusal status", f, {ReplyFor(0x800, a.data(), 'B'), normal, normal}, "status B"});
    }
    {
        FaultOptions f;
        f.wrong_echo = at_frame_1(1);
        std::string wrong = normal;
        wrong.replace(0, 8, "00001000");
        cases.push_back({"wrong echo", f, {wrong, normal, normal}, "reply echoes address 00001000"});
    }
    {
        FaultOptions f;
        f.stray_bytes = at_frame_1(1);
        f.stray_count = 7;
        cases.push_back(
            {"stray bytes", f, {"*******" + normal, normal, normal}, "7 stray bytes before the reply"});
    }
    {
        FaultOptions f;
        f.long_reply = at_frame_1(2);
        cases.push_back(
            {"long reply", f, {normal + "+++\r", normal + "+++\r", normal}, "reply 17 bytes long"});
    }
    for (const Case& c : cases) {
        Harness h({}, c.faults);
        h.ToImagePhase();
        ASSERT_EQ(h.Frame(0, a.data()), ReplyFor(0, a.data())) << c.name;  // frame 0 untouched
        // Three sends of the same frame are in order whatever the fault does: after a refusal
        // 0x800 is still expected, and after an accepted frame it is a resend.
        for (const std::string& expected : c.replies) EXPECT_EQ(h.Frame(0x800, a.data()), expected) << c.name;
        EXPECT_TRUE(h.transcript.Contains(EventKind::kFault, c.fault_text)) << c.name;
        EXPECT_EQ(h.module.counters().faults_injected,
                  static_cast<int>(h.transcript.Count(EventKind::kFault)));
    }
}

TEST(ModuleProtocol, ASplitReplyComesInTwoPiecesWithAPause) {
    FaultOptions f;
    // Loader frame 2 is the third frame, address 0x1000, so two normal frames go first. The
    // 13-byte reply then comes as 5 bytes, a 40 ms pause and 8 bytes.
    f.split_reply = {FramePhase::kLoader, 2, 1};
    f.split_at = 5;
    f.split_pause_ms = 40;
    Harness h({}, f);
    h.Reset();
    h.Feed(">rom-dn<\r");
    h.Frame(0, &h.loader[0]);
    h.Frame(0x800, &h.loader[kFrame]);
    const std::vector<WireAction> actions = h.FeedActions(FrameWire(0x1000, &h.loader[2 * kFrame]));
    const std::string reply = ReplyFor(0x1000, &h.loader[2 * kFrame]);
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].bytes, reply.substr(0, 5));
    EXPECT_TRUE(actions[1].is_pause());
    EXPECT_EQ(actions[1].pause_ms, 40);
    EXPECT_EQ(actions[2].bytes, reply.substr(5));
    EXPECT_TRUE(
        h.transcript.Contains(EventKind::kFault, "loader frame 2: reply split after 5 bytes, 40 ms pause"));
}

TEST(ModuleProtocol, SilenceAndResetFaults) {
    const std::vector<uint8_t> a = test::Pattern(kFrame, 50);
    {
        FaultOptions f;
        // The count is 1, yet the repeated frame gets no reply either: it limits how often the
        // silence starts, not how many replies are missing.
        f.silent_from = {FramePhase::kImage, 2, 1};
        Harness h({}, f);
        h.ToImagePhase();
        EXPECT_EQ(h.Frame(0, a.data()), ReplyFor(0, a.data()));
        EXPECT_EQ(h.Frame(0x800, a.data()), ReplyFor(0x800, a.data()));
        EXPECT_EQ(h.Frame(0x1000, a.data()), "");
        EXPECT_EQ(h.Frame(0x1000, a.data()), "");  // and stays silent
        EXPECT_TRUE(h.transcript.Contains(EventKind::kFault, "image frame 2: the module falls silent"));
        EXPECT_TRUE(h.transcript.Contains(EventKind::kFrame, "no reply (silent)"));
        // A reset ends the silence; the fault does not fire again.
        EXPECT_NE(h.Reset().find("ROM-DN"), std::string::npos);
        h.ToImagePhase();
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(h.Frame(i * 0x800, a.data()), ReplyFor(i * 0x800, a.data()));
    }
    {
        FaultOptions f;
        // Frames 0 to 4 are taken first. Frame 5 gets the boot text in place of its reply, so the
        // tool meets an announcement where it waits for 13 bytes.
        f.reset_at = {FramePhase::kLoader, 5, 1};
        Harness h({}, f);
        h.Reset();
        h.Feed(">rom-dn<\r");
        for (uint32_t i = 0; i < 5; ++i) h.Frame(i * 0x800, &h.loader[i * kFrame]);
        const std::string answer = h.Frame(5 * 0x800, &h.loader[5 * kFrame]);
        EXPECT_EQ(answer, "\rPalmor CM boot 2.10\rROM-DN\r");
        EXPECT_EQ(h.module.state(), ModuleState::kBootWaitAnswer);
        EXPECT_EQ(h.module.counters().resets, 2);
        EXPECT_TRUE(h.transcript.Contains(EventKind::kFault, "loader frame 5: the module reboots"));
        EXPECT_TRUE(h.transcript.Contains(EventKind::kReset, "fault at loader frame 5"));
        // The rest of the tool's frames land in the boot monitor, which waits for its answer.
        EXPECT_EQ(h.Frame(6 * 0x800, &h.loader[6 * kFrame]), "");
        EXPECT_TRUE(h.transcript.Contains(EventKind::kCheckFailed, "while boot monitor waiting"));
    }
}

// The pause faults act right after the PROG of their block, in the tool's
// pause, and fire once over the module's life.
TEST(ModuleProtocol, PauseFaultsActRightAfterTheirBlock) {
    const std::vector<uint8_t> a = test::Pattern(kFrame, 60);
    {
        FaultOptions f;
        // Blocks are counted from 1 here, while the frame faults count frames from 0. The block is
        // programmed before the reboot, which is why blocks_programmed is 2 afterwards.
        f.reset_after_prog = 2;
        Harness h({}, f);
        h.ToImagePhase();
        EXPECT_EQ(h.Frame(0, a.data()), ReplyFor(0, a.data()));
        EXPECT_EQ(h.Feed("02000000\r"), "") << "block 1: programmed, nothing said";
        EXPECT_EQ(h.Frame(0, a.data()), ReplyFor(0, a.data()));
        EXPECT_EQ(h.Feed("02000000\r"), "\rPalmor CM boot 2.10\rROM-DN\r");
        EXPECT_EQ(h.module.state(), ModuleState::kBootWaitAnswer);
        EXPECT_EQ(h.module.counters().resets, 2);
        EXPECT_EQ(h.module.counters().blocks_programmed, 2);
        EXPECT_TRUE(h.transcript.Contains(EventKind::kFault, "block 2 programmed: the module reboots"));
        EXPECT_TRUE(h.transcript.Contains(EventKind::kReset, "fault after block 2"));
        // The next download's second block passes.
        h.ToImagePhase();
        // Two blocks again, because the fault belongs to block 2; a single block would not show
        // that it is spent.
        for (int block = 0; block < 2; ++block) {
            EXPECT_EQ(h.Frame(0, a.data()), ReplyFor(0, a.data()));
            EXPECT_EQ(h.Feed("02000000\r"), "");
        }
        EXPECT_EQ(h.Feed("FFFFFFFF\r"), "");
        EXPECT_EQ(h.module.counters().downloads_completed, 1);
    }
    {
        FaultOptions f;
        f.hangup_after_prog = 1;
        Harness h({}, f);
        h.ToImagePhase();
        EXPECT_EQ(h.Frame(0, a.data()), ReplyFor(0, a.data()));
        EXPECT_FALSE(h.module.hangup_due());
        // Taken before PROG, whose line is 8 digits and CR: exactly 9 more bytes may be counted,
        // and the 9 of EOT in the same call must not be.
        const int64_t before = h.module.counters().bytes_received;
        // PROG and EOT in one piece: the line is gone after PROG, so EOT never arrives.
        EXPECT_EQ(h.Feed("02000000\rFFFFFFFF\r"), "");
        EXPECT_TRUE(h.module.hangup_due());
        EXPECT_EQ(h.module.counters().bytes_received, before + 9);
        EXPECT_EQ(h.module.counters().blocks_programmed, 1);
        EXPECT_EQ(h.module.counters().downloads_completed, 0);
        EXPECT_TRUE(h.transcript.Contains(EventKind::kFault, "block 1 programmed: hang-up in the tool's pause"));
    }
}

// The added bytes lie outside the characters of the announcements, so the tool's recogniser skips
// them where a plain search for the line fails. The CR must still come last, since bytes behind it
// would stand in front of whatever is sent next.
TEST(ModuleProtocol, SpoiltAnnouncementsAreStillRecognisable) {
    struct Case {
        bool nuls;
        bool noise;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        FaultOptions f;
        f.announce_nuls = c.nuls;
        f.announce_noise = c.noise;
        Harness h({}, f);
        const std::string rom = h.Reset();
        EXPECT_TRUE(test::ToolWouldRecognise(rom, "ROM-DN"));
        EXPECT_EQ(rom.find("ROM-DN\r"), std::string::npos);  // never clean
        EXPECT_EQ(rom.back(), '\r');                         // nothing left behind the line
        EXPECT_EQ(rom.find('\0') != std::string::npos, c.nuls);
        EXPECT_EQ(rom.find('\xA5') != std::string::npos, c.noise);
        h.Feed(">rom-dn<\r");
        for (uint32_t i = 0; i < 18; ++i) h.Frame(i * 0x800, &h.loader[i * kFrame]);
        const std::string sync = h.Feed("01000000\r");
        EXPECT_TRUE(test::ToolWouldRecognise(sync, "synch"));
        // Starts at the h that ends synch, so VORKA01 has to come after it. The h is not in
        // VORKA01 and is skipped.
        EXPECT_TRUE(test::ToolWouldRecognise(sync.substr(sync.find('h')), "VORKA01"));
        EXPECT_EQ(sync.back(), '\r');
        EXPECT_TRUE(h.transcript.Contains(EventKind::kFault, "announcement \"ROM-DN\" with"));
    }
}

TEST(ModuleProtocol, FaultsAimAtImageFramesCountedOverTheDownload) {
    FaultOptions f;
    // Block 1 takes image frames 0 to 31, so 33 is the second frame of block 2; the frame at 0x800
    // in block 1 has number 1 and is not hit. The refused frame passes when sent again, as the
    // count is 1.
    f.refuse = {FramePhase::kImage, 33, 1};  // block 2, address 00000800
    Harness h({}, f);
    h.ToImagePhase();
    const std::vector<uint8_t> a = test::Pattern(kFrame, 60);
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(h.Frame(i * 0x800, a.data()).substr(8, 1), "0");
    h.Feed("02000000\r");
    EXPECT_EQ(h.Frame(0, a.data()).substr(8, 1), "0");
    EXPECT_EQ(h.Frame(0x800, a.data()).substr(8, 1), "9");
    EXPECT_EQ(h.Frame(0x800, a.data()).substr(8, 1), "0");
    EXPECT_TRUE(h.transcript.Contains(EventKind::kFault, "image frame 33: refused"));
}

TEST(ModuleProtocol, GarbageInEveryStateNeitherCrashesNorBlocksTheNextDownload) {
    // std::mt19937 gives the same numbers for a seed on every platform, so a failure can be
    // repeated.
    std::mt19937 random(12345);
    auto garbage = [&](size_t n) {
        std::string out(n, '\0');
        for (char& c : out) {
            const unsigned r = random() % 10;
            // 2 in 10 bytes are CR, 3 in 10 are hex digits and the rest can be anything, so the
            // line handling meets near-lines as well as odd bytes.
            c = r < 2 ? '\r' : r < 5 ? "0123456789ABCDEF"[random() % 16] : static_cast<char>(random());
        }
        return out;
    };
    Harness h;
    h.Feed(garbage(5000));  // before any reset
    h.Reset();
    h.Feed(garbage(5000));
    h.Feed(">rom-dn<\r");
    h.Feed(garbage(20000));  // mid first stage
    for (int round = 0; round < 30; ++round) {
        h.Feed(garbage(random() % 3000));
        if (round % 10 == 0) h.Timer(h.now + milliseconds(100000));  // watchdog, repeats
    }
    EXPECT_GT(h.module.counters().checks_failed, 0);
    // After a reset a clean download goes through as if nothing had happened.
    h.ToImagePhase();
    const std::vector<uint8_t> a = test::Pattern(kFrame, 70);
    EXPECT_EQ(h.Frame(0, a.data()), ReplyFor(0, a.data()));
    h.Feed("02000000\rFFFFFFFF\r");
    EXPECT_EQ(h.module.last_image(), a);
    // checks_failed counts over the module's life and is above 0 by now, while clean is judged per
    // download; the noise before the reset must not count against this one.
    EXPECT_TRUE(h.module.last_download_clean());
}

// After EOT the module starts over by itself and announces in the same answer, but the finished
// image and the count stay readable. Each run has its own seed, so an image left from the first
// run would fail the second.
TEST(ModuleProtocol, LoopGoesBackToTheBootMonitorAfterEot) {
    ProtocolOptions options;
    options.loop = true;
    Harness h(options);
    for (int run = 1; run <= 2; ++run) {
        h.ToImagePhase();
        const std::vector<uint8_t> a = test::Pattern(kFrame, 80 + run);
        h.Frame(0, a.data());
        h.Feed("02000000\r");
        EXPECT_NE(h.Feed("FFFFFFFF\r").find("ROM-DN\r"), std::string::npos);
        EXPECT_EQ(h.module.state(), ModuleState::kBootWaitAnswer);
        EXPECT_EQ(h.module.last_image(), a);
        EXPECT_EQ(h.module.counters().downloads_completed, run);
    }
}

TEST(ModuleProtocol, TheToolsPausesAreInTheTranscript) {
    Harness h;
    h.Reset();
    h.Feed(">rom-dn<\r");
    // The last bytes came at 1 ms; 200 ms here and 1 ms in Feed make the 201 ms before the frame.
    h.now += milliseconds(200);
    h.Frame(0, &h.loader[0]);
    EXPECT_TRUE(h.transcript.Contains(EventKind::kFrame, "loader frame 0: address 00000000, checksum"));
    EXPECT_TRUE(h.transcript.Contains(EventKind::kFrame, "(after a pause of 201 ms)"));
}

}  // namespace
}  // namespace drovik::sim
