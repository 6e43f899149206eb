// sim_process.h - the simulated module (drovik-sim) as a separate process, so
// that its own processor time and memory are never counted as the tool's.
//
// Start spawns the program with the given options, reads the device path it
// prints first, and keeps the process until Stop. Reset sends SIGUSR1 (the
// module reboots and announces itself at once). WaitForExit collects the exit
// status. The module's log goes to the given file, or nowhere.
//
// Thread rules: one thread uses an object. Failures: Start returns false with
// a message; WaitForExit returns -1 when the process did not end in time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace drovik::bench {

class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();  // Stop()
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool Start(const std::string& program, const std::vector<std::string>& options,
               const std::string& logPath, std::string* error);
    const std::string& DevicePath() const { return device_; }
    bool Reset() const;
    // The exit status (0 to 255, or 128 + signal), or -1 on time-out.
    int WaitForExit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if it does not end within a second. Idempotent.
    void Stop();

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::string device_;
};

}  // namespace drovik::bench
