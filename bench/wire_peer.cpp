#include "wire_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "process_usage.h"
#include "sim/line_settings.h"
#include "sim_process.h"

namespace drovik::bench {
namespace {

constexpr int kLimitMs = 5000;
constexpr int kMaxLoaderFrames = 18;

class RawLine {
public:
    explicit RawLine(const std::string& device) : fd_(open(device.c_str(), O_RDWR | O_NOCTTY)) {
        termios t{};
        if (fd_ >= 0 && tcgetattr(fd_, &t) == 0) {
            sim::MakeToolLineSettings(t);  // the module checks them
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~RawLine() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    bool WriteAll(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Reads until `until` has come (after earlier input) or `count` bytes.
    bool ReadUntil(const std::string& until, size_t count, std::string* got) {
        got->clear();
        const double deadline = MonotonicSeconds() + kLimitMs / 1000.0;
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

private:
    int fd_;
};

std::string Frame(int index) {
    char line[16];
    std::snprintf(line, sizeof line, "%08X\r", static_cast<unsigned>(index * 2048));
    std::string frame = line;
    std::string data(2048, static_cast<char>(index * 37 + 1));
    unsigned sum = 0;
    for (char c : data) sum ^= static_cast<unsigned char>(c);
    std::snprintf(line, sizeof line, "%04X\r", sum);
    return frame + data + line;
}

}  // namespace

bool TimeBareFrames(SimProcess& module, int frames, std::vector<double>* frameMs, std::string* error) {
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
    for (int i = 0; i < frames && i < kMaxLoaderFrames; ++i) {
        const std::string frame = Frame(i);
        const double start = MonotonicSeconds();
        if (!line.WriteAll(frame) || !line.ReadUntil("", 13, &got)) {
            *error = "no reply to a bare frame";
            return false;
        }
        frameMs->push_back((MonotonicSeconds() - start) * 1000.0);
        if (got.compare(0, 9, frame.substr(0, 8) + "0") != 0) {
            *error = "the module refused a bare frame: " + got.substr(0, 12);
            return false;
        }
    }
    return true;
}

}  // namespace drovik::bench
