// The simulated camera module, running on its own thread behind a real
// pseudo-terminal: Start opens the device (DevicePath is what the tool opens,
// e.g. through DROVIK_COM1), resets the module after start_delay_ms, and from
// then on plays the boot monitor and the first stage (see module_protocol.h),
// injecting the faults of its options and, with `pace`, carrying bytes in both
// directions no faster than the serial line would. On every EOT the received
// image is kept (ReceivedImage) and, with `output_path`, written to that file.
//
// Threads: every public member may be called from any thread; the accessors
// return snapshots. Start fails (false, message in *error) when the device or
// the link cannot be made; a failure later on (the port gone) ends the module's
// thread and shows in the transcript and in Running()/HungUp().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/line_pacer.h"
#include "sim/module_protocol.h"
#include "sim/pseudo_terminal.h"
#include "sim/sim_options.h"
#include "sim/transcript.h"
#include "sim/wire_action.h"

namespace drovik::sim {

class SimulatedModule {
public:
    explicit SimulatedModule(SimOptions options);
    ~SimulatedModule();  // Stop()
    SimulatedModule(const SimulatedModule&) = delete;
    SimulatedModule& operator=(const SimulatedModule&) = delete;

    bool Start(std::string* error);
    // The slave device, e.g. "/dev/pts/7"; empty before Start.
    std::string DevicePath() const;
    // The module reboots now (as on its reset button): forgets everything, announces "ROM-DN".
    void Reset();
    // Ends the thread and removes the device. Idempotent.
    void Stop();

    // Waits until `count` downloads have ended with EOT (and the output file, if
    // any, is written). False on timeout or when the module ended first.
    bool WaitForEot(std::chrono::milliseconds timeout, int count = 1);
    // Waits until the module's thread has ended (hang-up, port error, Stop).
    bool WaitForEnd(std::chrono::milliseconds timeout);

    std::vector<uint8_t> ReceivedImage() const;  // of the last EOT
    bool LastDownloadClean() const;
    bool OutputWriteFailed() const;
    SimCounters Counters() const;
    ModuleState State() const;
    int64_t BytesSent() const;
    bool Running() const;
    bool HungUp() const;
    std::vector<TranscriptEvent> TranscriptEvents() const { return transcript_.Events(); }
    // For listeners (set before Start) and waits on events.
    Transcript& transcript() { return transcript_; }

private:
    using Clock = std::chrono::steady_clock;

    void Run();
    SimTime Now() const;
    void Wake();
    // Sleeps until `until`; false when woken early by Stop or Reset.
    bool SleepUntil(Clock::time_point until);
    void TakeActions();
    bool Send(const std::string& bytes);
    bool WriteAll(const char* data, size_t size);
    void ReadInput();
    void AfterProtocol(int eots_before);
    // Closes the line; `why` goes into the transcript as a fault when not empty.
    void HangUp(const std::string& why);
    void WriteOutputFile(const std::vector<uint8_t>& image);

    const SimOptions options_;
    Transcript transcript_;
    PseudoTerminal pty_;
    std::string device_path_;
    Clock::time_point started_{};
    std::thread thread_;
    int wake_pipe_[2] = {-1, -1};

    mutable std::mutex mutex_;  // guards protocol_ and the fields below it
    std::condition_variable changed_;
    ModuleProtocol protocol_;
    int completed_ = 0;
    bool running_ = false;
    bool hung_up_ = false;
    bool output_failed_ = false;
    int64_t bytes_sent_ = 0;

    std::atomic<bool> stop_{false};
    std::atomic<bool> reset_requested_{false};
    std::optional<Clock::time_point> reset_due_;  // module thread only
    std::vector<WireAction> pending_;             // module thread only
    size_t next_action_ = 0;
    LinePacer out_pacer_;
    LinePacer in_pacer_;
};

}  // namespace drovik::sim
