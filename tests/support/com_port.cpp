// com_port.cpp - see com_port.h.
#include "tests/support/com_port.h"

#include <cstdlib>
#include <utility>

#include "serial/PortNames.h"
#include "serial/SerialPort.h"

namespace drovik::test {

// Maps COM numbers to devices through environment variables and opens the ports by name through
// the Win32 layer. A variable has to be set before the port is opened, and the scoped classes hold
// such settings for as long as they live.
std::string ComVariable(int comNumber) { return "DROVIK_COM" + std::to_string(comNumber); }

std::string NowherePath(int comNumber, const std::string& prefix) { return prefix + std::to_string(comNumber); }

ScopedComPort::ScopedComPort(int comNumber, const std::string& devicePath)
    : env_(ComVariable(comNumber).c_str(), devicePath.c_str()) {}

ScopedComPorts::ScopedComPorts(std::string nowherePrefix) : nowhere_prefix_(std::move(nowherePrefix)) {
    for (int n = 1; n <= kPortCount; ++n)
        env_.push_back(std::make_unique<ScopedEnv>(ComVariable(n).c_str(), NowherePath(n, nowhere_prefix_).c_str()));
}

ScopedComPorts::~ScopedComPorts() = default;  // each ScopedEnv restores its variable

void ScopedComPorts::Set(int comNumber, const std::string& devicePath) {
    // Overwrites the variable directly and leaves the ScopedEnv in env_ alone, so the value from
    // before construction is still the one restored.
    setenv(ComVariable(comNumber).c_str(), devicePath.c_str(), 1);
}

void ScopedComPorts::SetNowhere(int comNumber) { Set(comNumber, NowherePath(comNumber, nowhere_prefix_)); }

void NameComPorts() {
    for (int i = 0; i < kPortCount; ++i) g_PortNames[i].Format("COM%d", i + 1);
}

HANDLE OpenComPort(int comNumber) {
    const std::string name = "COM" + std::to_string(comNumber);
    return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool OpenComPortAsDrovik(CSerialPort& port, int comNumber) {
    // Entries count from 0 and ports from 1, so COM3 is opened as index 2; the names must be in
    // place before Open looks one up.
    NameComPorts();
    return port.Open(static_cast<unsigned char>(comNumber - 1)) == 1;
}

}  // namespace drovik::test
