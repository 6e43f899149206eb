// port_on_pty.h - the test fixture of the serial tests: a pseudo-terminal
// behind COM1 and the port open on it (support/pty_port.h), under the names
// the tests use: pty_ (the far side of the line), port_ (the handle, which a
// test may close and replace), ConfigureAsDrovik, SetTimeouts,
// WaitForInQueue.
//
// Header only, for test programs (they link GoogleTest).
// Thread rules: the test's thread. Failures are test failures (ASSERT);
// OpenCom1 returns INVALID_HANDLE_VALUE as CreateFileA does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/com_port.h"
#include "tests/support/pty_port.h"

namespace drovik::test {

class PortOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        ASSERT_TRUE(line_.Open()) << DescribeWin32Error(GetLastError());
    }
    void TearDown() override { line_.Close(); }

    // COM1 opened once more, as the program opens a port.
    static HANDLE OpenCom1() { return OpenComPort(1); }
    // Opens COM1 again the way Drovik does (CSerialPort::Open), so the port
    // has the settings and time-outs the program gives it, from the program itself.
    void ConfigureAsDrovik() { ASSERT_TRUE(line_.OpenAsDrovik()) << DescribeWin32Error(GetLastError()); }
    void SetTimeouts(COMMTIMEOUTS timeouts) { ASSERT_TRUE(line_.SetTimeouts(timeouts)); }
    DWORD WaitForInQueue(DWORD n, std::chrono::milliseconds limit = std::chrono::milliseconds(1000)) {
        return line_.WaitForInQueue(n, limit);
    }

    PtyPort line_;
    PtyPair& pty_ = line_.Pty();
    HANDLE& port_ = line_.Handle();
};

}  // namespace drovik::test
