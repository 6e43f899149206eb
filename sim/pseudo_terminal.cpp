/*
 * Open builds the master and slave pair and readies the slave's line settings, and MakeLink can
 * then give the device a second name. Both descriptors stay open until Close, which also serves as
 * the clean-up for each failed step of Open. The queries and the discard work through the slave,
 * because its input queue is what the tool reads from.
 */
#include "sim/pseudo_terminal.h"

#include "sim/line_settings.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace drovik::sim {
namespace {

// Reads errno, so it must run before Close or any other call that could change it.
std::string Describe(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

PseudoTerminal::~PseudoTerminal() { Close(); }

bool PseudoTerminal::Open(std::string* error) {
    Close();
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_fd_ < 0) {
        *error = Describe("posix_openpt");
        return false;
    }
    char name[128];
    if (grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0 ||
        ptsname_r(master_fd_, name, sizeof name) != 0) {
        *error = Describe("preparing the pseudo-terminal");
        Close();
        return false;
    }
    slave_path_ = name;
    slave_fd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd_ < 0) {
        *error = Describe(name);
        Close();
        return false;
    }
    // Wrong in every field the module checks: a tool that sets nothing keeps
    // them and is caught. Echo stays off: it would hand the module its own
    // announcements back before the tool has opened the line.
    termios tio{};
    if (tcgetattr(slave_fd_, &tio) != 0) {
        *error = Describe("tcgetattr");
        Close();
        return false;
    }
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    SpoilLineSettings(tio);
    if (tcsetattr(slave_fd_, TCSANOW, &tio) != 0) {
        *error = Describe("tcsetattr");
        Close();
        return false;
    }
    // The existing flags are read first so that adding O_NONBLOCK keeps them.
    const int flags = fcntl(master_fd_, F_GETFL);
    if (flags < 0 || fcntl(master_fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = Describe("fcntl");
        Close();
        return false;
    }
    return true;
}

bool PseudoTerminal::MakeLink(const std::string& path, std::string* error) {
    struct stat st {};
    // lstat looks at the link itself, so a link left dangling by an earlier run is found and
    // replaced.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = path + ": exists and is not a symbolic link";
            return false;
        }
        // A failed unlink needs no check: symlink then fails because the path exists, and reports
        // it.
        unlink(path.c_str());
    }
    if (symlink(slave_path_.c_str(), path.c_str()) != 0) {
        *error = Describe(path.c_str());
        return false;
    }
    // Set only once the link exists, so Close removes no path that this object did not create.
    link_path_ = path;
    return true;
}

void PseudoTerminal::Close() {
    if (!link_path_.empty()) {
        unlink(link_path_.c_str());
        link_path_.clear();
    }
    if (slave_fd_ >= 0) close(slave_fd_);
    if (master_fd_ >= 0) close(master_fd_);
    // With both at -1 a second Close does nothing, as when the destructor follows an explicit
    // call.
    slave_fd_ = -1;
    master_fd_ = -1;
}

size_t PseudoTerminal::PendingForTool() const {
    int n = 0;
    // A closed terminal and a failed query both count as nothing pending.
    if (slave_fd_ < 0 || ioctl(slave_fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

bool PseudoTerminal::LineSettings(termios* t) const { return slave_fd_ >= 0 && tcgetattr(slave_fd_, t) == 0; }

void PseudoTerminal::DiscardPendingForTool() {
    if (slave_fd_ >= 0) tcflush(slave_fd_, TCIFLUSH);
}

}  // namespace drovik::sim
