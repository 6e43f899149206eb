#include "bench/layer_timing.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "bench/process_usage.h"
#include "platform/win32/win32.h"
#include "tests/support/pty_port.h"

namespace drovik::bench {
namespace {

constexpr DWORD kWaitLimitMs = 20;
constexpr DWORD kIntervalMs = 10;   // the program's reply interval
constexpr int kIntoTheCallMs = 20;  // the thread is blocked in its call by then
constexpr size_t kMoreThanTheLineHolds = 1 << 20;
const char kReply[] = "0000000000\r\r\r";  // a reply line: 13 bytes
constexpr DWORD kReplyBytes = sizeof kReply - 1;

double MsSince(double start) { return (MonotonicSeconds() - start) * 1000.0; }

// The port on a pseudo-terminal (support/pty_port.h), with the program's
// reply interval; the master is read only when asked.
class Line {
public:
    Line() {
        const COMMTIMEOUTS timeouts{kIntervalMs, 0, 0, 0, 0};
        if (port_.Pty().Ok() && port_.Open() && !port_.SetTimeouts(timeouts)) port_.Close();
    }
    bool ok() const { return port_.IsOpen(); }
    HANDLE port() { return port_.Handle(); }

    // Makes room again after a write nobody took.
    void Drain() { port_.Pty().ReadMaster(kMoreThanTheLineHolds, std::chrono::milliseconds(0)); }
    bool Send(const std::string& bytes) { return port_.Pty().WriteMaster(bytes); }
    // Waits (at most a second) until the port has n bytes waiting.
    bool WaitForInQueue(DWORD n) { return port_.WaitForInQueue(n) >= n; }

private:
    test::PtyPort port_;
};

struct Job {
    std::function<void()> call;
    std::atomic<bool> calling{false};
    static DWORD Run(LPVOID p) {
        auto* job = static_cast<Job*>(p);
        job->calling = true;
        job->call();
        return 0;
    }
};

// The time TerminateThread takes to end a thread inside `call`; < 0 when the
// thread could not be started, had left the call by itself, or was not ended.
double TimeForcedEnd(std::function<void()> call) {
    constexpr DWORD kForcedExitCode = 7;
    Job job{std::move(call)};
    HANDLE thread = CreateThread(nullptr, 0, &Job::Run, &job, 0, nullptr);
    if (thread == nullptr) return -1;
    while (!job.calling) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(kIntoTheCallMs));
    const bool blocked = WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
    const double start = MonotonicSeconds();
    const bool ended = TerminateThread(thread, kForcedExitCode);
    const double ms = MsSince(start);
    DWORD code = 0;
    const bool forced = GetExitCodeThread(thread, &code) && code == kForcedExitCode;
    CloseHandle(thread);
    return blocked && ended && forced ? ms : -1;
}

}  // namespace

bool TimeLayer(int rounds, LayerRun* times, std::string* error) {
    Line line;
    if (!line.ok()) {
        *error = "no pseudo-terminal to open as a port";
        return false;
    }
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
        *error = "CreateEventA failed";
        return false;
    }
    const auto data = std::make_shared<const std::string>(kMoreThanTheLineHolds, 'x');
    const std::string reply = kReply;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
        const HANDLE port = line.port();
        const double write = TimeForcedEnd([port, data] {
            DWORD written = 0;
            WriteFile(port, data->data(), static_cast<DWORD>(data->size()), &written, nullptr);
        });
        line.Drain();
        const double wait = TimeForcedEnd([event] { WaitForSingleObject(event, INFINITE); });
        ok = write >= 0 && wait >= 0;
        times->writeEndMs.push_back(write);
        times->waitEndMs.push_back(wait);

        double start = MonotonicSeconds();
        WaitForSingleObject(event, kWaitLimitMs);
        times->waitLateMs.push_back(MsSince(start) - kWaitLimitMs);

        // More than the read asks for, as when a reply is followed by the next line.
        PurgeComm(port, PURGE_RXCLEAR);
        ok = ok && line.Send(reply + reply) && line.WaitForInQueue(2 * kReplyBytes);
        char buffer[kReplyBytes];
        DWORD got = 0;
        start = MonotonicSeconds();
        ok = ok && ReadFile(port, buffer, kReplyBytes, &got, nullptr) && got == kReplyBytes;
        times->readMs.push_back(MsSince(start));
    }
    CloseHandle(event);
    if (!ok) *error = "a call did not block until its thread was ended, or the port failed";
    return ok;
}

}  // namespace drovik::bench
