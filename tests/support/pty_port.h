// pty_port.h - a port of the Win32 layer open as COM1 on a pseudo-terminal
// pair (support/pty_pair.h): the code under test uses Handle() as its serial
// port, the test plays the far side of the line on Pty()'s master. COM1
// names the pair's slave for the object's whole life, so the port can be
// opened again by name.
//
// Thread rules: one thread opens and closes the port; the handle may be used
// from other threads as any Win32 handle may, the master as PtyPair says.
// Failures: Open and OpenAsDrovik return false with GetLastError telling why
// and no port left open; SetTimeouts returns false; WaitForInQueue returns
// what is waiting when its limit ran out (0 when the port fails).
#pragma once

#include <chrono>

#include "platform/win32/win32.h"
#include "tests/support/com_port.h"
#include "tests/support/pty_pair.h"

namespace drovik::test {

class PtyPort {
public:
    PtyPort();   // makes the pair and points COM1 at its slave; no port is open yet
    ~PtyPort();  // Close()
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Opens COM1 as the program opens a port (OpenComPort), the line as the
    // pair left it.
    bool Open();
    // Closes the port and opens COM1 again through CSerialPort::Open, so the
    // line has the settings and time-outs the program gives it.
    bool OpenAsDrovik();
    // Closes the port, if open. Idempotent.
    void Close();

    // SetCommTimeouts on the port.
    bool SetTimeouts(const COMMTIMEOUTS& timeouts);
    // Waits until the port reports at least n bytes waiting (the
    // pseudo-terminal hands bytes over through a kernel work queue, not at
    // once); the bytes waiting at the end.
    DWORD WaitForInQueue(DWORD n, std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

    bool IsOpen() const { return port_ != INVALID_HANDLE_VALUE; }
    PtyPair& Pty() { return pty_; }
    // The open port, or INVALID_HANDLE_VALUE. A test may close it and store
    // another handle here: the object closes whatever it holds at the end.
    HANDLE& Handle() { return port_; }

private:
    PtyPair pty_;
    ScopedComPort com1_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
};

}  // namespace drovik::test
