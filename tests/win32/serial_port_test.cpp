// Serial ports on real pseudo-terminals: opening, settings, queues, hang-up.
#include "tests/support/port_on_pty.h"
#include "tests/support/wait.h"

#include "platform/win32/error_map.h"
#include "platform/win32/serial_port.h"
#include "platform/win32/win32_testing.h"

#include "serial/SerialPort.h"
#include "tests/support/com_port.h"
#include "tests/support/ordinary_user.h"
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace drovik::win32 {
namespace {

using test::MsSince;
using test::PortOnPty;

using Clock = std::chrono::steady_clock;

// The descriptors of this process open on path.
std::vector<int> DescriptorsOn(const std::string& path) {
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target == path) fds.push_back(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

// CSerialPort::Open itself sets every line setting: the line starts wrong
// in each of them (a cooked terminal at 9600 baud, 7E1, flow control on), and
// a pseudo-terminal would carry the bytes whatever they were.
TEST_F(PortOnPty, DrovikSettingsLandInTermios) {
    termios cooked = pty_.SlaveTermios();
    cfsetospeed(&cooked, B9600);
    cfsetispeed(&cooked, B9600);
    cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_iflag |= ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK;
    cooked.c_cflag = (cooked.c_cflag & ~static_cast<tcflag_t>(CSIZE | CSTOPB | CLOCAL | CREAD)) | CS7;
    cooked.c_cflag |= CRTSCTS | PARENB;
    ASSERT_EQ(tcsetattr(pty_.SlaveFd(), TCSANOW, &cooked), 0);

    ConfigureAsDrovik();

    const termios t = pty_.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    EXPECT_EQ(dcb.BaudRate, 57600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);

    COMMTIMEOUTS timeouts{};
    ASSERT_TRUE(GetCommTimeouts(port_, &timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 10u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
}

TEST_F(PortOnPty, FieldsTermiosCannotHoldAreRemembered) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    dcb.XonLim = 100;
    dcb.XoffLim = 200;
    dcb.ErrorChar = '?';
    dcb.EofChar = 0x1a;
    dcb.EvtChar = '\r';
    dcb.fAbortOnError = 1;
    dcb.fTXContinueOnXoff = 1;
    ASSERT_TRUE(SetCommState(port_, &dcb));
    DCB back{};
    ASSERT_TRUE(GetCommState(port_, &back));
    EXPECT_EQ(back.XonLim, 100);
    EXPECT_EQ(back.XoffLim, 200);
    EXPECT_EQ(back.ErrorChar, '?');
    EXPECT_EQ(back.EofChar, 0x1a);
    EXPECT_EQ(back.EvtChar, '\r');
    EXPECT_EQ(back.fAbortOnError, 1u);
    EXPECT_EQ(back.fTXContinueOnXoff, 1u);
}

TEST_F(PortOnPty, UnsupportedSpeedIsRefusedAndChangesNothing) {
    ConfigureAsDrovik();
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port_, &dcb));
    dcb.BaudRate = 12345;
    EXPECT_FALSE(SetCommState(port_, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    const termios t = pty_.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
}

TEST_F(PortOnPty, ASecondOpenOfAHeldPortFails) {
    HANDLE second = OpenCom1();
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_STREQ(DescribeWin32Error(GetLastError()), "in use by another program");
    // Another program's open is refused by the terminal itself while we hold it.
    int exclusive = 0;
    ASSERT_EQ(ioctl(pty_.SlaveFd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    ASSERT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    // Closing cleared the terminal's exclusive flag although the far end's own
    // descriptor of it stays open.
    ASSERT_EQ(ioctl(pty_.SlaveFd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    port_ = OpenCom1();
    EXPECT_NE(port_, INVALID_HANDLE_VALUE);
}

// A program about to end at once clears the mark of every port it holds,
// leaving the ports open: no mark outlives it.
TEST_F(PortOnPty, ReleasingTheMarksLeavesThePortsOpen) {
    int exclusive = 0;
    ASSERT_EQ(ioctl(pty_.SlaveFd(), TIOCGEXCL, &exclusive), 0);
    ASSERT_EQ(exclusive, 1);
    ReleaseSerialPortMarks();
    ASSERT_EQ(ioctl(pty_.SlaveFd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_TRUE(PurgeComm(port_, PURGE_RXCLEAR)) << "still open";
}

// However many ports are open, none keeps its mark past an emergency exit:
// here more than two chunks of the remembered ports.
TEST(SerialPortMarks, EveryOpenPortsMarkIsReleased) {
    constexpr int kPorts = 150;
    std::vector<std::unique_ptr<test::PtyPair>> lines;
    std::vector<std::shared_ptr<SerialPort>> ports;
    for (int i = 0; i < kPorts; ++i) {
        lines.push_back(std::make_unique<test::PtyPair>());
        ASSERT_TRUE(lines.back()->Ok()) << "pseudo-terminal " << i;
        ports.push_back(SerialPort::Open(lines.back()->SlavePath()));
        ASSERT_NE(ports.back(), nullptr) << "port " << i << ": " << DescribeWin32Error(GetLastError());
    }
    ReleaseSerialPortMarks();
    for (int i = 0; i < kPorts; ++i) {
        int exclusive = -1;
        ASSERT_EQ(ioctl(lines[static_cast<std::size_t>(i)]->SlaveFd(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << "port " << i << " kept its mark";
    }
}

// The terminal's exclusive mark left behind by a program that died holding
// the port (here set on the far end's own descriptor), with no lock held: an
// ordinary user is told so and how to clear it; root takes the port, and
// closing it clears the mark. A port that an open of ours holds stays "in use
// by another program" for an ordinary user, mark or not.
TEST_F(PortOnPty, ALeftoverExclusiveMarkIsToldApartFromAPortInUse) {
    ASSERT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    ASSERT_EQ(chmod(pty_.SlavePath().c_str(), 0666), 0);  // nobody may open it, as a dialout member may
    auto exclusive = [this] {
        int marked = -1;
        EXPECT_EQ(ioctl(pty_.SlaveFd(), TIOCGEXCL, &marked), 0);
        return marked;
    };
    ASSERT_EQ(ioctl(pty_.SlaveFd(), TIOCEXCL), 0);
    {
        test::OrdinaryUser user;
        ASSERT_TRUE(user.Ok()) << "no ordinary user to test with";
        DebugOutputCapture trace;
        EXPECT_EQ(OpenCom1(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), kPortLeftExclusiveError);
        const std::string text = DescribeWin32Error(GetLastError());
        for (const char* words : {"no program holds its lock", "ended without releasing it left the mark",
                                  "unplug and replug the adapter", "once as root"})
            EXPECT_NE(text.find(words), std::string::npos) << words;
        EXPECT_NE(trace.Text().find(pty_.SlavePath() + ": marked exclusive, but nobody holds its lock"),
                  std::string::npos)
            << trace.Text();
    }
    if (geteuid() == 0) {
        DebugOutputCapture trace;
        port_ = OpenCom1();
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << "root opens through the mark";
        EXPECT_NE(trace.Text().find(pty_.SlavePath() + ": a leftover exclusive mark"), std::string::npos)
            << trace.Text();
        ASSERT_TRUE(CloseHandle(port_));
        port_ = INVALID_HANDLE_VALUE;
        EXPECT_EQ(exclusive(), 0) << "closing cleared it";
    } else {
        ASSERT_EQ(ioctl(pty_.SlaveFd(), TIOCNXCL), 0);  // what a replug would do
    }

    // Held by an open of ours: its lock makes it in use, whoever asks.
    const HANDLE held = OpenCom1();
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << DescribeWin32Error(GetLastError());
    EXPECT_EQ(exclusive(), 1);
    {
        test::OrdinaryUser user;
        DebugOutputCapture trace;
        EXPECT_EQ(OpenCom1(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(trace.Text(), "");
    }
    ASSERT_TRUE(CloseHandle(held));
    {
        test::OrdinaryUser user;
        port_ = OpenCom1();
        EXPECT_NE(port_, INVALID_HANDLE_VALUE) << DescribeWin32Error(GetLastError());
    }
}

// A pseudo-terminal has no low-latency setting: the open goes on, and the
// debugger output (the window's trace) gains no line from it.
TEST(LowLatency, APseudoTerminalOpensAndTracesNothing) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    test::ScopedEnv com1("DROVIK_COM1", pty.SlavePath().c_str());
    DebugOutputCapture trace;
    HANDLE port = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << DescribeWin32Error(GetLastError());
    EXPECT_TRUE(CloseHandle(port));
    EXPECT_EQ(trace.Text(), "");
}

TEST_F(PortOnPty, DescriptorIsCloseOnExecAndClosedWithTheHandle) {
    const std::vector<int> before = DescriptorsOn(pty_.SlavePath());
    // Ours and the pair's own slave descriptor.
    ASSERT_EQ(before.size(), 2u);
    for (int fd : before) {
        if (fd == pty_.SlaveFd()) continue;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    }
    ASSERT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
    EXPECT_EQ(DescriptorsOn(pty_.SlavePath()), std::vector<int>{pty_.SlaveFd()});
}

TEST_F(PortOnPty, ClearCommErrorCountsWaitingBytes) {
    ConfigureAsDrovik();
    DWORD errors = 99;
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 0u);
    ASSERT_TRUE(pty_.WriteMaster("ROM-DN"));
    EXPECT_EQ(WaitForInQueue(6), 6u);
    ASSERT_TRUE(ClearCommError(port_, &errors, &stat));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(stat.cbInQue, 6u);
    EXPECT_EQ(stat.cbOutQue, 0u);
    EXPECT_TRUE(ClearCommError(port_, nullptr, nullptr));
}

TEST_F(PortOnPty, PurgeEmptiesTheInputQueue) {
    ConfigureAsDrovik();
    ASSERT_TRUE(pty_.WriteMaster("stale bytes"));
    ASSERT_EQ(WaitForInQueue(11), 11u);
    EXPECT_TRUE(PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR));
    COMSTAT stat{};
    ASSERT_TRUE(ClearCommError(port_, nullptr, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    SetTimeouts(COMMTIMEOUTS{MAXDWORD, 0, 0, 0, 0});  // return at once with what is there
    char buffer[32];
    DWORD got = 99;
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u);
    // What comes after the purge is kept.
    ASSERT_TRUE(pty_.WriteMaster("new"));
    EXPECT_EQ(WaitForInQueue(3), 3u);

    EXPECT_FALSE(PurgeComm(port_, 0x100));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PortOnPty, WriteSendsEverythingAndFlushWaits) {
    ConfigureAsDrovik();
    std::string frame(2048, '\0');
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 7);
    const std::string data = "00000000\r" + frame + "1234\r";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(port_, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    EXPECT_EQ(written, data.size());
    EXPECT_TRUE(FlushFileBuffers(port_));
    // Raw: every byte arrives unchanged (no CR/LF translation).
    EXPECT_EQ(pty_.ReadMaster(data.size()), data);
}

// The one way a front end ends its use of a port: what was written reaches
// the module, what came in is dropped, the port is free for the next opener;
// a second release, or one on a hung-up line, neither waits nor fails.
TEST_F(PortOnPty, ReleaseDeliversWhatWasWrittenAndFreesThePort) {
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    CSerialPort serial;
    ASSERT_TRUE(test::OpenComPortAsDrovik(serial, 1)) << DescribeWin32Error(GetLastError());
    const std::string last = "00000000\r" + std::string(2048, 'z') + "EOT\r";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(serial.m_hComm, last.data(), static_cast<DWORD>(last.size()), &written, nullptr));
    ASSERT_TRUE(pty_.WriteMaster("stale reply\r"));
    serial.Release();
    EXPECT_EQ(serial.m_hComm, INVALID_HANDLE_VALUE);
    EXPECT_EQ(pty_.ReadMaster(last.size()), last);
    EXPECT_EQ(DescriptorsOn(pty_.SlavePath()), std::vector<int>{pty_.SlaveFd()}) << "the port's descriptor is closed";
    serial.Release();  // nothing open: nothing happens

    ASSERT_TRUE(test::OpenComPortAsDrovik(serial, 1)) << "the next opener gets the port: "
                                                      << DescribeWin32Error(GetLastError());
    pty_.CloseMaster();
    const auto start = Clock::now();
    serial.Release();
    EXPECT_LT(MsSince(start), 1000.0) << "a hung-up line is released at once";
    EXPECT_EQ(serial.m_hComm, INVALID_HANDLE_VALUE);
}

TEST_F(PortOnPty, WriteTimeoutEndsAWriteNobodyTakes) {
    ConfigureAsDrovik();
    SetTimeouts(COMMTIMEOUTS{10, 0, 0, 0, 100});
    // The far end reads nothing: the terminal's buffers fill and the write waits.
    const std::string data(4 << 20, 'x');
    DWORD written = 0;
    const auto start = Clock::now();
    EXPECT_TRUE(WriteFile(port_, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    const double ms = MsSince(start);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, data.size());
    EXPECT_GE(ms, 95.0);
    EXPECT_LT(ms, 1000.0);
}

TEST_F(PortOnPty, HangUpShowsAsAReadErrorPromptly) {
    ConfigureAsDrovik();
    struct Reader {
        HANDLE port;
        std::atomic<bool> reading{false};
        BOOL result = TRUE;
        DWORD error = 0;
        DWORD got = 99;
    } reader;
    reader.port = port_;
    // On a layer thread, so that a read that hung or spun can still be ended
    // and the test fails instead of hanging.
    auto body = [](LPVOID p) -> DWORD {
        auto* r = static_cast<Reader*>(p);
        char buffer[32];
        r->reading = true;
        r->result = ReadFile(r->port, buffer, sizeof buffer, &r->got, nullptr);  // waits for a first byte
        r->error = GetLastError();
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, body, &reader, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    while (!reader.reading) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);  // still waiting for its first byte
    const auto hangUp = Clock::now();
    pty_.CloseMaster();
    const DWORD waited = WaitForSingleObject(thread, 2000);
    const double ms = MsSince(hangUp);
    if (waited != WAIT_OBJECT_0) {
        TerminateThread(thread, 1);
        ADD_FAILURE() << "ReadFile did not return after the hang-up";
    }
    CloseHandle(thread);
    EXPECT_FALSE(reader.result);
    EXPECT_EQ(reader.error, ERROR_BAD_COMMAND);
    EXPECT_EQ(reader.got, 0u);
    EXPECT_LT(ms, 1000.0);  // a read that missed the hang-up waits for ever
    EXPECT_NE(std::string(DescribeWin32Error(reader.error)).find("hung up or unplugged"), std::string::npos);

    // From now on every call fails at once: no hang, no spin.
    char buffer[32];
    DWORD got = 99;
    const auto again = Clock::now();
    EXPECT_FALSE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BAD_COMMAND);
    EXPECT_LT(MsSince(again), 1000.0);
    COMSTAT stat{};
    EXPECT_FALSE(ClearCommError(port_, nullptr, &stat));
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(port_, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BAD_COMMAND);
    EXPECT_FALSE(FlushFileBuffers(port_));
    // Closing a hung-up port is fine.
    EXPECT_TRUE(CloseHandle(port_));
    port_ = INVALID_HANDLE_VALUE;
}

// The wait WaitCommInput is built on.
TEST_F(PortOnPty, WaitForInputWaitsForAByteWithALimit) {
    ConfigureAsDrovik();
    auto port = LookupHandleAs<SerialPort>(port_);
    ASSERT_NE(port, nullptr);

    // The upper bounds leave 500 ms for late wake-ups of a busy machine.
    auto start = Clock::now();
    EXPECT_FALSE(port->WaitForInput(100));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    double ms = MsSince(start);
    EXPECT_GE(ms, 99.0);
    EXPECT_LT(ms, 600.0);

    start = Clock::now();  // before the writer starts: its 50 ms cannot begin earlier
    std::thread module([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty_.WriteMaster("R");
    });
    EXPECT_TRUE(port->WaitForInput(INFINITE));
    ms = MsSince(start);
    module.join();
    EXPECT_GE(ms, 45.0);
    EXPECT_LT(ms, 550.0);
    EXPECT_TRUE(port->WaitForInput(0));  // the byte is still there: the wait takes nothing
    COMMTIMEOUTS timeouts{};
    GetCommTimeouts(port_, &timeouts);
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 10u);  // left alone

    PurgeComm(port_, PURGE_RXCLEAR);
    pty_.CloseMaster();
    start = Clock::now();
    EXPECT_FALSE(port->WaitForInput(5000));
    EXPECT_EQ(GetLastError(), ERROR_BAD_COMMAND);
    EXPECT_LT(MsSince(start), 1000.0);  // not the 5 s limit
}

// What ends a WaitCommInputOrEvent, without timing it: every wait but the
// short limits is INFINITE, so only the right cause can end it.
TEST_F(PortOnPty, WaitCommInputOrEventTellsWhatEndedIt) {
    ConfigureAsDrovik();
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(stop, nullptr);

    EXPECT_EQ(WaitCommInputOrEvent(port_, stop, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitCommInputOrEvent(port_, stop, 20), WAIT_TIMEOUT);

    std::thread module([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty_.WriteMaster("R");
    });
    EXPECT_EQ(WaitCommInputOrEvent(port_, stop, INFINITE), WAIT_OBJECT_0);
    module.join();
    EXPECT_EQ(WaitCommInputOrEvent(port_, stop, 0), WAIT_OBJECT_0) << "the byte is left for ReadFile";
    SetEvent(stop);
    EXPECT_EQ(WaitCommInputOrEvent(port_, stop, 0), WAIT_OBJECT_0) << "a waiting byte wins";
    ResetEvent(stop);
    PurgeComm(port_, PURGE_RXCLEAR);

    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        SetEvent(stop);
    });
    EXPECT_EQ(WaitCommInputOrEvent(port_, stop, INFINITE), WAIT_OBJECT_0 + 1);
    stopper.join();
    EXPECT_EQ(WaitCommInputOrEvent(port_, stop, 0), WAIT_OBJECT_0 + 1) << "a manual-reset event stays set";
    ResetEvent(stop);

    // TerminateThread ends the wait like any blocking call of the layer.
    struct Wait {
        HANDLE port;
        HANDLE event;
    } wait{port_, stop};
    HANDLE waiter = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            const Wait* w = static_cast<const Wait*>(p);
            return WaitCommInputOrEvent(w->port, w->event, INFINITE);
        },
        &wait, 0, nullptr);
    ASSERT_NE(waiter, nullptr);
    EXPECT_TRUE(TerminateThread(waiter, 77));
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(waiter, &exitCode));
    EXPECT_EQ(exitCode, 77u);
    CloseHandle(waiter);

    EXPECT_EQ(WaitCommInputOrEvent(stop, stop, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitCommInputOrEvent(port_, port_, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A hung-up line fails at once instead of reporting itself ready for ever.
    pty_.CloseMaster();
    EXPECT_EQ(WaitCommInputOrEvent(port_, stop, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_BAD_COMMAND);
    CloseHandle(stop);
}

TEST_F(PortOnPty, APortIsNoEventAndAnEventIsNoPort) {
    EXPECT_EQ(WaitForSingleObject(port_, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    DCB dcb{};
    EXPECT_FALSE(GetCommState(event, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    char buffer[4];
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(event, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    LARGE_INTEGER size{};
    EXPECT_FALSE(GetFileSizeEx(port_, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(event);
}

// DROVIK_COM1 naming things that are no serial device.
class PortOpenErrors : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/drovik-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(PortOpenErrors, TheRightErrorForEachKindOfName) {
    const std::string regular = dir_ + "/image.pmx";
    { std::ofstream(regular) << "not a port"; }
    struct Case {
        std::string path;
        DWORD expected;
        const char* words;
    };
    const Case cases[] = {
        {regular, ERROR_BAD_UNIT, "not a serial device"},
        {dir_, ERROR_BAD_UNIT, "not a serial device"},
        {dir_ + "/nothing-here", ERROR_FILE_NOT_FOUND, "no such device"},
        {regular + "/below-a-file", ERROR_PATH_NOT_FOUND, "does not exist"},
        {"/dev/null", ERROR_BAD_UNIT, "not a serial device"},  // a character device, but no terminal
        {"", ERROR_FILE_NOT_FOUND, "no such device"},          // set but empty: no device
    };
    for (const Case& c : cases) {
        test::ScopedEnv com4("DROVIK_COM4", c.path.c_str());
        SetLastError(0);
        HANDLE h = CreateFileA("COM4", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(GetLastError(), c.expected) << c.path;
        EXPECT_NE(std::string(DescribeWin32Error(GetLastError())).find(c.words), std::string::npos) << c.path;
    }
    // The safe default of every test: a path that does not exist.
    HANDLE h = CreateFileA("COM2", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace drovik::win32
