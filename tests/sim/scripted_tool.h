// The test's stand-in for the tool: raw POSIX on the simulated module's slave
// device, with the tool's line settings (raw, 57600 baud, 8 data bits, no
// parity, 2 stop bits) and its purge on open. Reads have explicit time limits,
// so a test never hangs on a silent module.
//
// One thread. Failures show as false / short results (and the errno kept in
// last_errno()).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace drovik::sim::test {

class ScriptedTool {
public:
    ScriptedTool() = default;
    ~ScriptedTool();
    ScriptedTool(const ScriptedTool&) = delete;
    ScriptedTool& operator=(const ScriptedTool&) = delete;

    bool Open(const std::string& path);
    void Close();
    void Purge();
    bool Write(const std::string& bytes);

    // Everything that arrives until `word` + CR has been recognised by the
    // tool's rules (bytes outside the word are skipped). `found` tells whether it was.
    std::string WaitForWord(const std::string& word, std::chrono::milliseconds timeout, bool* found);
    // Exactly `n` bytes, or fewer when the time runs out.
    std::string ReadExactly(size_t n, std::chrono::milliseconds timeout);
    // As the tool reads a reply: wait for the first byte (up to `timeout`),
    // then take bytes until the line has been quiet for `interval`.
    std::string ReadBurst(std::chrono::milliseconds timeout,
                          std::chrono::milliseconds interval = std::chrono::milliseconds(10));
    // Whatever arrives within `duration`.
    std::string ReadFor(std::chrono::milliseconds duration);

    // Address line, data, checksum line; then the 13-byte reply (or what came).
    std::string SendFrame(uint32_t address, const uint8_t* data,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    // The whole conversation up to the image: detect "ROM-DN", answer, send the
    // first stage (`loader`, whole frames), SUB_END, wait for the sync lines,
    // answer, start block. Returns an empty string or what went wrong.
    std::string RunUpToImage(const std::vector<uint8_t>& loader);
    // Image blocks of up to 32 frames, each closed by PROG, then EOT. `image` in whole frames.
    std::string SendImage(const std::vector<uint8_t>& image, size_t frames_per_block = 32);

    int fd() const { return fd_; }
    int last_errno() const { return last_errno_; }
    // True once a read has reported that the line is gone (EIO, hang-up).
    bool line_gone() const { return line_gone_; }

private:
    // Up to `max` bytes arriving within `timeout`; empty on time-out.
    std::string ReadSome(size_t max, std::chrono::milliseconds timeout);

    int fd_ = -1;
    int last_errno_ = 0;
    bool line_gone_ = false;
};

}  // namespace drovik::sim::test
