// pty_pair.h - a pseudo-terminal pair for tests that need a serial line.
//
// The slave end is the "device" the code under test opens by path
// (SlavePath(), e.g. through DROVIK_COM1); the master end plays the far side
// of the line (the camera module). Like the simulator, the pair keeps a
// descriptor of the slave open for its whole life, so the line is not hung up
// when the code under test closes its own descriptor; the slave starts in raw
// mode (no echo, no CR/LF translation). CloseMaster() hangs the line up.
//
// Thread rules: one object per test; the master may be written from one
// thread and read from another. Construction failure shows as !Ok().
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace drovik::test {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& SlavePath() const { return slave_path_; }
    int MasterFd() const { return master_; }
    int SlaveFd() const { return slave_; }

    // Writes all bytes to the master (the far side sends them); false on error.
    bool WriteMaster(std::string_view bytes);
    // Reads from the master what the code under test sent: returns once max
    // bytes have come or nothing more came for quiet (or at the latest after
    // limit).
    std::string ReadMaster(std::size_t max, std::chrono::milliseconds quiet = std::chrono::milliseconds(50),
                           std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
    // Hangs the line up, as an unplugged adapter would.
    void CloseMaster();

    // The line settings as the slave's terminal holds them now.
    termios SlaveTermios() const;

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

// Sets an environment variable for the life of a scope and restores the old
// value (or its absence) afterwards. nullptr value: unset it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_old_ = false;
    std::string old_;
};

}  // namespace drovik::test
