// child_process.cpp - see child_process.h.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

// Runs a program through posix_spawn with its standard output on a pipe and hands that output out
// by line or as a whole. The reads share one buffer, which a poll loop fills until a deadline, so
// bytes that arrive beyond a line wait there for the next call. Waiting polls for the exit and
// forgets the process id once the child is reaped; signalling and stopping rely on that to tell
// whether there is still something to end.
extern char** environ;

namespace drovik::test {

using std::chrono::milliseconds;

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& errorPath, bool ownGroup,
                         std::string* error) {
    int out[2];
    if (argv.empty()) {
        *error = "no program to start";
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 loses close-on-exec, so the child keeps standard output but neither
    // original pipe end.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     errorPath.empty() ? "/dev/null" : errorPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id equals the child's pid, which is why Signal can
        // address it as -pid_.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, args[0].c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent must drop its write end, or read would never report the end of output after the
    // child exits.
    close(out[1]);
    output_fd_ = out[0];
    own_group_ = ownGroup;
    // posix_spawn returns the error number itself, and pid_ is reset because its content is
    // unspecified after a failure.
    if (spawned != 0) {
        pid_ = -1;
        *error = args[0] + ": " + std::strerror(spawned);
        return false;
    }
    return true;
}

bool ChildProcess::ReadMore(Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{output_fd_, POLLIN, 0};
        // Each wait is capped at about a second, which also keeps the value within int: with 2500
        // ms left it polls for 1001 ms, then loops to recompute the rest.
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)) + 1) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(output_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }
}

bool ChildProcess::ReadLine(milliseconds limit, std::string* line) {
    const Clock::time_point deadline = Clock::now() + limit;
    size_t end;
    // On a time-out or end of output, an unfinished line stays in output_ for a later read.
    while ((end = output_.find('\n')) == std::string::npos)
        if (!ReadMore(deadline)) return false;
    *line = output_.substr(0, end);
    output_.erase(0, end + 1);
    return true;
}

bool ChildProcess::ReadToEnd(milliseconds limit, std::string* text) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (ReadMore(deadline)) {
    }
    *text = std::move(output_);
    output_.clear();
    return Clock::now() < deadline;
}

bool ChildProcess::Signal(int signal) const {
    return pid_ > 0 && kill(own_group_ ? -pid_ : pid_, signal) == 0;
}

int ChildProcess::WaitForExit(milliseconds limit) {
    if (pid_ <= 0) return -1;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            // The group can outlive its reaped leader, so the signal still reaches processes the
            // child left behind.
            if (own_group_) kill(-pid_, SIGTERM);
            pid_ = -1;
            if (done < 0) return -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // A child killed by SIGKILL (9) gives 137.
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
        }
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

void ChildProcess::Stop() {
    // A child that ends in time leaves pid_ at -1, so a second Stop sends no signal.
    if (Signal(SIGTERM) && WaitForExit(milliseconds(1000)) < 0) {
        Signal(SIGKILL);
        WaitForExit(milliseconds(1000));
    }
    if (output_fd_ >= 0) close(output_fd_);
    output_fd_ = -1;
}

}  // namespace drovik::test
