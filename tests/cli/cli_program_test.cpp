// The drovik-cli program itself, with real signals: SIGINT and SIGTERM while a
// port waits for its module end the run cleanly with 130 and 143; a second
// SIGINT during a transfer ends it at once, without the orderly end.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "support/test_image.h"

namespace drovik::clitest {
namespace {

// drovik-cli started with a pipe on its standard output.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<char*> argv;
            std::string program = DROVIK_CLI_PROGRAM;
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
    // The exit code (or -1 when it did not end within limitMs).
    int Wait(int limitMs = 20000) {
        for (int waited = 0; waited < limitMs; waited += 5) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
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

TEST_F(CliProgram, ASecondInterruptEndsTheRunAtOnce) {
    sim::SimOptions paced = QuickOptions();
    paced.pace = true;  // the first stage alone takes seconds
    sim::SimulatedModule& module = AddModule(paced);
    Program program({"flash", WriteImage(test::PatternBytes(5000, 1)), "-p", "T1=" + module.DevicePath()});
    ASSERT_TRUE(program.WaitForOutput("module detected")) << program.Output();
    program.Signal(SIGINT);
    ASSERT_TRUE(program.WaitForOutput("interrupt again to quit at once")) << program.Output();
    program.Signal(SIGINT);
    EXPECT_EQ(program.Wait(), 130);
    EXPECT_EQ(program.Output().find("PORT"), std::string::npos) << "no orderly end, no table:\n" << program.Output();
    EXPECT_EQ(module.Counters().downloads_completed, 0);
}

}  // namespace
}  // namespace drovik::clitest
