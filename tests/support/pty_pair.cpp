// pty_pair.cpp - see pty_pair.h.
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace drovik::test {

PtyPair::PtyPair() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        // Both ends go back to -1, so Ok() is false and the destructor closes nothing.
        master_ = slave_ = -1;
        return;
    }
    // A program the test starts must not inherit either end, or its copy of the master would keep
    // the line up after CloseMaster.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // With a full line, write now fails with EAGAIN, which WriteMaster handles by polling.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    slave_path_ = name;
    termios t;
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    // With both at 0, a read on the slave returns at once, with 0 bytes when nothing waits.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &t);
}

PtyPair::~PtyPair() {
    CloseMaster();
    if (slave_ >= 0) close(slave_);
}

// A write may take only part of the bytes; the rest is tried again, waiting up to 100 ms at a time
// for room.
bool PtyPair::WriteMaster(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{master_, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        return false;
    }
    return true;
}

// quiet starts afresh after each chunk, while limit covers the whole call. With the defaults,
// chunks 40 ms apart keep it reading for up to 2000 ms, and a gap of 50 ms ends it.
std::string PtyPair::ReadMaster(std::size_t max, std::chrono::milliseconds quiet,
                                std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    std::string received;
    const auto end = Clock::now() + limit;
    while (received.size() < max) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min(left, quiet).count())) <= 0) break;
        char buffer[4096];
        // Bytes beyond max stay in the line for the next call.
        const ssize_t n = read(master_, buffer, std::min(sizeof buffer, max - received.size()));
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) close(master_);
    // Makes a second call harmless, such as the destructor's after a test hung up.
    master_ = -1;
}

termios PtyPair::SlaveTermios() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_old_ = true;
        // Copied, because setenv may invalidate the pointer from getenv.
        old_ = old;
    }
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_old_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace drovik::test
