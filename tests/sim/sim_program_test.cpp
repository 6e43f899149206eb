// The drovik-sim program as scripts and the demo use it: --help, the device
// path on the first line of standard output, signals, --once with --out and
// --transcript, and its exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sim/download_script.h"
#include "tests/sim/scripted_tool.h"
#include "tests/support/child_process.h"

namespace drovik::sim {
namespace {

using std::chrono::milliseconds;

// drovik-sim with its standard output on a pipe and its standard error in a file.
class Program {
public:
    // The process id and a running number go into the name of the error file, so that test
    // processes running side by side, and several Programs in one test, do not share a file. A
    // failed start is an EXPECT, since gtest's ASSERT macros cannot be used in a constructor.
    explicit Program(const std::vector<std::string>& args)
        : errors_(::testing::TempDir() + "drovik-sim-stderr-" + std::to_string(getpid()) + "-" +
                  std::to_string(++count_) + ".txt") {
        std::vector<std::string> argv{DROVIK_SIM_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string error;
        EXPECT_TRUE(process_.Start(argv, errors_, false, &error)) << error;
    }
    ~Program() {
        process_.Stop();
        std::remove(errors_.c_str());
    }

    // The first line of standard output, without its newline.
    std::string FirstLine(milliseconds timeout) {
        std::string line;
        process_.ReadLine(timeout, &line);
        return line;
    }
    std::string Output() {
        std::string text;
        process_.ReadToEnd(milliseconds(5000), &text);
        return text;
    }
    // Reads the file from its beginning at each call. Tests that look for a final message call
    // Wait first, so that the program has finished writing.
    std::string Errors() const {
        std::ifstream in(errors_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Exit code, or -1 when it has not ended in time.
    int Wait(milliseconds timeout) { return process_.WaitForExit(timeout); }
    void Signal(int signal) { process_.Signal(signal); }

private:
    static inline int count_ = 0;
    const std::string errors_;
    drovik::test::ChildProcess process_;
};

TEST(SimProgram, HelpAndBadCommandLines) {
    Program help({"--help"});
    EXPECT_EQ(help.Wait(milliseconds(5000)), 0);
    const std::string usage = help.Output();
    EXPECT_NE(usage.find("Usage: drovik-sim"), std::string::npos);
    EXPECT_NE(usage.find("--hangup-after"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--refuse", "image"}, "bad value for --refuse"},
        {{"--once", "--loop"}, "exclude each other"},
    };
    // A bad command line ends with exit code 2 and its reason on standard error.
    for (const Case& c : cases) {
        Program bad(c.args);
        EXPECT_EQ(bad.Wait(milliseconds(5000)), 2) << c.message;
        EXPECT_NE(bad.Errors().find(c.message), std::string::npos) << c.message;
    }
}

TEST(SimProgram, PrintsADevicePathThatSttyOpens) {
    Program sim({"--quiet"});
    const std::string path = sim.FirstLine(milliseconds(5000));
    // rfind with position 0 can match at the very start alone, so this is a prefix test. It is an
    // ASSERT because the path goes into a shell command next.
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    // A second program opens the device by its name, which shows that the path works outside this
    // process as well.
    EXPECT_EQ(std::system(("stty -F " + path + " > /dev/null").c_str()), 0);
    test::ScriptedTool tool;
    ASSERT_TRUE(tool.Open(path));
    bool found = false;
    tool.WaitForWord("ROM-DN", milliseconds(3000), &found);
    EXPECT_TRUE(found);
    // Without --once, being told to stop is the normal end, hence exit code 0; with --once and no
    // image the last test expects 4.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(milliseconds(5000)), 0);
    EXPECT_FALSE(tool.Open(path));  // the device has gone with the program
}

TEST(SimProgram, OnceWritesTheImageAndTheTranscript) {
    const std::string out = ::testing::TempDir() + "drovik-sim-once.bin";
    const std::string transcript = ::testing::TempDir() + "drovik-sim-once.txt";
    // A file left by an earlier run could otherwise pass for this run's image.
    std::remove(out.c_str());
    Program sim({"--once", "--out", out, "--transcript", transcript, "--start-delay", "10",
                 "--announce-every", "100", "--sync-pause", "5"});
    const std::string path = sim.FirstLine(milliseconds(5000));
    test::ScriptedTool tool;
    ASSERT_TRUE(tool.Open(path)) << path;
    bool found = false;
    tool.WaitForWord("ROM-DN", milliseconds(3000), &found);
    ASSERT_TRUE(found);
    sim.Signal(SIGUSR1);  // the reset button: the boot banner comes again
    const std::string banner = tool.WaitForWord("ROM-DN", milliseconds(3000), &found);
    EXPECT_NE(banner.find("Palmor CM boot"), std::string::npos);

    const std::vector<uint8_t> loader = test::PadToFrames(test::ReadLoaderResource());
    // The "ROM-DN" read above is used up, and RunUpToImage waits for one of its own. The repeat
    // every 100 ms supplies it.
    ASSERT_EQ(tool.RunUpToImage(loader), "");
    // 40000 bytes are padded to 20 frames of 2048, which is 40960. At 8 frames to a block that
    // makes blocks of 8, 8 and 4, the figures expected in the transcript below.
    const std::vector<uint8_t> image = test::PadToFrames(test::Pattern(40000, 4));
    ASSERT_EQ(tool.SendImage(image, 8), "");
    // The files are read after the exit, when the program has nothing more to write to them.
    EXPECT_EQ(sim.Wait(milliseconds(5000)), 0);

    std::ifstream file(out, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
              image);
    std::ifstream log(transcript);
    std::stringstream text;
    text << log.rdbuf();
    // The loader's last frame is number 17, and 17 * 0x800 gives the address 00008800. The two
    // reset lines belong to the start and to SIGUSR1.
    for (const char* line :
         {"reset (power on)", "reset (reset requested)", "answer \">rom-dn<\\r\" received",
          "loader frame 17: address 00008800", "first stage ok", "start block 0004",
          "PROG: block 3 programmed, 4 frames", "EOT", "image complete: 3 blocks, 40960 bytes, clean"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
    // Standard error carries the same events.
    EXPECT_NE(sim.Errors().find("image complete"), std::string::npos);
}

// Each block pins one way of ending: 1 for an image that came with a failed check, 4 for an end
// without an image, by hang-up or by signal, and 3 for a link that cannot be made.
TEST(SimProgram, ExitCodesTellHowItEnded) {
    {
        // A check failed on the way: the image came, but not cleanly.
        Program sim({"--once", "--quiet", "--start-delay", "10", "--announce-every", "100"});
        test::ScriptedTool tool;
        ASSERT_TRUE(tool.Open(sim.FirstLine(milliseconds(5000))));
        const std::vector<uint8_t> loader = test::PadToFrames(test::ReadLoaderResource());
        ASSERT_EQ(tool.RunUpToImage(loader), "");
        const std::vector<uint8_t> frame = test::Pattern(2048, 9);
        // The first image frame has to carry address 0, so 0x800 is refused with status '2'. The
        // refusal does not end the download: SendImage then sends the same data at address 0 and
        // gets through.
        EXPECT_EQ(tool.SendFrame(0x800, frame.data()), test::ReplyFor(0x800, frame.data(), '2'));
        ASSERT_EQ(tool.SendImage(frame), "");
        EXPECT_EQ(sim.Wait(milliseconds(5000)), 1);
    }
    {
        Program sim({"--quiet", "--hangup-after", "0"});
        EXPECT_EQ(sim.Wait(milliseconds(5000)), 4);
    }
    {
        Program sim({"--once", "--quiet"});
        // Reading the path first lets the program come up. A SIGINT that met its default action
        // would kill it instead of producing exit code 4.
        sim.FirstLine(milliseconds(5000));
        sim.Signal(SIGINT);
        EXPECT_EQ(sim.Wait(milliseconds(5000)), 4);  // no image
    }
    {
        Program sim({"--link", "/nonexistent-dir/com1"});
        EXPECT_EQ(sim.Wait(milliseconds(5000)), 3);
    }
}

}  // namespace
}  // namespace drovik::sim
