// serial_test_util.h - opening a port on a pseudo-terminal for the serial tests.
#pragma once

#include "win32/win32.h"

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

    // The settings and time-outs Drovik gives a port when it opens it.
    void ConfigureAsDrovik() {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(port_, &dcb));
        dcb.BaudRate = CBR_57600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = TWOSTOPBITS;
        dcb.fParity = 0;
        dcb.fOutxCtsFlow = 0;
        dcb.fOutxDsrFlow = 0;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fDsrSensitivity = 0;
        dcb.fTXContinueOnXoff = 0;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.EvtChar = 0;
        ASSERT_TRUE(SetCommState(port_, &dcb)) << DescribeWin32Error(GetLastError());
        SetTimeouts(COMMTIMEOUTS{10, 0, 0, 0, 0});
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
