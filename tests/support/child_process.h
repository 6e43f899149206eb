// child_process.h - a program run as a child process: its standard output on
// a pipe to read, its standard error to a file (or /dev/null), optionally in
// a process group of its own so that ending it ends everything it started.
// The simulator's program tests run drovik-sim this way, and the benchmark
// runs its measurements and modules this way.
//
// Thread rules: one thread uses an object. Failures: Start returns false
// with a message; the reads return false when their limit ran out or the
// output ended first; WaitForExit returns -1 when the process did not end in
// time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace drovik::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // Stop()
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is the program's path. errorPath "": standard error goes nowhere.
    bool Start(const std::vector<std::string>& argv, const std::string& errorPath, bool ownGroup,
               std::string* error);
    pid_t Pid() const { return pid_; }

    // The next line of standard output, without its newline.
    bool ReadLine(std::chrono::milliseconds limit, std::string* line);
    // Standard output up to its end (the process closed it, mostly by ending).
    bool ReadToEnd(std::chrono::milliseconds limit, std::string* text);

    // To the process, or with ownGroup to its whole group.
    bool Signal(int signal) const;
    // The exit status (0 to 255, or 128 + signal), or -1 on time-out. With
    // ownGroup, what the process left running in its group gets SIGTERM.
    int WaitForExit(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL if it does not end within a second. Idempotent.
    void Stop();

private:
    using Clock = std::chrono::steady_clock;
    // Appends what standard output brings before the deadline; false at its end or the deadline.
    bool ReadMore(Clock::time_point deadline);

    pid_t pid_ = -1;
    bool own_group_ = false;
    int output_fd_ = -1;
    std::string output_;  // read but not yet handed out
};

}  // namespace drovik::test
