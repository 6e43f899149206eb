// pty_port.cpp - see pty_port.h.
#include "tests/support/pty_port.h"

#include "serial/SerialPort.h"

namespace drovik::test {

// pty_ must stay declared before com1_, since its slave path is needed here.
PtyPort::PtyPort() : com1_(1, pty_.SlavePath()) {}

PtyPort::~PtyPort() { Close(); }

bool PtyPort::Open() {
    // Lets go of the previous handle, which port_ would otherwise lose.
    Close();
    port_ = OpenComPort(1);
    return port_ != INVALID_HANDLE_VALUE;
}

bool PtyPort::OpenAsDrovik() {
    Close();
    CSerialPort serial;
    if (!OpenComPortAsDrovik(serial, 1)) return false;
    port_ = serial.m_hComm;
    return true;
}

void PtyPort::Close() {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
}

bool PtyPort::SetTimeouts(const COMMTIMEOUTS& timeouts) {
    // SetCommTimeouts takes a pointer to non-const.
    COMMTIMEOUTS copy = timeouts;
    return SetCommTimeouts(port_, &copy);
}

DWORD PtyPort::WaitForInQueue(DWORD n, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    COMSTAT stat{};
    DWORD errors = 0;
    // The queue is checked at least once, even with a limit of 0. The result can be above n when
    // more has come, or below it when time ran out.
    do {
        if (!ClearCommError(port_, &errors, &stat)) return 0;
        if (stat.cbInQue >= n) break;
        ::Sleep(1);
    } while (std::chrono::steady_clock::now() < end);
    return stat.cbInQue;
}

}  // namespace drovik::test
