/*
 * Starts the running executable again with other arguments, collects its standard output through a
 * pipe and turns the first result or error line into a ChildResult. RunChild reads until the pipe
 * closes or the limit passes, reaps the child, signals what is left of its process group and only
 * then judges the output. While the child runs, its group id also sits in a global, so that the
 * signal handler can end the same group.
 */
#include "child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "process_usage.h"

extern char** environ;

namespace drovik::bench {
namespace {

// The process group of the running measurement (its module is in it too), so
// that a time-out or an interrupt of the benchmark ends both.
volatile sig_atomic_t g_runningGroup = 0;

// Runs as a signal handler and so keeps to kill and _exit, which are allowed there. The negative
// id addresses the whole group. The exit status follows the shell's custom: 130 for SIGINT, which
// is 2.
void EndRunningGroup(int signal) {
    if (g_runningGroup > 0) kill(-g_runningGroup, SIGTERM);
    _exit(128 + signal);
}

}  // namespace

void EndMeasurementsOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = EndRunningGroup;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// A value that does not start with a number reads as 0; NaN stands for a missing key.
double ChildResult::Number(const std::string& key) const {
    const auto it = fields.find(key);
    if (it == fields.end()) return std::numeric_limits<double>::quiet_NaN();
    return std::strtod(it->second.c_str(), nullptr);
}

// Empty items are left out: "1.5,,2" gives two values.
std::vector<double> ChildResult::List(const std::string& key) const {
    std::vector<double> values;
    const auto it = fields.find(key);
    if (it == fields.end()) return values;
    std::istringstream in(it->second);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) values.push_back(std::strtod(item.c_str(), nullptr));
    }
    return values;
}

// The first line that starts with either word decides, and other output before it is passed over.
// Words are split at spaces and then at their first equals sign, so a value may hold "=" but no
// space; a word without one is ignored.
ChildResult ParseResultLine(const std::string& output) {
    ChildResult result;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("error ", 0) == 0) {
            result.error = line.substr(6);
            return result;
        }
        if (line.rfind("result", 0) != 0) continue;
        std::istringstream words(line.substr(6));
        std::string word;
        while (words >> word) {
            const size_t eq = word.find('=');
            if (eq != std::string::npos) result.fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        result.ok = true;
        return result;
    }
    result.error = "the measurement printed no result";
    return result;
}

ChildResult RunChild(const std::vector<std::string>& args, double limitSeconds, const std::string& logPath) {
    ChildResult failed;
    int out[2];
    // Close-on-exec keeps the child from inheriting the pipe's own descriptors; the copy made on
    // its standard output does not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0) {
        failed.error = std::string("pipe: ") + std::strerror(errno);
        return failed;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.empty() ? "/dev/null" : logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argStrings{"/proc/self/exe"};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argStrings, which must not change or go away before the spawn.
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why -pid addresses the
    // child and its module further down.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // As long as this process held the write end, the read loop would never see the end of the
    // output.
    close(out[1]);
    if (spawned == 0) g_runningGroup = pid;
    if (spawned != 0) {
        close(out[0]);
        failed.error = std::string("cannot start a measurement: ") + std::strerror(spawned);
        return failed;
    }

    std::string output;
    const double deadline = MonotonicSeconds() + limitSeconds;
    bool timedOut = false;
    for (;;) {
        const double left = deadline - MonotonicSeconds();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // Waits about a second at most before the limit is checked again. The added millisecond
        // keeps a rest such as 0.4 ms from becoming a poll of 0 that spins.
        const int ready = poll(&p, 1, static_cast<int>(std::min(left, 1.0) * 1000.0) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    // Must come before the wait, which would otherwise last as long as the child does.
    if (timedOut) kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A module left behind by a child that did not stop it.
    kill(-pid, SIGTERM);
    // Cleared once the group has been dealt with, so that a later interrupt cannot hit an
    // unrelated group with the same id.
    g_runningGroup = 0;
    if (timedOut) {
        failed.error =
            "the measurement took longer than its limit and was ended (a message box of the tool may have "
            "been waiting; --log-dir keeps its trace)";
        return failed;
    }
    ChildResult result = ParseResultLine(output);
    if (WIFSIGNALED(status)) {
        result.ok = false;
        result.error = std::string("the measurement crashed: ") + strsignal(WTERMSIG(status));
    } else if (result.ok && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        // Only a good result is overruled by the exit status; a child that printed an error line
        // keeps its own message.
        result.ok = false;
        result.error = "the measurement ended with status " + std::to_string(WEXITSTATUS(status));
    }
    return result;
}

}  // namespace drovik::bench
