// serial_test_util.h - opening a port on a pseudo-terminal for the serial tests.
#pragma once

#include "win32/win32.h"

#include "PortNames.h"
#include "SerialPort.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace drovik::win32 {

// A pseudo-terminal behind COM1, and the port open on it.
class PortOnPty : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        com1_ = std::make_unique<test::ScopedEnv>("DROVIK_COM1", pty_.SlavePath().c_str());
        port_ = OpenCom1();
        ASSERT_NE(port_, INVALID_HANDLE_VALUE) << DescribeWin32Error(GetLastError());
    }
    void TearDown() override {
        if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
        com1_.reset();
    }

    static HANDLE OpenCom1() {
        return CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    // Opens COM1 again the way Drovik does (CSerialPort::Open), so the port
    // has the settings and time-outs the program gives it, from the program itself.
    void ConfigureAsDrovik() {
        CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
        if (g_PortNames[0].IsEmpty()) g_PortNames[0] = "COM1";
        CSerialPort serial;
        ASSERT_EQ(serial.Open(0), 1) << DescribeWin32Error(GetLastError());
        port_ = serial.m_hComm;
    }

    void SetTimeouts(COMMTIMEOUTS timeouts) {
        COMMTIMEOUTS current{};
        ASSERT_TRUE(GetCommTimeouts(port_, &current));
        current.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
        current.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
        current.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
        current.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
        current.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
        ASSERT_TRUE(SetCommTimeouts(port_, &current));
    }

    // Waits until the port reports at least n bytes waiting (the pseudo-terminal
    // hands bytes over through a kernel work queue, not instantly).
    DWORD WaitForInQueue(DWORD n, std::chrono::milliseconds limit = std::chrono::milliseconds(1000)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        COMSTAT stat{};
        DWORD errors = 0;
        do {
            if (!ClearCommError(port_, &errors, &stat)) return 0;
            if (stat.cbInQue >= n) break;
            ::Sleep(1);
        } while (std::chrono::steady_clock::now() < end);
        return stat.cbInQue;
    }

    test::PtyPair pty_;
    std::unique_ptr<test::ScopedEnv> com1_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

inline double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace drovik::win32
