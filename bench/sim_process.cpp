/*
 * Spawns the simulator with its standard output on a pipe, waits for the first line as the device
 * path, and later signals and reaps the process. pid_ above zero means a child that still has to
 * be collected, and WaitForExit resets it to -1 once that is done. Start's failure paths and the
 * destructor rely on Stop, which works from whatever state pid_ and stdout_fd_ are in.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace drovik::bench {
namespace {

constexpr int kStartLimitMs = 5000;

int StatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell's convention: a process ended by SIGTERM (15) gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

}  // namespace

SimProcess::~SimProcess() { Stop(); }

bool SimProcess::Start(const std::string& program, const std::vector<std::string>& options,
                       const std::string& logPath, std::string* error) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of spawned programs; the copy that dup2 makes as
    // standard output stays open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.empty() ? "/dev/null" : logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args{program};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, read would not report the end of the output if the
    // child died early.
    close(out[1]);
    stdout_fd_ = out[0];
    if (spawned != 0) {
        pid_ = -1;
        *error = program + ": " + std::strerror(spawned);
        return false;
    }

    // The first line is the device path.
    std::string line;
    // One deadline covers the whole line, so output that trickles in without a newline can't
    // extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{stdout_fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            *error = "drovik-sim printed no device path";
            Stop();
            return false;
        }
        char buffer[256];
        const ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
        if (n <= 0) {
            *error = "drovik-sim ended before it printed its device path";
            Stop();
            return false;
        }
        line.append(buffer, static_cast<size_t>(n));
    }
    device_ = line.substr(0, line.find('\n'));
    return true;
}

bool SimProcess::Reset() const { return pid_ > 0 && kill(pid_, SIGUSR1) == 0; }

int SimProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Once reaped, the process number may be reused by the system; clearing it keeps Reset
            // and Stop from signalling a stranger.
            pid_ = -1;
            return StatusOf(status);
        }
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SimProcess::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // WaitForExit also returns -1 when waitpid fails, but then pid_ is cleared; a pid_ still
        // set means a time-out, so SIGKILL follows.
        if (WaitForExit(std::chrono::milliseconds(1000)) < 0 && pid_ > 0) {
            kill(pid_, SIGKILL);
            WaitForExit(std::chrono::milliseconds(1000));
        }
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
    stdout_fd_ = -1;
}

}  // namespace drovik::bench
