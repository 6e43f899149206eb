// drovik-sim's command line: every option lands in its field; bad ones are refused.
#include <gtest/gtest.h>

#include "sim/sim_command_line.h"

namespace drovik::sim {
namespace {

// Parses a command line that must be accepted. A refusal is reported with the parser's message but
// does not stop the test, so the caller's field checks still run on whatever the parser left in
// the options.
SimProgramOptions Parse(const std::vector<std::string>& args) {
    SimProgramOptions options;
    std::string error;
    EXPECT_TRUE(ParseSimCommandLine(args, &options, &error)) << error;
    return options;
}

TEST(SimCommandLine, DefaultsAreTheDocumentedOnes) {
    const SimProgramOptions o = Parse({});
    // The line speed has a value although pacing is off, so --pace can work without --baud.
    EXPECT_FALSE(o.sim.pace);
    EXPECT_EQ(o.sim.baud, 57600);
    EXPECT_EQ(o.sim.protocol.announce_every_ms, 1000);
    EXPECT_EQ(o.sim.protocol.watchdog_ms, 8000);
    EXPECT_EQ(o.sim.start_delay_ms, 100);
    EXPECT_TRUE(o.sim.reset_on_start);
    EXPECT_FALSE(o.sim.faults.refuse.enabled());
    // For these three, -1 means off. Zero could not serve for the byte count: `--hangup-after 0`
    // is a real request, which the program test uses to end a run at once.
    EXPECT_EQ(o.sim.faults.hangup_after_bytes, -1);
    EXPECT_EQ(o.sim.faults.reset_after_prog, -1);
    EXPECT_EQ(o.sim.faults.hangup_after_prog, -1);
    EXPECT_FALSE(o.once || o.sim.protocol.loop || o.help);
}

// The list mixes both spellings, "--link value" and "--sync-pause=7", so both ways of passing a
// value are covered. Where DefaultsAreTheDocumentedOnes pins a default, the value here differs
// from it (start delay 5 against 100, watchdog 0 against 8000), so an option that is parsed but
// not stored shows up.
TEST(SimCommandLine, EveryOptionLandsInItsField) {
    const SimProgramOptions o = Parse({"--out",
                                       "img.bin",
                                       "--transcript=t.txt",
                                       "--link",
                                       "/tmp/com1",
                                       "--quiet",
                                       "--once",
                                       "--start-delay",
                                       "5",
                                       "--announce-every",
                                       "0",
                                       "--sync-pause=7",
                                       "--program-ms",
                                       "300",
                                       "--watchdog",
                                       "0",
                                       "--baud",
                                       "9600",
                                       "--refuse",
                                       "image:5x3",
                                       "--refuse-status",
                                       "E",
                                       "--wrong-echo",
                                       "loader:2",
                                       "--split-reply",
                                       "image:0",
                                       "--split-at",
                                       "3",
                                       "--split-pause",
                                       "25",
                                       "--stray",
                                       "loader:17",
                                       "--stray-count",
                                       "7",
                                       "--long-reply",
                                       "image:40x2",
                                       "--long-extra",
                                       "2",
                                       "--silent-from",
                                       "image:9",
                                       "--reset-at",
                                       "loader:4",
                                       "--nul-announce",
                                       "--noisy-announce",
                                       "--hangup-after",
                                       "123456",
                                       "--reset-after-prog",
                                       "3",
                                       "--hangup-after-prog=2",
                                       "--no-start-reset"});
    EXPECT_EQ(o.sim.output_path, "img.bin");
    EXPECT_EQ(o.transcript_path, "t.txt");
    EXPECT_EQ(o.sim.link_path, "/tmp/com1");
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.once);
    EXPECT_EQ(o.sim.start_delay_ms, 5);
    EXPECT_EQ(o.sim.protocol.announce_every_ms, 0);
    EXPECT_EQ(o.sim.protocol.sync_pause_ms, 7);
    EXPECT_EQ(o.sim.protocol.program_ms, 300);
    EXPECT_EQ(o.sim.protocol.watchdog_ms, 0);
    // The list has no --pace: giving --baud has to switch pacing on by itself.
    EXPECT_TRUE(o.sim.pace);
    EXPECT_EQ(o.sim.baud, 9600);
    const FaultOptions& f = o.sim.faults;
    // "image:5x3" comes apart into the phase, the frame number 5 and the repeat count 3.
    EXPECT_EQ(f.refuse.phase, FramePhase::kImage);
    EXPECT_EQ(f.refuse.frame, 5);
    EXPECT_EQ(f.refuse.times, 3);
    EXPECT_EQ(f.refuse_status, 'E');
    EXPECT_EQ(f.wrong_echo.phase, FramePhase::kLoader);
    EXPECT_EQ(f.wrong_echo.frame, 2);
    // Without an "x" part, as in "loader:2", the fault strikes once.
    EXPECT_EQ(f.wrong_echo.times, 1);
    // Frame numbers start at 0, so "image:0" is a valid target and must not be taken for a missing
    // number.
    EXPECT_EQ(f.split_reply.frame, 0);
    EXPECT_EQ(f.split_at, 3);
    EXPECT_EQ(f.split_pause_ms, 25);
    EXPECT_EQ(f.stray_bytes.frame, 17);
    EXPECT_EQ(f.stray_count, 7);
    EXPECT_EQ(f.long_reply.frame, 40);
    EXPECT_EQ(f.long_reply.times, 2);
    EXPECT_EQ(f.long_extra, 2);
    EXPECT_EQ(f.silent_from.frame, 9);
    EXPECT_EQ(f.reset_at.phase, FramePhase::kLoader);
    EXPECT_EQ(f.reset_at.frame, 4);
    EXPECT_TRUE(f.announce_nuls);
    EXPECT_TRUE(f.announce_noise);
    EXPECT_EQ(f.hangup_after_bytes, 123456);
    EXPECT_EQ(f.reset_after_prog, 3);
    EXPECT_EQ(f.hangup_after_prog, 2);
    EXPECT_FALSE(o.sim.reset_on_start);
    // These three need command lines of their own: --baud above already turns pacing on, which
    // would hide a broken --pace, and --loop is refused together with --once.
    EXPECT_TRUE(Parse({"--pace"}).sim.pace);
    EXPECT_TRUE(Parse({"--loop"}).sim.protocol.loop);
    EXPECT_TRUE(Parse({"-h"}).help);
}

TEST(SimCommandLine, BadCommandLinesAreRefused) {
    // Besides unknown options and missing values, the rows pin the edges of the accepted ranges. A
    // fault needs a known phase, a frame of at least 0 and a repeat count of at least 1, and an
    // "x" needs a number after it. Status '0' is what an accepted frame gets, so it cannot mark a
    // refusal. PROG counts start at 1, unlike the byte count of --hangup-after. A switch such as
    // --pace takes no value, and a bare word is no option.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--out"},
        {"--refuse", "image"},
        {"--refuse", "flash:3"},
        {"--refuse", "image:-1"},
        {"--refuse", "image:3x0"},
        {"--refuse", "image:3x"},
        {"--refuse-status", "0"},
        {"--refuse-status", "AB"},
        {"--start-delay", "soon"},
        {"--baud", "0"},
        {"--reset-after-prog", "0"},
        {"--hangup-after-prog", "last"},
        {"--once", "--loop"},
        {"--pace=1"},
        {"extra"},
    };
    for (const std::vector<std::string>& args : bad) {
        // Fresh for each row, so that a message left by an earlier row cannot satisfy the check
        // that this one explains itself.
        SimProgramOptions options;
        std::string error;
        EXPECT_FALSE(ParseSimCommandLine(args, &options, &error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimCommandLine, UsageNamesEveryOption) {
    const std::string usage = SimUsage("drovik-sim");
    // The space after "--refuse ", "--stray " and "--hangup-after " matters: without it the search
    // would also succeed on --refuse-status, --stray-count or --hangup-after-prog, and a missing
    // entry would go unnoticed. The list also asks for the SIGUSR1 signal and for the two forms of
    // a fault's target.
    for (const char* option :
         {"--out",           "--transcript",   "--link",           "--quiet",          "--once",
          "--loop",          "--start-delay",  "--no-start-reset", "--announce-every", "--sync-pause",
          "--program-ms",    "--watchdog",     "--pace",           "--baud",           "--refuse ",
          "--refuse-status", "--wrong-echo",   "--split-reply",    "--split-at",       "--split-pause",
          "--stray ",        "--stray-count",  "--long-reply",     "--long-extra",     "--silent-from",
          "--reset-at",      "--nul-announce", "--noisy-announce", "--hangup-after ",  "SIGUSR1",
          "--reset-after-prog", "--hangup-after-prog",
          "image:K",         "loader:K"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace drovik::sim
