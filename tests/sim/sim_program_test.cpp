// The drovik-sim program as scripts and the demo use it: --help, the device
// path on the first line of standard output, signals, --once with --out and
// --transcript, and its exit codes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download_script.h"
#include "scripted_tool.h"

namespace drovik::sim {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// drovik-sim started with pipes on standard output and error.
class Program {
public:
    explicit Program(const std::vector<std::string>& args) {
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(err[0]);
            std::vector<char*> argv;
            std::string program = DROVIK_SIM_PROGRAM;
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    // The first line of standard output, without its newline.
    std::string FirstLine(milliseconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        std::string line;
        char c;
        while (Clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if (read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    std::string ReadAll(int fd) {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }
    // Exit code, or -1 when it has not ended in time.
    int Wait(milliseconds timeout) {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return -1;
    }
    void Signal(int signal) { kill(pid_, signal); }
    int out() const { return out_; }
    int err() const { return err_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    int status_ = -1;
};

TEST(SimProgram, HelpAndBadCommandLines) {
    Program help({"--help"});
    EXPECT_EQ(help.Wait(milliseconds(5000)), 0);
    const std::string usage = help.ReadAll(help.out());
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
    for (const Case& c : cases) {
        Program bad(c.args);
        EXPECT_EQ(bad.Wait(milliseconds(5000)), 2) << c.message;
        EXPECT_NE(bad.ReadAll(bad.err()).find(c.message), std::string::npos) << c.message;
    }
}

TEST(SimProgram, PrintsADevicePathThatSttyOpens) {
    Program sim({"--quiet"});
    const std::string path = sim.FirstLine(milliseconds(5000));
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    EXPECT_EQ(std::system(("stty -F " + path + " > /dev/null").c_str()), 0);
    test::ScriptedTool tool;
    ASSERT_TRUE(tool.Open(path));
    bool found = false;
    tool.WaitForWord("ROM-DN", milliseconds(3000), &found);
    EXPECT_TRUE(found);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(milliseconds(5000)), 0);
    EXPECT_FALSE(tool.Open(path));  // the device has gone with the program
}

TEST(SimProgram, OnceWritesTheImageAndTheTranscript) {
    const std::string out = ::testing::TempDir() + "drovik-sim-once.bin";
    const std::string transcript = ::testing::TempDir() + "drovik-sim-once.txt";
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
    ASSERT_EQ(tool.RunUpToImage(loader), "");
    const std::vector<uint8_t> image = test::PadToFrames(test::Pattern(40000, 4));
    ASSERT_EQ(tool.SendImage(image, 8), "");
    EXPECT_EQ(sim.Wait(milliseconds(5000)), 0);

    std::ifstream file(out, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()),
              image);
    std::ifstream log(transcript);
    std::stringstream text;
    text << log.rdbuf();
    for (const char* line :
         {"reset (power on)", "reset (reset requested)", "answer \">rom-dn<\\r\" received",
          "loader frame 17: address 00008800", "first stage ok", "start block 0004",
          "PROG: block 3 programmed, 4 frames", "EOT", "image complete: 3 blocks, 40960 bytes, clean"})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
    // Standard error carries the same events.
    EXPECT_NE(sim.ReadAll(sim.err()).find("image complete"), std::string::npos);
}

TEST(SimProgram, ExitCodesTellHowItEnded) {
    {
        // A check failed on the way: the image came, but not cleanly.
        Program sim({"--once", "--quiet", "--start-delay", "10", "--announce-every", "100"});
        test::ScriptedTool tool;
        ASSERT_TRUE(tool.Open(sim.FirstLine(milliseconds(5000))));
        const std::vector<uint8_t> loader = test::PadToFrames(test::ReadLoaderResource());
        ASSERT_EQ(tool.RunUpToImage(loader), "");
        const std::vector<uint8_t> frame = test::Pattern(2048, 9);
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
