// A port's set-up at open (modem lines first, raw at once, stale input
// discarded, every step traced) and the drain after each write, whose
// deadline holds whatever the driver answers: on pseudo-terminals, with the
// driver's answers played through the layer's stand-in where a pseudo-terminal
// has none (modem lines, output queue, transmitter status).
#include <gtest/gtest.h>

#include "tests/support/pty_pair.h"
#include "tests/support/wait.h"

#include "platform/win32/error_map.h"
#include "platform/win32/win32_testing.h"

#include "serial/SerialPort.h"
#include "tests/support/com_port.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace drovik::win32 {
namespace {

using test::MsSince;
using Clock = std::chrono::steady_clock;

// A driver with modem lines, an output queue and a transmitter status, whose
// queue and transmitter say what the test makes them say.
class PlayedDriver : public SerialDriverStandIn {
public:
    // queued(ms since the first TIOCOUTQ): what TIOCOUTQ answers.
    std::function<int(double)> queued = [](double) { return 0; };
    std::atomic<bool> transmitterEmpty{true};

    bool Answer(unsigned long request, void* argument, int* result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({request, request == TIOCMBIC ? *static_cast<int*>(argument) : 0});
        *result = 0;
        switch (request) {
            case TIOCMBIC:
            case TIOCMBIS:
                return true;
            case TIOCMGET:
                *static_cast<int*>(argument) = 0;
                return true;
            case TIOCOUTQ:
                if (!first_queue_look_) first_queue_look_ = Clock::now();
                *static_cast<int*>(argument) = queued(MsSince(*first_queue_look_));
                return true;
            case TIOCSERGETLSR:
                *static_cast<unsigned int*>(argument) = transmitterEmpty ? TIOCSER_TEMT : 0;
                return true;
            default:
                return false;  // the pseudo-terminal answers (or refuses) the rest itself
        }
    }
    struct Request {
        unsigned long request;
        int bits;
    };
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    int Count(unsigned long request) {
        int n = 0;
        for (const Request& r : Requests()) n += r.request == request;
        return n;
    }
    void RestartQueueClock() {
        std::lock_guard<std::mutex> lock(mutex_);
        first_queue_look_.reset();
    }

private:
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::optional<Clock::time_point> first_queue_look_;
};

HANDLE OpenCom1() { return test::OpenComPort(1); }

// The first open after boot meets the driver's defaults: a cooked terminal
// that echoes. Right after the open the line is raw (no echo, no line editing,
// no XON/XOFF, no parity checking), and what came in before is gone.
TEST(PortSetUp, TheOpenMakesTheLineRawAndDiscardsWhatCameBefore) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    test::ScopedEnv com1("DROVIK_COM1", pty.SlavePath().c_str());
    termios cooked = pty.SlaveTermios();
    cooked.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    cooked.c_iflag |= ICRNL | IXON | IXOFF | INPCK;
    cooked.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(pty.SlaveFd(), TCSANOW, &cooked), 0);
    ASSERT_TRUE(pty.WriteMaster("stale"));  // held by the line editing, unread
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(pty.ReadMaster(64, std::chrono::milliseconds(30)), "stale") << "the defaults echo";

    const HANDLE port = OpenCom1();
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << DescribeWin32Error(GetLastError());
    const termios raw = pty.SlaveTermios();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON | IXOFF | INPCK), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(raw.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    DWORD errors = 0;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u) << "what came before the open is discarded";

    // The module announcing itself now gets nothing back.
    ASSERT_TRUE(pty.WriteMaster("ROM-DN\r\nROM-DN\r\n"));
    EXPECT_EQ(pty.ReadMaster(64, std::chrono::milliseconds(100)), "");
    char buffer[32];
    DWORD got = 0;
    COMMTIMEOUTS timeouts{};
    timeouts.ReadTotalTimeoutConstant = 200;
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    ASSERT_TRUE(ReadFile(port, buffer, 16, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "ROM-DN\r\nROM-DN\r\n") << "raw: no CR/LF translation";
    EXPECT_TRUE(CloseHandle(port));
}

// DTR and RTS drop before anything else touches the line, and the set-up is
// traced step by step on a real device (here a played one).
TEST(PortSetUp, DtrAndRtsDropFirstAndEveryStepIsTraced) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    test::ScopedEnv com1("DROVIK_COM1", pty.SlavePath().c_str());
    PlayedDriver driver;
    ScopedSerialDriverStandIn standIn(driver);
    DebugOutputCapture trace;
    CSerialPort serial;
    ASSERT_TRUE(test::OpenComPortAsDrovik(serial, 1)) << DescribeWin32Error(GetLastError());
    const std::vector<PlayedDriver::Request> requests = driver.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().request, static_cast<unsigned long>(TIOCMBIC)) << "the first ioctl of the open";
    EXPECT_EQ(requests.front().bits, TIOCM_DTR | TIOCM_RTS);
    serial.Release();

    const std::string text = trace.Text();
    const std::string port = "serial port " + pty.SlavePath() + ": ";
    const std::vector<std::string> steps = {
        port + "DTR and RTS dropped ",
        port + "line raw at ",
        port + "the driver has no low-latency setting",
        port + "line 57600 8N2, no flow control, DTR off, RTS off\n",
    };
    std::size_t at = 0;
    for (const std::string& step : steps) {
        const std::size_t found = text.find(step, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: " << step << "\nin:\n" << text;
        if (found != std::string::npos) at = found;
    }
}

// Each drain has a deadline whatever the driver says; a queue that moves
// slowly keeps its wait alive, one that stops is a port fault in its own
// words; a transmitter that never reports empty is waited for once.
TEST(PortDrain, EndsWithinItsTimeWhateverTheDriverAnswers) {
    struct Case {
        const char* what;
        std::function<int(double)> queued;
        bool transmitterEmpty;
        bool succeeds;
        double atLeastMs;  // the write's wait, at least and at most
        double atMostMs;
        const char* traced;
    };
    const std::vector<Case> cases = {
        {"an adapter that takes nothing", [](double) { return 512; }, true, false, 450, 2500,
         "the adapter did not send its data: 512 bytes still queued"},
        {"a queue slower than the line, but moving", [](double ms) { return std::max(0, 1000 - int(ms)); }, true,
         true, 900, 3000, "the first write drained"},
        {"a transmitter that never reports empty", [](double) { return 0; }, false, true, 50, 1500,
         "the transmitter did not report empty within"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::PtyPair pty;
        ASSERT_TRUE(pty.Ok());
        test::ScopedEnv com1("DROVIK_COM1", pty.SlavePath().c_str());
        PlayedDriver driver;
        driver.queued = c.queued;
        driver.transmitterEmpty = !!c.transmitterEmpty;
        ScopedSerialDriverStandIn standIn(driver);
        DebugOutputCapture trace;
        CSerialPort serial;
        ASSERT_TRUE(test::OpenComPortAsDrovik(serial, 1)) << DescribeWin32Error(GetLastError());
        const char frame[64] = {};
        DWORD written = 0;
        const auto start = Clock::now();
        const BOOL ok = WriteFile(serial.m_hComm, frame, sizeof frame, &written, nullptr);
        const DWORD error = GetLastError();
        const double ms = MsSince(start);
        EXPECT_EQ(ok != FALSE, c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(error, kPortNotDrainedError);
            EXPECT_NE(std::string(DescribeWin32Error(error)).find("the adapter did not send its data"),
                      std::string::npos);
            // FlushFileBuffers (the end of every run) has the same deadline.
            driver.RestartQueueClock();
            const auto flushStart = Clock::now();
            EXPECT_FALSE(FlushFileBuffers(serial.m_hComm));
            EXPECT_EQ(GetLastError(), kPortNotDrainedError);
            EXPECT_LT(MsSince(flushStart), c.atMostMs);
        }
        EXPECT_GE(ms, c.atLeastMs);
        EXPECT_LT(ms, c.atMostMs);
        EXPECT_NE(trace.Text().find(c.traced), std::string::npos) << trace.Text();
        if (!c.transmitterEmpty) {
            // Asked once per open: the next write does not wait for it again.
            const int asked = driver.Count(TIOCSERGETLSR);
            const auto again = Clock::now();
            EXPECT_TRUE(WriteFile(serial.m_hComm, frame, sizeof frame, &written, nullptr));
            EXPECT_LT(MsSince(again), 50.0);
            EXPECT_EQ(driver.Count(TIOCSERGETLSR), asked);
        }
        driver.queued = [](double) { return 0; };  // lets the release drain
        serial.Release();
    }
}

// A stop ends a drain at once: TerminateThread, as the station's end by force
// does, wakes the write's wait on a queue that never moves.
TEST(PortDrain, TerminateThreadEndsItAtOnce) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    test::ScopedEnv com1("DROVIK_COM1", pty.SlavePath().c_str());
    PlayedDriver driver;
    driver.queued = [](double) { return 4096; };  // 0.8 s of line time and the margin: 1.3 s
    ScopedSerialDriverStandIn standIn(driver);
    CSerialPort serial;
    ASSERT_TRUE(test::OpenComPortAsDrovik(serial, 1)) << DescribeWin32Error(GetLastError());
    struct Writer {
        HANDLE port;
        std::atomic<bool> writing{false};
    } writer{serial.m_hComm};
    auto body = [](LPVOID p) -> DWORD {
        auto* w = static_cast<Writer*>(p);
        const char frame[64] = {};
        DWORD written = 0;
        w->writing = true;
        WriteFile(w->port, frame, sizeof frame, &written, nullptr);
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, body, &writer, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    while (!writer.writing) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT) << "still draining";
    const auto stop = Clock::now();
    TerminateThread(thread, 1);
    EXPECT_EQ(WaitForSingleObject(thread, 2000), WAIT_OBJECT_0);
    EXPECT_LT(MsSince(stop), 200.0);
    CloseHandle(thread);
    driver.queued = [](double) { return 0; };
    serial.Release();
}

}  // namespace
}  // namespace drovik::win32
