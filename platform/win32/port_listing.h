// port_listing.h - the serial ports of this machine, described for a person
// choosing one: the COMn name the window's port list uses for each, its
// device path, its /dev/serial/by-path and by-id links, and the USB device
// behind it. A Drovik addition to the Win32 layer (Windows has no such call);
// it shares the COMn mapping with CreateFileA("COMn") and QueryComPortDevice.
//
// What is listed, in this order:
//   1. every port that COM1..COM8 stands for now, by COM number: a
//      DROVIK_COMn path (marked as set by the environment; set but empty: a
//      row with no device) or the n-th device of the machine's order;
//   2. then the machine's other serial devices, in the same order (USB and
//      ACM adapters first, then UARTs that really exist; see port_names.h).
// Bluetooth ports, virtual consoles and the system console are never listed
// as the machine's devices. Only a DROVIK_COMn path may name the system
// console; its row says so, and such a port is never opened.
//
// Everything is read from sysfs and from the links in /dev/serial/; no port
// is opened. The USB fields are those of the USB device above the tty's
// device in sysfs, as the device reports them (not cleaned: a caller that
// prints them decides how to show odd characters). A USB serial driver
// that holds received bytes for a latency timer (FTDI's ftdi_sio) shows it
// as latency_timer in the sysfs folder of the tty's device
// (/sys/bus/usb-serial/devices/ttyUSBn/latency_timer); it is read from there.
// Whether a device path exists is looked up (links followed) for every row.
//
// Any thread may call it. It does not fail: what cannot be read is left empty
// (no links, no USB fields), and a machine without serial ports gives only
// the DROVIK_COMn rows, or nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace drovik::win32 {

// One name of the window's port list that stands for a port.
struct ComPortName {
    int number = 0;                // 1..8: "COM<number>"
    bool fromEnvironment = false;  // DROVIK_COM<number> set it, not the machine's order
};

// What sysfs knows of the USB device behind a port; all empty when the port
// is not on USB.
struct UsbDescription {
    std::string vendorId;   // "0403" (sysfs idVendor)
    std::string productId;  // "6001" (sysfs idProduct)
    std::string manufacturer;
    std::string product;
    std::string serial;  // often empty on cheap adapters
};

struct SerialPortDescription {
    std::vector<ComPortName>
        comNames;                     // empty: no COMn reaches it; several when DROVIK_COMn points at it too
    std::string device;               // "/dev/ttyUSB0"; "" for a DROVIK_COMn set but empty
    std::vector<std::string> byPath;  // "/dev/serial/by-path/pci-...-port0", sorted
    std::vector<std::string> byId;    // "/dev/serial/by-id/usb-...-port0", sorted
    UsbDescription usb;
    std::optional<int> latencyTimerMs;  // the driver's latency timer; nullopt for drivers without one
    bool exists = false;                // device names a file (links followed); false for ""
    bool machinePort = false;    // one of the machine's serial devices, not only a DROVIK_COMn path
    bool systemConsole = false;  // only for a DROVIK_COMn path: never opened
};

std::vector<SerialPortDescription> ListSerialPorts();

}  // namespace drovik::win32
