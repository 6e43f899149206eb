/*
 * Plays a camera module on one thread that carries bytes between a pseudo-terminal and protocol_.
 * Input goes into protocol_, which answers with queued actions, bytes or pauses, and Run plays
 * these before it reads again. Other threads steer it by setting the atomic stop_ or
 * reset_requested_ and writing to a pipe that ends its poll; they see its state through mutex_. An
 * object serves for one run, and Stop joins the thread before it closes the descriptors.
 */
#include "sim/simulated_module.h"

#include "sim/line_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace drovik::sim {
namespace {

constexpr size_t kReadChunk = 4096;
constexpr size_t kPacedReadSlice = 16;  // about 3 ms of line time at 57600 baud
constexpr size_t kPacedWriteSlice = 4;
constexpr size_t kStaleLimit = 1024;  // nobody has read this much: the tool is not there

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

SimulatedModule::SimulatedModule(SimOptions options)
    : options_(std::move(options)),
      protocol_(options_.protocol, options_.faults, &transcript_),
      out_pacer_(options_.baud),
      in_pacer_(options_.baud) {
    // Called on the module's thread while the pseudo-terminal is open.
    protocol_.SetLineCheck([this] {
        // After construction, protocol_ is called only with mutex_ held, and that mutex is not
        // recursive, so this check must not lock it.
        termios t{};
        if (!pty_.LineSettings(&t)) return std::string("the line settings cannot be read");
        return WrongLineSettings(t);
    });
}

SimulatedModule::~SimulatedModule() { Stop(); }

bool SimulatedModule::Start(std::string* error) {
    // stop_ is never cleared, so a stopped object cannot be started again, even if it never ran.
    if (thread_.joinable() || stop_) {
        *error = "the module has already been started";
        return false;
    }
    // Both ends are non-blocking: the drain loops read until the pipe is empty, and Wake must not
    // hang on a full one.
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = Errno("pipe2");
        return false;
    }
    if (!pty_.Open(error)) return false;
    if (!options_.link_path.empty() && !pty_.MakeLink(options_.link_path, error)) {
        pty_.Close();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device_path_ = pty_.slave_path();
        running_ = true;
    }
    started_ = Clock::now();
    std::string where = "device " + device_path_;
    if (!options_.link_path.empty()) where += ", link " + options_.link_path;
    if (options_.pace) {
        char text[64];
        std::snprintf(text, sizeof text, ", paced at %d baud (%.0f bytes/s)", options_.baud,
                      out_pacer_.bytes_per_second());
        where += text;
    }
    transcript_.Add(Now(), EventKind::kInfo, where);
    thread_ = std::thread(&SimulatedModule::Run, this);
    return true;
}

std::string SimulatedModule::DevicePath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_path_;
}

// Does not wait for the reboot; Run picks the request up on a later pass, and several calls before
// that give one reboot. Before Start there is no pipe, but the flag stays for Run's first pass.
void SimulatedModule::Reset() {
    reset_requested_ = true;
    Wake();
}

void SimulatedModule::Stop() {
    // The flag is set before the wake-up, so the woken thread sees it. The thread uses the
    // descriptors until it is joined; setting them to -1 afterwards lets a second Stop, such as
    // the destructor's, skip them.
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    pty_.Close();
    for (int& fd : wake_pipe_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    changed_.notify_all();
}

// `count` is a total since Start. The wait also ends when running_ is false, so the result comes
// from completed_: with count 2 and a hang-up after one download, it is false before the timeout.
bool SimulatedModule::WaitForEot(std::chrono::milliseconds timeout, int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return completed_ >= count || !running_; });
    return completed_ >= count;
}

bool SimulatedModule::WaitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !running_; });
}

std::vector<uint8_t> SimulatedModule::ReceivedImage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return protocol_.last_image();
}

bool SimulatedModule::LastDownloadClean() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return protocol_.last_download_clean();
}

bool SimulatedModule::OutputWriteFailed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_failed_;
}

SimCounters SimulatedModule::Counters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return protocol_.counters();
}

ModuleState SimulatedModule::State() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return protocol_.state();
}

int64_t SimulatedModule::BytesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_sent_;
}

bool SimulatedModule::Running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

bool SimulatedModule::HungUp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hung_up_;
}

SimTime SimulatedModule::Now() const { return std::chrono::duration_cast<SimTime>(Clock::now() - started_); }

void SimulatedModule::Wake() {
    if (wake_pipe_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = write(wake_pipe_[1], &byte, 1);  // full pipe: already awake
    }
}

// Long waits poll on the wake pipe but stop short, and the rest is slept precisely: with 40.5 ms
// left, poll gets 39 ms. The last stretch below 2 ms cannot be interrupted; the flags are read
// again after it.
bool SimulatedModule::SleepUntil(Clock::time_point until) {
    for (;;) {
        if (stop_ || reset_requested_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
        if (left.count() <= 0) return true;
        // poll sleeps whole milliseconds; a short wait (paced bytes are 0.2 ms
        // apart) is a plain sleep, so the spacing of paced bytes holds.
        if (left.count() < 2000) {
            std::this_thread::sleep_until(until);
            continue;
        }
        pollfd wake{wake_pipe_[0], POLLIN, 0};
        // A wake byte with no flag set is left over, as when Run took a reset request before Wake
        // wrote its byte. It must be drained, or poll would keep returning at once.
        if (poll(&wake, 1, static_cast<int>(left.count() / 1000) - 1) > 0 && !stop_ && !reset_requested_) {
            char drain[64];
            while (read(wake_pipe_[0], drain, sizeof drain) > 0) {
            }
        }
    }
}

// Needs mutex_ held. New actions go behind those not yet played; played ones are removed only when
// none is left, which keeps next_action_ valid.
void SimulatedModule::TakeActions() {
    if (next_action_ >= pending_.size()) {
        pending_.clear();
        next_action_ = 0;
    }
    for (WireAction& action : protocol_.TakeActions()) pending_.push_back(std::move(action));
}

// False means the line failed, and it ends Run. A stop or reset while the line is full gives true,
// so that Run goes on to handle the flag.
bool SimulatedModule::WriteAll(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(pty_.master_fd(), data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            std::lock_guard<std::mutex> lock(mutex_);
            bytes_sent_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd fds[2] = {{pty_.master_fd(), POLLOUT, 0}, {wake_pipe_[0], POLLIN, 0}};
            poll(fds, 2, 1000);
            if (stop_ || reset_requested_) return true;  // the rest of this line is dropped
            continue;
        }
        transcript_.Add(Now(), EventKind::kInfo, Errno("writing to the line"));
        return false;
    }
    return true;
}

bool SimulatedModule::Send(const std::string& bytes) {
    const size_t stale = pty_.PendingForTool();
    if (stale > kStaleLimit) {
        pty_.DiscardPendingForTool();
        transcript_.Add(Now(), EventKind::kInfo,
                        "nobody reads the line: " + std::to_string(stale) + " stale bytes discarded");
    }
    if (!options_.pace) return WriteAll(bytes.data(), bytes.size());
    // Ten bytes go out as 4, 4 and 2, each slice written only when the pacer's time for it has
    // come.
    for (size_t at = 0; at < bytes.size(); at += kPacedWriteSlice) {
        const size_t n = std::min(kPacedWriteSlice, bytes.size() - at);
        if (!SleepUntil(out_pacer_.Carry(Clock::now(), n)))
            return true;  // reset or stop: the rest is dropped
        if (!WriteAll(bytes.data() + at, n)) return false;
    }
    return true;
}

void SimulatedModule::ReadInput() {
    uint8_t buffer[kReadChunk];
    size_t limit = options_.pace ? kPacedReadSlice : sizeof buffer;
    const int64_t hangup_at = options_.faults.hangup_after_bytes;
    int64_t received;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received = protocol_.counters().bytes_received;
    }
    // Keeps the read from passing the hang-up point: for a hang-up at 100 with 90 bytes received,
    // at most 10 are read. Run checks for the hang-up first, so the difference is not negative
    // here.
    if (hangup_at >= 0)
        limit = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(limit), hangup_at - received));
    if (limit == 0) return;
    const ssize_t n = read(pty_.master_fd(), buffer, limit);
    if (n <= 0) return;  // EAGAIN or EINTR: poll again
    // Paced: the bytes count as received once the line has carried them, and
    // nothing more is read before that, so the tool's writes back up.
    if (options_.pace) SleepUntil(in_pacer_.Carry(Clock::now(), static_cast<size_t>(n)));
    std::vector<uint8_t> image;
    bool completed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A change of this counter across Receive marks a finished download. The image is copied
        // under the lock so the file can be written without it.
        const int before = protocol_.counters().downloads_completed;
        protocol_.Receive(buffer, static_cast<size_t>(n), Now());
        TakeActions();
        if (protocol_.counters().downloads_completed != before) {
            completed = true;
            image = protocol_.last_image();
        }
    }
    if (!completed) return;
    // The file comes before the count, so a caller released by WaitForEot finds the write finished
    // or output_failed_ set.
    if (!options_.output_path.empty()) WriteOutputFile(image);
    std::lock_guard<std::mutex> lock(mutex_);
    ++completed_;
    changed_.notify_all();
}

void SimulatedModule::WriteOutputFile(const std::vector<uint8_t>& image) {
    const std::string& path = options_.output_path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // Buffered bytes may be written only at fclose, so its failure counts as a failed write too.
    if (f != nullptr && std::fclose(f) != 0) ok = false;
    transcript_.Add(Now(), EventKind::kInfo,
                    ok ? "image written to " + path + " (" + std::to_string(image.size()) + " bytes)"
                       : Errno(("writing " + path).c_str()));
    if (!ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_failed_ = true;
    }
}

// Locks mutex_ itself, so the caller must have released it.
void SimulatedModule::HangUp(const std::string& why) {
    if (!why.empty()) transcript_.Add(Now(), EventKind::kFault, why);
    pty_.Close();
    std::lock_guard<std::mutex> lock(mutex_);
    hung_up_ = true;
}

void SimulatedModule::Run() {
    // A paced line carries a byte every 0.19 ms; the kernel's default slack
    // of 50 us on every sleep would make the simulated line lag a real one.
    if (options_.pace) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (options_.reset_on_start) reset_due_ = started_ + std::chrono::milliseconds(options_.start_delay_ms);
    const int64_t hangup_at = options_.faults.hangup_after_bytes;
    // A pass tries, in this order, a hang-up, a reset, one queued action, then a wait for input or
    // a timer. So a hang-up or reset discards replies still queued, and input stays in the
    // terminal until the queue is empty.
    while (!stop_) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (hangup_at >= 0 && protocol_.counters().bytes_received >= hangup_at) {
                lock.unlock();
                HangUp("hang-up after " + std::to_string(hangup_at) + " bytes received: the port disappears");
                break;
            }
            if (protocol_.hangup_due()) {  // the protocol has told the fault already
                lock.unlock();
                HangUp("");
                break;
            }
        }
        // Reading and clearing in one step keeps a request made just afterwards for the next pass.
        // A request at 50 ms with a start delay of 100 ms also cancels the delayed reset, because
        // reset_due_ is emptied below.
        const bool requested = reset_requested_.exchange(false);
        const bool due = reset_due_ && Clock::now() >= *reset_due_;
        if (requested || due) {
            reset_due_.reset();
            char drain[64];
            while (read(wake_pipe_[0], drain, sizeof drain) > 0) {
            }
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.clear();
            next_action_ = 0;
            protocol_.Reset(Now(), requested ? "reset requested" : "power on");
            TakeActions();
            continue;
        }
        if (next_action_ < pending_.size()) {
            const WireAction action = pending_[next_action_++];
            if (action.is_pause()) {
                SleepUntil(Clock::now() + std::chrono::milliseconds(action.pause_ms));
            } else if (!Send(action.bytes)) {
                break;
            }
            continue;
        }

        // Idle: wait for the tool, a timer or a wake-up.
        std::optional<Clock::time_point> deadline = reset_due_;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (const std::optional<SimTime> next = protocol_.NextDeadline()) {
                const Clock::time_point at = started_ + std::chrono::duration_cast<Clock::duration>(*next);
                if (!deadline || at < *deadline) deadline = at;
            }
        }
        int timeout_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - Clock::now());
            // Rounded up: 1500 us left gives 2 ms. Rounding down would make the loop spin with a
            // timeout of 0 through the last fraction. A past deadline gives 0; without one, -1
            // waits indefinitely.
            timeout_ms = static_cast<int>(std::max<int64_t>(0, (left.count() + 999) / 1000));
        }
        pollfd fds[2] = {{pty_.master_fd(), POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        const int ready = poll(fds, 2, timeout_ms);
        if (ready < 0 && errno != EINTR) {
            transcript_.Add(Now(), EventKind::kInfo, Errno("poll"));
            break;
        }
        if (fds[1].revents & POLLIN) {
            char drain[64];
            while (read(wake_pipe_[0], drain, sizeof drain) > 0) {
            }
            continue;
        }
        if (fds[0].revents & POLLIN) {
            ReadInput();
            continue;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            transcript_.Add(Now(), EventKind::kInfo, "the line failed");
            break;
        }
        // The deadline may be the pending reset's, so OnTimer can be called with no protocol timer
        // due; the reset itself follows on the next pass.
        if (ready == 0 && deadline && Clock::now() >= *deadline) {
            std::lock_guard<std::mutex> lock(mutex_);
            protocol_.OnTimer(Now());
            TakeActions();
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    changed_.notify_all();
}

}  // namespace drovik::sim
