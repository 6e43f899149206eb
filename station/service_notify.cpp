// service_notify.cpp - see service_notify.h. One of the few POSIX files of
// the station core: the manager's socket is a unix datagram socket.
#include "station/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace drovik::station {

namespace {

// A whole decimal number and nothing else, as the manager writes them.
bool ParseNumber(const char* text, unsigned long long& value) {
    if (text == nullptr || *text == '\0') return false;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end;
}

// One line: a line break in a status would start an assignment of its own.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

}  // namespace

ServiceManagerSettings ServiceManagerSettings::FromEnvironment() {
    ServiceManagerSettings settings;
    if (const char* socket = std::getenv("NOTIFY_SOCKET")) settings.socket = socket;
    unsigned long long nUsec = 0;
    if (!ParseNumber(std::getenv("WATCHDOG_USEC"), nUsec) || nUsec == 0) return settings;
    // The manager sets WATCHDOG_PID when the watchdog is meant for one
    // process only; a child that inherited it must not ping for its parent.
    if (const char* pid = std::getenv("WATCHDOG_PID")) {
        unsigned long long nPid = 0;
        if (!ParseNumber(pid, nPid) || nPid != static_cast<unsigned long long>(getpid())) return settings;
    }
    settings.watchdog = std::chrono::microseconds(nUsec);
    return settings;
}

bool SendServiceNotification(const std::string& socketName, std::string_view message, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path needs room for its NUL; an abstract name may fill the field.
    if (socketName.size() < 2 || (socketName[0] != '/' && socketName[0] != '@') ||
        socketName.size() > sizeof(address.sun_path) - (socketName[0] == '/' ? 1 : 0)) {
        error = "the service manager's socket \"" + socketName +
                "\" (NOTIFY_SOCKET) is not a full path or an abstract name ('@...') that fits a unix socket";
        return false;
    }
    std::memcpy(address.sun_path, socketName.data(), socketName.size());
    // An abstract name starts with a NUL byte and is exactly as long as
    // given; a path ends with its NUL.
    socklen_t nLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size());
    if (socketName[0] == '@')
        address.sun_path[0] = '\0';
    else
        ++nLength;

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("cannot make a socket for the service manager: ") + std::strerror(errno);
        return false;
    }
    ssize_t nSent;
    do {
        nSent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                       nLength);
    } while (nSent < 0 && errno == EINTR);
    const int nError = errno;
    close(fd);
    if (nSent != static_cast<ssize_t>(message.size())) {
        error = "cannot notify the service manager at \"" + socketName + "\": " +
                (nSent < 0 ? std::strerror(nError) : "the message was cut short");
        return false;
    }
    return true;
}

ServiceNotifier::ServiceNotifier(ServiceManagerSettings settings, std::function<bool()> healthy)
    : m_settings(std::move(settings)), m_healthy(std::move(healthy)) {}

ServiceNotifier::~ServiceNotifier() {
    {
        std::lock_guard lock(m_mutex);
        m_bEnding = true;
    }
    m_wake.notify_all();
    if (m_watchdog.joinable()) m_watchdog.join();
}

std::chrono::microseconds ServiceNotifier::WatchdogInterval() const {
    if (!Managed()) return std::chrono::microseconds(0);
    return m_settings.watchdog / 2;
}

bool ServiceNotifier::Ready(std::string_view status) {
    const bool bSent = Send("READY=1\nSTATUS=" + OneLine(status));
    if (WatchdogInterval().count() > 0) {
        std::lock_guard lock(m_mutex);
        if (!m_watchdog.joinable() && !m_bEnding) m_watchdog = std::thread([this] { Watch(); });
    }
    return bSent;
}

bool ServiceNotifier::Status(std::string_view status) { return Send("STATUS=" + OneLine(status)); }

bool ServiceNotifier::Stopping(std::string_view status) { return Send("STOPPING=1\nSTATUS=" + OneLine(status)); }

std::string ServiceNotifier::LastError() const {
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

bool ServiceNotifier::Send(std::string message) {
    if (!Managed()) return true;
    std::string error;
    if (SendServiceNotification(m_settings.socket, message, error)) return true;
    std::lock_guard lock(m_mutex);
    m_lastError = std::move(error);
    return false;
}

void ServiceNotifier::Watch() {
    const auto interval = WatchdogInterval();
    std::unique_lock lock(m_mutex);
    for (;;) {
        lock.unlock();
        if (!m_healthy || m_healthy()) Send("WATCHDOG=1");
        lock.lock();
        if (m_wake.wait_for(lock, interval, [this] { return m_bEnding; })) return;
    }
}

}  // namespace drovik::station
