// The notifications a station sends to its service manager, received on a
// unix datagram socket the test listens on, as systemd's would: a path and an
// abstract name, each message's exact bytes, the watchdog's pace and its
// health check, the settings read from the environment, and a manager that
// has gone away.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "sim/simulated_module.h"
#include "station/service_notify.h"
#include "tests/support/child_process.h"
#include "tests/support/module_presets.h"
#include "tests/support/simulated_modules.h"
#include "tests/support/test_image.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_folder.h"

namespace {

using drovik::station::ServiceManagerSettings;
using drovik::station::ServiceNotifier;
using namespace std::chrono_literals;

// The manager's end: a datagram socket bound to a path or an abstract name.
class ManagerSocket {
public:
    explicit ManagerSocket(const std::string& name) : name_(name) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        socklen_t nLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        if (name[0] == '@')
            address.sun_path[0] = '\0';
        else
            ++nLength;
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), nLength) == 0;
    }
    ~ManagerSocket() {
        if (fd_ >= 0) close(fd_);
    }
    bool Bound() const { return bound_; }
    const std::string& Name() const { return name_; }

    // The next datagram, or nullopt when none came within the limit.
    std::optional<std::string> Receive(std::chrono::milliseconds limit) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<size_t>(n));
    }

private:
    std::string name_;
    int fd_ = -1;
    bool bound_ = false;
};

std::string AbstractName() { return "@drovik-notify-test-" + std::to_string(getpid()); }

class NotifySocketKinds : public testing::TestWithParam<bool> {};

TEST_P(NotifySocketKinds, EachMessageArrivesAsOneDatagramOfAssignments) {
    drovik::test::TempFolder folder;
    ManagerSocket manager(GetParam() ? AbstractName() : folder.Join("notify"));
    ASSERT_TRUE(manager.Bound()) << manager.Name();
    ServiceNotifier notifier(ServiceManagerSettings{manager.Name(), 0us});
    ASSERT_TRUE(notifier.Managed());

    EXPECT_TRUE(notifier.Ready("flashing at 2 positions"));
    EXPECT_EQ(manager.Receive(2s), "READY=1\nSTATUS=flashing at 2 positions");
    EXPECT_TRUE(notifier.Status("A1 done; 7 units, 1 failed"));
    EXPECT_EQ(manager.Receive(2s), "STATUS=A1 done; 7 units, 1 failed");
    EXPECT_TRUE(notifier.Stopping("stopping: 1 transfer to end"));
    EXPECT_EQ(manager.Receive(2s), "STOPPING=1\nSTATUS=stopping: 1 transfer to end");
    // No watchdog was asked for: nothing else comes.
    EXPECT_EQ(manager.Receive(100ms), std::nullopt);
    EXPECT_EQ(notifier.LastError(), "");
}

INSTANTIATE_TEST_SUITE_P(PathAndAbstract, NotifySocketKinds, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& kind) {
                             return kind.param ? "Abstract" : "Path";
                         });

TEST(ServiceNotify, AStatusFromOutsideInputStaysOneAssignment) {
    ManagerSocket manager(AbstractName());
    ASSERT_TRUE(manager.Bound());
    ServiceNotifier notifier(ServiceManagerSettings{manager.Name(), 0us});
    // A station name or label with line breaks must not add a READY=1 or a
    // MAINPID= of its own.
    EXPECT_TRUE(notifier.Status("line 3\nREADY=1\r\nMAINPID=1"));
    EXPECT_EQ(manager.Receive(2s), "STATUS=line 3 READY=1  MAINPID=1");
}

TEST(ServiceNotify, TheWatchdogPingsAtHalfTheLimitWhileTheRunIsHealthy) {
    ManagerSocket manager(AbstractName());
    ASSERT_TRUE(manager.Bound());
    std::atomic<bool> bHealthy{false};
    {
        ServiceNotifier notifier(ServiceManagerSettings{manager.Name(), 200ms}, [&] { return bHealthy.load(); });
        EXPECT_EQ(notifier.WatchdogInterval(), 100ms);
        ASSERT_TRUE(notifier.Ready("ready"));
        EXPECT_EQ(manager.Receive(2s), "READY=1\nSTATUS=ready");
        // A run that no longer turns gets no ping: the manager's limit then
        // ends the station (three intervals here, well past the limit).
        EXPECT_EQ(manager.Receive(300ms), std::nullopt);
        bHealthy = true;
        for (int n = 0; n < 3; ++n) EXPECT_EQ(manager.Receive(2s), "WATCHDOG=1") << "ping " << n;
        // Pings go on while the station stops, until the notifier goes.
        EXPECT_TRUE(notifier.Stopping("stopping"));
        std::optional<std::string> message;
        do message = manager.Receive(2s);
        while (message == "WATCHDOG=1");
        EXPECT_EQ(message, "STOPPING=1\nSTATUS=stopping");
        EXPECT_EQ(manager.Receive(2s), "WATCHDOG=1");
    }
    // Destroyed: the thread has ended and sends nothing more.
    while (manager.Receive(0ms)) {
    }
    EXPECT_EQ(manager.Receive(300ms), std::nullopt);
}

TEST(ServiceNotify, WithoutAManagerEveryCallSucceedsAndSendsNothing) {
    ServiceNotifier notifier(ServiceManagerSettings{"", 200ms});
    EXPECT_FALSE(notifier.Managed());
    EXPECT_EQ(notifier.WatchdogInterval(), 0us);
    EXPECT_TRUE(notifier.Ready("ready"));
    EXPECT_TRUE(notifier.Status("status"));
    EXPECT_TRUE(notifier.Stopping("stopping"));
    EXPECT_EQ(notifier.LastError(), "");
}

TEST(ServiceNotify, AManagerThatHasGoneIsAFailedCallWithAMessageAndTheStationRunsOn) {
    drovik::test::TempFolder folder;
    const std::string socket = folder.Join("gone");
    { ManagerSocket manager(socket); }  // bound, then closed: the path is left without a listener
    ServiceNotifier notifier(ServiceManagerSettings{socket, 0us});
    EXPECT_FALSE(notifier.Ready("ready"));
    EXPECT_NE(notifier.LastError().find(socket), std::string::npos) << notifier.LastError();

    ServiceNotifier badName(ServiceManagerSettings{"relative/notify", 0us});
    EXPECT_FALSE(badName.Status("status"));
    EXPECT_NE(badName.LastError().find("NOTIFY_SOCKET"), std::string::npos) << badName.LastError();
}

TEST(ServiceNotify, SettingsComeFromTheEnvironmentAndAWatchdogForAnotherProcessIsNone) {
    struct Case {
        const char* usec;
        std::optional<std::string> pid;
        std::chrono::microseconds expected;
    };
    const std::string self = std::to_string(getpid());
    const Case cases[] = {
        {"30000000", std::nullopt, 30s},
        {"30000000", self, 30s},
        {"30000000", std::to_string(getpid() + 1), 0us},  // meant for the process that started us
        {"30000000", std::string("12x"), 0us},
        {"30s", std::nullopt, 0us},
        {"", std::nullopt, 0us},
        {"0", std::nullopt, 0us},
    };
    const drovik::test::ScopedEnv socket("NOTIFY_SOCKET", "@drovik-manager");
    for (const Case& c : cases) {
        const drovik::test::ScopedEnv usec("WATCHDOG_USEC", c.usec);
        const drovik::test::ScopedEnv pid("WATCHDOG_PID", c.pid ? c.pid->c_str() : nullptr);
        const ServiceManagerSettings settings = ServiceManagerSettings::FromEnvironment();
        EXPECT_EQ(settings.socket, "@drovik-manager");
        EXPECT_EQ(settings.watchdog, c.expected) << c.usec << " pid " << c.pid.value_or("unset");
    }
    const drovik::test::ScopedEnv noSocket("NOTIFY_SOCKET", nullptr);
    EXPECT_EQ(ServiceManagerSettings::FromEnvironment().socket, "");
}

// A real station, drovik-cli flash --loop, under a manager that listens:
// READY=1 once its position is open, a STATUS line when a unit ends, the
// watchdog's pings at half its limit, and STOPPING=1 on the stop.
TEST(ServiceNotify, AStationRunTellsTheManagerReadyStatusWatchdogAndStopping) {
    drovik::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    ManagerSocket manager(folder.Join("notify"));
    ASSERT_TRUE(manager.Bound());
    std::string error;
    drovik::test::SimulatedModules modules;
    drovik::sim::SimulatedModule& module = drovik::test::AddModule(modules, drovik::test::StationModule(), &error);
    ASSERT_EQ(error, "");
    const std::string image = folder.Write("camera.pmx", drovik::test::PadToFrames(drovik::test::PatternBytes(3000, 7)));

    drovik::test::ChildProcess station;
    {
        const drovik::test::ScopedEnv socket("NOTIFY_SOCKET", manager.Name().c_str());
        const drovik::test::ScopedEnv usec("WATCHDOG_USEC", "600000");
        const drovik::test::ScopedEnv pid("WATCHDOG_PID", nullptr);
        ASSERT_TRUE(station.Start({DROVIK_CLI_PROGRAM, "flash", image, "--loop", "-q", "--no-records",
                                   "--station-name", "svc1", "-p", "A1=" + module.DevicePath()},
                                  folder.Join("stderr"), true, &error))
            << error;
    }
    // Every message until one holds `wanted`; the pings counted on the way.
    int nPings = 0;
    const auto until = [&](const std::string& wanted) -> std::string {
        for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end;) {
            const std::optional<std::string> message = manager.Receive(1s);
            if (!message) continue;
            if (*message == "WATCHDOG=1") ++nPings;
            if (message->find(wanted) != std::string::npos) return *message;
        }
        return "";
    };
    EXPECT_EQ(until("READY=1"), "READY=1\nSTATUS=svc1: flashing on 1 position");
    EXPECT_EQ(until("WATCHDOG=1"), "WATCHDOG=1");
    // The pings go on through the unit (every 300 ms).
    nPings = 0;
    module.Reset();
    EXPECT_EQ(until("STATUS="), "STATUS=svc1: 1 unit, 1 done, 0 failed; last A1 done");
    EXPECT_GE(nPings, 1);
    ASSERT_TRUE(station.Signal(SIGTERM));
    EXPECT_EQ(until("STOPPING=1").rfind("STOPPING=1\nSTATUS=svc1: stopping", 0), 0u);
    EXPECT_NE(station.WaitForExit(10s), -1);
    drovik::test::StopModules(modules);
}

}  // namespace
