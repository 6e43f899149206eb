// com_port.h - a port of the Win32 layer (COM1 to COM8) on a device of the
// test's choosing: DROVIK_COMn names the device that COMn stands for, and the
// port opens the way the program opens it (CreateFileA, exclusive; or
// CSerialPort::Open, with the program's line settings and time-outs).
//
// Thread rules: the environment and the port list hold for the whole
// process: change them on the test's thread while no other thread opens a
// port. The openings may run on any thread.
// Failures: OpenComPort returns INVALID_HANDLE_VALUE and OpenComPortAsDrovik
// false, GetLastError telling why. Nothing else fails.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/pty_pair.h"

class CSerialPort;

namespace drovik::test {

// "DROVIK_COMn".
std::string ComVariable(int comNumber);
// Where a port points when it must lead nowhere: a path that does not exist.
std::string NowherePath(int comNumber, const std::string& prefix = "/nonexistent/drovik-com");

// DROVIK_COMn names devicePath for the object's life; the old value (or its
// absence) comes back afterwards.
class ScopedComPort {
public:
    ScopedComPort(int comNumber, const std::string& devicePath);

private:
    ScopedEnv env_;
};

// All eight DROVIK_COMn for the object's life: each points nowhere
// (NowherePath with this prefix) until Set gives it a device. The old values
// come back afterwards.
class ScopedComPorts {
public:
    explicit ScopedComPorts(std::string nowherePrefix = "/nonexistent/drovik-com");
    ~ScopedComPorts();
    ScopedComPorts(const ScopedComPorts&) = delete;
    ScopedComPorts& operator=(const ScopedComPorts&) = delete;

    void Set(int comNumber, const std::string& devicePath);  // 1 .. 8
    void SetNowhere(int comNumber);

private:
    std::string nowhere_prefix_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The port list as the main window fills it, "COM1" to "COM8":
// CSerialPort::Open(i) opens the name in entry i.
void NameComPorts();
// CreateFileA("COMn") as the program opens a port: read and write, shared
// with nobody.
HANDLE OpenComPort(int comNumber);
// CSerialPort::Open on COMn (the port list named first): the line at the
// program's settings, the handle in port.m_hComm.
bool OpenComPortAsDrovik(CSerialPort& port, int comNumber);

}  // namespace drovik::test
