#include "bench/wire_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "bench/module_process.h"
#include "bench/process_usage.h"
#include "protocol/FrameFormat.h"
#include "sim/line_pacer.h"
#include "sim/line_settings.h"
#include "sim/sim_options.h"

namespace drovik::bench {
namespace {

constexpr double kLimitSeconds = 5;
constexpr int kMaxLoaderFrames = 18;
constexpr int kQuietMs = 10;  // the tool's read interval: a reply has ended once the line is this long quiet

// The slave device with the settings the tool would give it (the module checks them).
class RawLine {
public:
    explicit RawLine(const std::string& device) : fd_(open(device.c_str(), O_RDWR | O_NOCTTY)) {
        termios t{};
        if (fd_ < 0 || tcgetattr(fd_, &t) != 0) return;
        sim::MakeToolLineSettings(t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~RawLine() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    bool WriteAll(std::string_view bytes) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // A frame as the protocol writes it: its address line, its data in 8
    // pieces of 256 bytes, its checksum line; ten writes.
    bool WriteFrame(std::string_view frame) {
        constexpr size_t kPiece = 256;
        if (!WriteAll(frame.substr(0, kAddressLineLength))) return false;
        for (size_t at = kAddressLineLength; at < kAddressLineLength + kFrameSize; at += kPiece)
            if (!WriteAll(frame.substr(at, kPiece))) return false;
        return WriteAll(frame.substr(kAddressLineLength + kFrameSize));
    }

    // Reads until `until` has come or `count` bytes (0: no count).
    bool ReadUntil(const std::string& until, size_t count, std::string* got) {
        got->clear();
        const double deadline = MonotonicSeconds() + kLimitSeconds;
        while ((until.empty() || got->find(until) == std::string::npos) &&
               (count == 0 || got->size() < count)) {
            pollfd p{fd_, POLLIN, 0};
            const int left = static_cast<int>((deadline - MonotonicSeconds()) * 1000.0);
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            char buffer[512];
            const size_t want = count == 0 ? sizeof buffer : std::min(sizeof buffer, count - got->size());
            const ssize_t n = read(fd_, buffer, want);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got->append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // Reads away whatever comes until the line has been quiet for `ms`;
    // false when the line fails or the module hangs up.
    bool WaitForQuiet(int ms) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = poll(&p, 1, ms);
            if (ready == 0) return true;
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            char buffer[512];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // a hung-up line reads 0 bytes (or EIO) for ever
        }
    }

private:
    int fd_;
};

// First-stage frame `index`: its address line, 2048 equal bytes, its checksum line.
std::string Frame(int index) {
    char line[16];
    FormatAddressLine(line, static_cast<std::uint32_t>(index * kFrameSize));
    std::string frame = line;
    const std::string data(kFrameSize, static_cast<char>(index * 37 + 1));
    FormatChecksumLine(line, FrameChecksum(reinterpret_cast<const std::uint8_t*>(data.data())));
    return frame + data + line;
}

}  // namespace

bool TimeBareFrames(const ModuleProcess& module, int frames, BareRun* run, std::string* error) {
    RawLine line(module.DevicePath());
    if (!line.ok()) {
        *error = "cannot open " + module.DevicePath() + ": " + std::strerror(errno);
        return false;
    }
    std::string got;
    if (!module.Reset() || !line.ReadUntil("ROM-DN\r", 0, &got) || !line.WriteAll(">rom-dn<\r")) {
        *error = "the module did not announce itself";
        return false;
    }
    // Let the answer cross the line before the first frame goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double cpuAtStart = CallingThreadCpuSeconds();
    const long sleepsAtStart = CallingThreadVoluntarySwitches();
    for (int i = 0; i < frames && i < kMaxLoaderFrames; ++i) {
        const std::string frame = Frame(i);
        const double start = MonotonicSeconds();
        if (!line.WriteFrame(frame) || !line.ReadUntil("", kReplyLength, &got)) {
            *error = "no reply to a bare frame";
            return false;
        }
        run->frameMs.push_back((MonotonicSeconds() - start) * 1000.0);
        if (got.compare(0, 9, frame.substr(0, 8) + "0") != 0) {
            *error = "the module refused a bare frame: " + got.substr(0, 12);
            return false;
        }
        if (!line.WaitForQuiet(kQuietMs)) {
            *error = "the line failed or the module hung up while the peer waited for quiet";
            return false;
        }
    }
    run->cpuSeconds = CallingThreadCpuSeconds() - cpuAtStart;
    run->sleeps = static_cast<double>(CallingThreadVoluntarySwitches() - sleepsAtStart);
    return true;
}

double LineMsOfBareFrame() {
    const sim::LinePacer line(sim::SimOptions{}.baud);
    const size_t bytes = kAddressLineLength + kFrameSize + kChecksumLineLength + kReplyLength;
    return std::chrono::duration<double, std::milli>(line.DurationOf(bytes)).count();
}

}  // namespace drovik::bench
