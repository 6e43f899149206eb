/*
 * Plays the downloading end of a serial conversation on a non-blocking descriptor, with poll
 * supplying the time limits. Reads go through ReadSome and sends through Write; SendFrame joins a
 * write to a 13-byte read, and RunUpToImage and SendImage build a download out of these. Open
 * comes first, and RunUpToImage before SendImage. A read or write that finds the line broken sets
 * line_gone_; from then on ReadSome returns empty at once and the read loops end, until the next
 * Open clears it.
 */
#include "tests/sim/scripted_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sim/line_settings.h"
#include "tests/sim/download_script.h"

namespace drovik::sim::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Clamped at 0 because poll takes a negative time as no limit, so a deadline that has just passed
// would turn into an endless wait.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

ScriptedTool::~ScriptedTool() { Close(); }

bool ScriptedTool::Open(const std::string& path) {
    Close();
    line_gone_ = false;
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        last_errno_ = errno;
        return false;
    }
    termios tio{};
    if (tcgetattr(fd_, &tio) != 0) {
        // Kept before Close, because close can overwrite errno.
        last_errno_ = errno;
        Close();
        return false;
    }
    sim::MakeToolLineSettings(tio);
    tcsetattr(fd_, TCSANOW, &tio);
    Purge();
    return true;
}

void ScriptedTool::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void ScriptedTool::Purge() {
    if (fd_ >= 0) tcflush(fd_, TCIOFLUSH);
}

bool ScriptedTool::Write(const std::string& bytes) {
    size_t at = 0;
    // One limit for the whole string, however many partial writes it takes.
    const Clock::time_point deadline = Clock::now() + milliseconds(10000);
    while (at < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + at, bytes.size() - at);
        if (n > 0) {
            at += static_cast<size_t>(n);
            continue;
        }
        // The terminal's queue is full or a signal came: wait for room and go on from `at`, so
        // that no byte is sent twice.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, MsLeft(deadline)) == 0) return false;
            if (p.revents & (POLLERR | POLLHUP)) {
                line_gone_ = true;
                return false;
            }
            continue;
        }
        last_errno_ = errno;
        line_gone_ = true;
        return false;
    }
    return true;
}

std::string ScriptedTool::ReadSome(size_t max, milliseconds timeout) {
    if (fd_ < 0 || line_gone_) return "";
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return "";
    std::string buffer(max, '\0');
    const ssize_t n = read(fd_, buffer.data(), max);
    if (n > 0) {
        buffer.resize(static_cast<size_t>(n));
        return buffer;
    }
    // Zero is end of file and leaves 0 in last_errno_, which tells it from a read error. EAGAIN
    // and EINTR count as nothing arrived and leave the line usable.
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        last_errno_ = n == 0 ? 0 : errno;
        line_gone_ = true;
    }
    return "";
}

std::string ScriptedTool::WaitForWord(const std::string& word, milliseconds timeout, bool* found) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string seen;
    *found = false;
    while (!*found && Clock::now() < deadline && !line_gone_) {
        // One byte at a time, like the tool: what follows the line stays queued.
        const std::string byte = ReadSome(1, milliseconds(MsLeft(deadline)));
        seen += byte;
        // The word is complete when its CR arrives, so the recogniser runs at a CR and gets
        // everything seen since the call began.
        if (!byte.empty() && byte[0] == '\r') *found = ToolWouldRecognise(seen, word);
    }
    return seen;
}

std::string ScriptedTool::ReadExactly(size_t n, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string out;
    while (out.size() < n && Clock::now() < deadline && !line_gone_)
        out += ReadSome(n - out.size(), milliseconds(MsLeft(deadline)));
    return out;
}

std::string ScriptedTool::ReadBurst(milliseconds timeout, milliseconds interval) {
    std::string out = ReadSome(256, timeout);
    if (out.empty()) return out;
    for (;;) {
        // The quiet time starts anew after each piece, so a reply in several pieces comes back as
        // one string.
        const std::string more = ReadSome(256, interval);
        if (more.empty()) return out;
        out += more;
    }
}

std::string ScriptedTool::ReadFor(milliseconds duration) {
    const Clock::time_point deadline = Clock::now() + duration;
    std::string out;
    while (Clock::now() < deadline && !line_gone_) out += ReadSome(256, milliseconds(MsLeft(deadline)));
    return out;
}

std::string ScriptedTool::SendFrame(uint32_t address, const uint8_t* data, milliseconds timeout) {
    if (!Write(FrameWire(address, data))) return "";
    return ReadExactly(13, timeout);
}

std::string ScriptedTool::RunUpToImage(const std::vector<uint8_t>& loader) {
    bool found = false;
    WaitForWord("ROM-DN", milliseconds(3000), &found);
    if (!found) return "no \"ROM-DN\"";
    if (!Write(">rom-dn<\r")) return "answer not written";
    for (size_t i = 0; i * kFrame < loader.size(); ++i) {
        const uint32_t address = static_cast<uint32_t>(i * kFrame);
        const std::string reply = SendFrame(address, &loader[i * kFrame]);
        // Compared with the reply to an accepted frame, so a refusal ends the run here; nothing is
        // sent again.
        if (reply != ReplyFor(address, &loader[i * kFrame]))
            return "first-stage frame " + std::to_string(i) + ": reply \"" + reply + "\"";
    }
    if (!Write("01000000\r")) return "SUB_END not written";
    WaitForWord("synch", milliseconds(3000), &found);
    if (!found) return "no \"synch\"";
    WaitForWord("VORKA01", milliseconds(3000), &found);
    if (!found) return "no \"VORKA01\"";
    if (!Write(">kelsio1\r") || !Write("0004\r")) return "answer or start block not written";
    return "";
}

std::string ScriptedTool::SendImage(const std::vector<uint8_t>& image, size_t frames_per_block) {
    // The division drops a part frame at the end, hence the padded images of the callers.
    const size_t frames = image.size() / kFrame;
    for (size_t first = 0; first < frames; first += frames_per_block) {
        for (size_t f = first; f < frames && f < first + frames_per_block; ++f) {
            // Addresses start again at 0 in each block: with 32 frames to a block, frame 33 goes
            // out as 0x800.
            const uint32_t address = static_cast<uint32_t>((f - first) * kFrame);
            const std::string reply = SendFrame(address, &image[f * kFrame]);
            if (reply != ReplyFor(address, &image[f * kFrame]))
                return "image frame " + std::to_string(f) + ": reply \"" + reply + "\"";
        }
        if (!Write("02000000\r")) return "PROG not written";
    }
    return Write("FFFFFFFF\r") ? "" : "EOT not written";
}

}  // namespace drovik::sim::test
