// port_names.h - which device a port name ("COM3") stands for.
//
// DROVIK_COMn (a path) wins when it is set (set but empty: no device).
// Otherwise COMn is the n-th serial device of the machine, in this order, read
// from sysfs alone (no device is opened to find out):
//   1. USB serial adapters (ttyUSB*), then ACM modems/adapters (ttyACM*);
//   2. UARTs that really exist (ttyS*, ttyAMA*): those whose sysfs "type" is
//      not 0 (PORT_UNKNOWN: the 8250 driver lists ports with no chip behind
//      them), or, without a "type" file, that have a device driver;
// each group in natural order (ttyUSB2 before ttyUSB10). Never Bluetooth
// (rfcomm*), virtual consoles (tty0..), pseudo-terminals or the system
// console (/sys/class/tty/console/active). port_listing.h describes the same
// ports, in the same mapping, for a person choosing one.
//
// Any thread may call these; they fail only by returning false / empty.
#pragma once

#include <optional>
#include <string>

namespace drovik::win32 {

// "COM3" or "\\.\COM3" (any case) -> 3; nullopt for anything else, including
// port numbers outside 1..8.
std::optional<int> ParseComPortName(const char* name);

// The device path COMn stands for now, or nullopt.
std::optional<std::string> ResolveComPort(int number);

// "\\.\/dev/ttyUSB0" -> "/dev/ttyUSB0": an absolute path in the device
// namespace names a serial device directly, as "\\.\COM10" does on Windows;
// nullopt for any other name.
std::optional<std::string> ParseDevicePath(const char* name);

// True when path (followed through links) is the system console: a device
// named in /sys/class/tty/console/active, or /dev/console itself. Such a
// device is never opened as a port.
bool IsSystemConsole(const std::string& path);

}  // namespace drovik::win32
