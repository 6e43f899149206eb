// open_files_limit.cpp - see open_files_limit.h.
#include "station/open_files_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace drovik::station {

namespace {

// The port, its stop and quit events, its thread's wake and end descriptors,
// and the event of its wait for a unit id where ids are taken.
constexpr std::size_t kPerPort = 6;
// The process's own: standard streams, the records file with its journal and
// shared memory, the line's connection, the signal thread, and room to spare.
constexpr std::size_t kProcess = 64;

// The kernel's table of a process's descriptors grows by doubling, and in a
// process of several threads each growth waits for every processor to pass
// a quiescent point: under load some milliseconds each, seven times over on
// the way to a thousand ports, while the ports' threads are being made. One
// descriptor at the top of what the run needs, taken and given back at once,
// grows the table once to its full size, and it never shrinks.
void GrowDescriptorTable(std::size_t nNeeded) {
    const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(nNeeded - 1));
    if (fd >= 0) close(fd);  // else the table grows as the ports open, as it would
}

}  // namespace

std::size_t OpenFilesNeeded(std::size_t nPorts, bool bLogs) { return kProcess + nPorts * (kPerPort + (bLogs ? 1 : 0)); }

bool MakeRoomForPorts(std::size_t nPorts, bool bLogs, std::string& error) {
    const std::size_t nNeeded = OpenFilesNeeded(nPorts, bLogs);
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;  // nothing known: the ports tell
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= nNeeded) {
        GrowDescriptorTable(nNeeded);
        return true;
    }
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < nNeeded) {
        const std::size_t nFit =
            limit.rlim_max > kProcess ? (limit.rlim_max - kProcess) / (kPerPort + (bLogs ? 1 : 0)) : 0;
        error = std::to_string(nPorts) + " ports need " + std::to_string(nNeeded) +
                " open files, and this session may open at most " + std::to_string(limit.rlim_max) + ": " +
                std::to_string(nFit) + " ports fit. Flash fewer ports at once, or raise the hard limit of open "
                "files (\"nofile\" in /etc/security/limits.conf, LimitNOFILE= for a systemd service) and log in "
                "again.";
        return false;
    }
    rlimit raised = limit;
    raised.rlim_cur = nNeeded;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        error = "the limit of open files could not be raised to " + std::to_string(nNeeded) + " for " +
                std::to_string(nPorts) + " ports (" + std::strerror(errno) + "). Flash fewer ports at once.";
        return false;
    }
    GrowDescriptorTable(nNeeded);
    return true;
}

}  // namespace drovik::station
