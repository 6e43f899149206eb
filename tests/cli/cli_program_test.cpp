// The drovik-cli program itself, with real signals and real output streams:
// SIGINT and SIGTERM while a port waits for its module end the run cleanly
// with 130 and 143; interrupts sent together (timeout -s INT: the program,
// then its group) count as one; a deliberate second SIGINT ends the transfers
// at once and still writes the table and the summary; a standard output that
// cannot be written ends the run with 7.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "support/test_image.h"

namespace drovik::clitest {
namespace {

struct ProgramOptions {
    std::string program = DROVIK_CLI_PROGRAM;  // what runs: drovik-cli, or what runs it
    std::string stdoutPath;  // "" : standard output on the pipe; else there, and standard error on the pipe
};

// drovik-cli (or a program that runs it) started with a pipe on its
// standard output, in a process group of its own.
class Program {
public:
    explicit Program(std::vector<std::string> args, ProgramOptions options = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            if (options.stdoutPath.empty()) {
                dup2(out[1], 1);
            } else {
                dup2(out[1], 2);
                const int file = open(options.stdoutPath.c_str(), O_WRONLY);
                dup2(file, 1);
            }
            close(out[0]);
            std::vector<char*> argv;
            std::string program = options.program;
            argv.push_back(program.data());
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // Reads standard output until it holds text (false after limitMs).
    bool WaitForOutput(const std::string& text, int limitMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return output_.find(text) != std::string::npos;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void Signal(int nSignal) const { kill(pid_, nSignal); }
    // True once the program has ended (its status kept for Wait).
    bool Ended() {
        if (status_ >= 0) return true;
        return waitpid(pid_, &status_, WNOHANG) == pid_;
    }
    // The exit code (or -1 when it did not end within limitMs).
    int Wait(int limitMs = 20000) {
        for (int waited = 0; waited < limitMs; waited += 5) {
            if (Ended()) {
                WaitForOutput("\x01", 100);  // the rest of the output
                return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
            }
            usleep(5000);
        }
        return -1;
    }
    const std::string& Output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string output_;
};

class CliProgram : public CliFixture {};

TEST_F(CliProgram, AnInterruptWhileWaitingEndsTheRunWithItsCode) {
    for (const auto& [nSignal, nCode] : std::vector<std::pair<int, int>>{{SIGINT, 130}, {SIGTERM, 143}}) {
        SCOPED_TRACE(nSignal);
        sim::SimOptions silent = QuickOptions();
        silent.reset_on_start = false;
        sim::SimulatedModule& module = AddModule(silent);
        Program program({"flash", WriteImage(test::PatternBytes(5000, 1)), "-p", "W1=" + module.DevicePath()});
        ASSERT_TRUE(program.WaitForOutput("reset the module on W1")) << program.Output();
        program.Signal(nSignal);
        EXPECT_EQ(program.Wait(), nCode) << program.Output();
        EXPECT_NE(program.Output().find("W1    1     stopped"), std::string::npos) << program.Output();
        EXPECT_EQ(module.Counters().bytes_received, 0);
    }
}

// A second SIGINT counts once the offer to quit has been on the screen for a
// while (the test sends SIGINT until it does): the transfer ends at once,
// without EOT, and the table and the summary are still written.
TEST_F(CliProgram, ASecondInterruptWritesWhatIsKnownAndQuits) {
    sim::SimOptions paced = QuickOptions();
    paced.pace = true;  // the first stage alone takes seconds
    sim::SimulatedModule& module = AddModule(paced);
    const std::string summary = TempPath("second-interrupt.json");
    Program program({"flash", WriteImage(test::PatternBytes(5000, 1)), "--summary", summary, "-p",
                     "T1=" + module.DevicePath()});
    ASSERT_TRUE(program.WaitForOutput("module detected")) << program.Output();
    program.Signal(SIGINT);
    ASSERT_TRUE(program.WaitForOutput("interrupt again to quit at once")) << program.Output();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!program.Ended() && std::chrono::steady_clock::now() < deadline) {
        program.Signal(SIGINT);
        program.WaitForOutput("PORT", 100);
    }
    EXPECT_EQ(program.Wait(), 130);
    EXPECT_NE(program.Output().find("T1    1     incomplete"), std::string::npos) << program.Output();
    const auto table = nlohmann::json::parse(ReadFile(summary));
    std::remove(summary.c_str());
    ASSERT_EQ(table["units"].size(), 1u);
    EXPECT_EQ(table["units"][0]["result"], "incomplete");
    EXPECT_EQ(module.Counters().downloads_completed, 0);
}

// timeout -s INT signals drovik-cli and then its whole process group: two
// interrupts at once, counted as one, so the run ends in order with its table
// and summary, whether the module was still awaited or already taking its
// image.
TEST_F(CliProgram, InterruptsSentTogetherCountAsOne) {
    const std::string timeout = "/usr/bin/timeout";
    if (access(timeout.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << timeout;
    sim::SimOptions paced = QuickOptions();
    paced.pace = true;
    sim::SimulatedModule& module = AddModule(paced);
    const std::string summary = TempPath("timeout.json");
    Program program({"-s", "INT", "--preserve-status", "2", DROVIK_CLI_PROGRAM, "flash",
                     WriteImage(test::PatternBytes(5000, 1)), "--summary", summary, "-p", "G1=" + module.DevicePath()},
                    ProgramOptions{timeout, ""});
    EXPECT_EQ(program.Wait(), 130) << program.Output();
    EXPECT_NE(program.Output().find("PORT  UNIT  RESULT"), std::string::npos) << program.Output();
    const auto table = nlohmann::json::parse(ReadFile(summary));
    std::remove(summary.c_str());
    EXPECT_EQ(table["exit_code"], 130);
}

// Standard output on a full device: the failed write is told on standard
// error with its reason, and the exit code is 7.
TEST_F(CliProgram, AFullStandardOutputIsAFailedWrite) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string image = WriteImage(test::PatternBytes(5000, 1));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"check", "--json", image}, {"check", image}, {"flash", "--json", image, "-p", "/nonexistent/tty"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Program program(args, ProgramOptions{DROVIK_CLI_PROGRAM, "/dev/full"});
        EXPECT_EQ(program.Wait(), 7) << program.Output();
        EXPECT_NE(program.Output().find("cannot write"), std::string::npos) << program.Output();
        EXPECT_NE(program.Output().find("No space left on device"), std::string::npos) << program.Output();
    }
}

}  // namespace
}  // namespace drovik::clitest
