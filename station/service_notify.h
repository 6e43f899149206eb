// service_notify.h - what a station run as a systemd service tells the
// service manager: that it is ready, how it stands (one status line), that
// it is stopping, and that it is still alive (the watchdog).
//
// Principles of operation:
// - The manager passes a unix datagram socket in $NOTIFY_SOCKET: a path, or
//   a name in the abstract namespace when it starts with '@'. Each message is
//   one datagram of newline-separated assignments ("READY=1",
//   "STATUS=..."), sent on a socket of its own, so any thread may send.
// - Without $NOTIFY_SOCKET (a station started by hand or by a test) every
//   call does nothing and succeeds: a station never depends on a manager.
// - The watchdog: when $WATCHDOG_USEC is set (and $WATCHDOG_PID, if set,
//   names this process), Ready starts a thread that sends WATCHDOG=1 every
//   half of that time until the notifier is destroyed, also while the
//   station stops. A front end may give a health check: while it answers
//   false the thread sends nothing, so the manager restarts a station whose
//   run no longer turns, not only one whose process died.
// - A status text is outside input (a station name, a label): it is sent on
//   one line, its line breaks turned into spaces, so it can never add an
//   assignment of its own (a READY=1 or MAINPID=).
//
// The protocol is a few lines of socket code, written here rather than
// linking libsystemd: the station core stays free of a library whose other
// calls it would never use, and the same code runs where there is no systemd.
//
// Thread rules: Ready, Status, Stopping and LastError from any thread;
// construct and destroy on one. The health check runs on the watchdog's
// thread and must not block.
// Failures: a message that cannot be sent makes its call return false and
// leaves a one-line message in LastError; the station runs on (a manager
// that has gone away is no reason to stop flashing).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace drovik::station {

// Where and how often to notify, as the manager passes it in the
// environment.
struct ServiceManagerSettings {
    std::string socket;                        // $NOTIFY_SOCKET; empty: no manager
    std::chrono::microseconds watchdog{0};     // $WATCHDOG_USEC; zero: no watchdog

    // From $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID (a watchdog meant
    // for another process, or a value that is not a number, is none).
    static ServiceManagerSettings FromEnvironment();
};

// Sends one message to the manager's socket. False, with error set, when
// the socket name is too long or the datagram cannot be sent.
bool SendServiceNotification(const std::string& socket, std::string_view message, std::string& error);

class ServiceNotifier {
public:
    explicit ServiceNotifier(ServiceManagerSettings settings, std::function<bool()> healthy = {});
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // True when a manager listens (there is a socket to send to).
    bool Managed() const { return !m_settings.socket.empty(); }
    // How often the watchdog pings: half of the manager's limit; zero when
    // there is no watchdog.
    std::chrono::microseconds WatchdogInterval() const;

    // READY=1 with the status line, and the watchdog starts (once).
    bool Ready(std::string_view status);
    // STATUS=<one line>.
    bool Status(std::string_view status);
    // STOPPING=1 with the status line; the watchdog goes on until the
    // notifier is destroyed, as the records drain.
    bool Stopping(std::string_view status);

    std::string LastError() const;

private:
    bool Send(std::string message);
    void Watch();

    const ServiceManagerSettings m_settings;
    const std::function<bool()> m_healthy;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bEnding = false;
    std::string m_lastError;
    std::thread m_watchdog;
};

}  // namespace drovik::station
