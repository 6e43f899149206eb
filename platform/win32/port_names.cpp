// port_names.cpp - port name resolution, the sysfs enumeration of ports and
// the listing that describes them (port_listing.h).
#include "platform/win32/port_names.h"

#include "platform/win32/port_listing.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

namespace drovik::win32 {
namespace {

constexpr int kHighestPort = 8;

// The roots tests may replace; empty means the real one.
struct Roots {
    std::mutex mutex;
    std::string sysfs;
    std::string dev;
};

Roots& TestRoots() {
    static auto* roots = new Roots;  // never destroyed: detached threads may outlive main
    return *roots;
}

std::string SysfsRoot() {
    std::lock_guard<std::mutex> lock(TestRoots().mutex);
    return TestRoots().sysfs.empty() ? "/sys" : TestRoots().sysfs;
}

std::string DevRoot() {
    std::lock_guard<std::mutex> lock(TestRoots().mutex);
    return TestRoots().dev.empty() ? "/dev" : TestRoots().dev;
}

// A small sysfs attribute, trailing white space removed; nullopt if unreadable.
std::optional<std::string> ReadAttribute(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[512];  // a USB string descriptor is at most 126 characters, up to 3 bytes each
    ssize_t n;
    do {
        n = read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) return std::nullopt;
    std::string text(buffer, static_cast<std::size_t>(n));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// "ttyUSB12" with prefix "ttyUSB" -> 12; nullopt unless digits follow the prefix.
std::optional<unsigned long> NumberAfter(const std::string& name, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    if (name.size() <= length || name.compare(0, length, prefix) != 0) return std::nullopt;
    unsigned long number = 0;
    for (std::size_t i = length; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
        number = number * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    return number;
}

// Does this UART have hardware behind it? The 8250 driver registers ports
// (ttyS0..ttyS31) whether or not a chip answers, and marks the empty ones
// with type 0. Other UART drivers have no "type" attribute but a driver link.
bool IsRealUart(const std::string& classDir) {
    if (auto type = ReadAttribute(classDir + "/type")) return *type != "0";
    return Exists(classDir + "/device/driver");
}

// The names in /sys/class/tty/console/active ("ttyS0 tty0").
std::set<std::string> ConsoleNames(const std::string& classRoot) {
    std::set<std::string> consoles;
    if (auto active = ReadAttribute(classRoot + "/console/active")) {
        std::istringstream words(*active);
        for (std::string word; words >> word;) consoles.insert(word);
    }
    return consoles;
}

struct Candidate {
    int group;
    int prefix;
    unsigned long number;
    std::string name;
    bool operator<(const Candidate& o) const {
        return std::tie(group, prefix, number, name) < std::tie(o.group, o.prefix, o.number, o.name);
    }
};

// The machine's serial devices in COM order (see port_names.h), by their
// names in classRoot.
std::vector<Candidate> MachinePorts(const std::string& classRoot) {
    struct Kind {
        const char* prefix;
        int group;
        bool needsRealUart;
    };
    static const Kind kinds[] = {
        {"ttyUSB", 0, false},
        {"ttyACM", 0, false},
        {"ttyS", 1, true},
        {"ttyAMA", 1, true},
    };

    // The system console: opening it and changing its line settings would
    // disturb the machine (on many machines ttyS0 is the console).
    const std::set<std::string> consoles = ConsoleNames(classRoot);

    std::vector<Candidate> found;
    if (DIR* dir = opendir(classRoot.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (consoles.count(name)) continue;
            for (int k = 0; k < static_cast<int>(std::size(kinds)); ++k) {
                auto number = NumberAfter(name, kinds[k].prefix);
                if (!number) continue;
                if (kinds[k].needsRealUart && !IsRealUart(classRoot + "/" + name)) break;
                found.push_back(Candidate{kinds[k].group, k, *number, name});
                break;
            }
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// DROVIK_COMn: nullopt when it is not set; "" when it is set but empty.
std::optional<std::string> ComPortFromEnvironment(int number) {
    const std::string variable = "DROVIK_COM" + std::to_string(number);
    if (const char* path = std::getenv(variable.c_str())) return std::string(path);
    return std::nullopt;
}

// The file a path leads to, links followed; nullopt when it does not exist.
std::optional<std::string> RealPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

// The links in dir (a /dev/serial/ folder) by the file each leads to, sorted
// by name. Links that lead nowhere are left out.
std::multimap<std::string, std::string> LinksByTarget(const std::string& dir) {
    std::vector<std::string> links;
    if (DIR* folder = opendir(dir.c_str())) {
        while (dirent* entry = readdir(folder)) {
            if (entry->d_name[0] != '.') links.push_back(dir + "/" + entry->d_name);
        }
        closedir(folder);
    }
    std::sort(links.begin(), links.end());
    std::multimap<std::string, std::string> byTarget;
    for (const std::string& link : links) {
        if (auto target = RealPath(link)) byTarget.emplace(*target, link);
    }
    return byTarget;
}

// The links of one of those maps that lead to device.
std::vector<std::string> LinksTo(const std::multimap<std::string, std::string>& byTarget,
                                 const std::string& device) {
    std::vector<std::string> links;
    if (auto target = RealPath(device)) {
        const auto [first, last] = byTarget.equal_range(*target);
        for (auto it = first; it != last; ++it) links.push_back(it->second);
    }
    return links;
}

// The USB device above a tty's device: the first folder upwards from the
// resolved classDir/device, still inside sysfs's devices tree, that has an
// idVendor. A USB serial port sits below its interface, an ACM port is the
// interface; either way the device is one or two levels up.
UsbDescription DescribeUsb(const std::string& sysfsRoot, const std::string& classDir) {
    const auto devices = RealPath(sysfsRoot + "/devices");
    const auto device = RealPath(classDir + "/device");
    if (!devices || !device) return {};
    const std::string inside = *devices + "/";
    for (std::string dir = *device; dir.compare(0, inside.size(), inside) == 0; dir.erase(dir.rfind('/'))) {
        if (auto vendor = ReadAttribute(dir + "/idVendor")) {
            UsbDescription usb;
            usb.vendorId = *vendor;
            usb.productId = ReadAttribute(dir + "/idProduct").value_or("");
            usb.manufacturer = ReadAttribute(dir + "/manufacturer").value_or("");
            usb.product = ReadAttribute(dir + "/product").value_or("");
            usb.serial = ReadAttribute(dir + "/serial").value_or("");
            return usb;
        }
    }
    return {};
}

// The latency timer in ms of the driver behind a tty (a USB serial driver
// that has one, such as ftdi_sio, shows it in the tty's device folder);
// nullopt when there is none or it does not read as one (0 to 255).
std::optional<int> ReadLatencyTimer(const std::string& classDir) {
    const auto text = ReadAttribute(classDir + "/device/latency_timer");
    if (!text || text->empty() || text->size() > 3) return std::nullopt;
    int ms = 0;
    for (const char c : *text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        ms = ms * 10 + (c - '0');
    }
    if (ms > 255) return std::nullopt;
    return ms;
}

}  // namespace

void SetSysfsRootForTesting(const char* root) {
    std::lock_guard<std::mutex> lock(TestRoots().mutex);
    TestRoots().sysfs = root ? root : "";
}

void SetDevRootForTesting(const char* root) {
    std::lock_guard<std::mutex> lock(TestRoots().mutex);
    TestRoots().dev = root ? root : "";
}

std::vector<std::string> ListComPortDevices() {
    std::vector<std::string> devices;
    const std::string devRoot = DevRoot();
    for (const Candidate& c : MachinePorts(SysfsRoot() + "/class/tty"))
        devices.push_back(devRoot + "/" + c.name);
    return devices;
}

std::vector<SerialPortDescription> ListSerialPorts() {
    const std::string sysfsRoot = SysfsRoot();
    const std::string classRoot = sysfsRoot + "/class/tty";
    const std::string devRoot = DevRoot();
    const auto byPath = LinksByTarget(devRoot + "/serial/by-path");
    const auto byId = LinksByTarget(devRoot + "/serial/by-id");
    auto describe = [&](const std::string& device) {
        SerialPortDescription port;
        port.device = device;
        port.byPath = LinksTo(byPath, device);
        port.byId = LinksTo(byId, device);
        port.exists = !device.empty() && Exists(device);
        return port;
    };

    std::vector<SerialPortDescription> machine;
    for (const Candidate& c : MachinePorts(classRoot)) {
        machine.push_back(describe(devRoot + "/" + c.name));
        machine.back().usb = DescribeUsb(sysfsRoot, classRoot + "/" + c.name);
        machine.back().latencyTimerMs = ReadLatencyTimer(classRoot + "/" + c.name);
        machine.back().machinePort = true;
    }

    // COMn as CreateFileA resolves it: DROVIK_COMn wins, else the n-th device.
    std::vector<SerialPortDescription> others;
    for (int number = 1; number <= kHighestPort; ++number) {
        const auto path = ComPortFromEnvironment(number);
        if (!path) {
            if (static_cast<std::size_t>(number) <= machine.size())
                machine[static_cast<std::size_t>(number) - 1].comNames.push_back({number, false});
            continue;
        }
        const ComPortName name{number, true};
        const auto real = RealPath(*path);
        auto same = [&](const SerialPortDescription& port) {
            return !path->empty() && (port.device == *path || (real && RealPath(port.device) == real));
        };
        auto known = std::find_if(machine.begin(), machine.end(), same);
        if (known == machine.end()) {
            known = std::find_if(others.begin(), others.end(), same);
            if (known == others.end()) {
                others.push_back(path->empty() ? SerialPortDescription{} : describe(*path));
                others.back().systemConsole = !path->empty() && IsSystemConsole(*path);
                known = others.end() - 1;
            }
        }
        known->comNames.push_back(name);
    }

    // By COM number; the ports no COMn reaches last, in the machine's order.
    std::vector<SerialPortDescription> ports = std::move(machine);
    ports.insert(ports.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    std::stable_sort(ports.begin(), ports.end(),
                     [](const SerialPortDescription& a, const SerialPortDescription& b) {
                         const int first = a.comNames.empty() ? kHighestPort + 1 : a.comNames.front().number;
                         const int second = b.comNames.empty() ? kHighestPort + 1 : b.comNames.front().number;
                         return first < second;
                     });
    return ports;
}

std::optional<int> ParseComPortName(const char* name) {
    if (name == nullptr) return std::nullopt;
    if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;  // the device namespace: \\.\COM3
    if (strncasecmp(name, "COM", 3) != 0) return std::nullopt;
    const char* digits = name + 3;
    if (*digits < '1' || *digits > '9' || digits[1] != '\0') return std::nullopt;
    const int number = *digits - '0';
    if (number > kHighestPort) return std::nullopt;
    return number;
}

std::optional<std::string> ResolveComPort(int number) {
    if (auto path = ComPortFromEnvironment(number)) {
        if (path->empty()) return std::nullopt;
        return path;
    }
    const std::vector<std::string> devices = ListComPortDevices();
    if (number < 1 || static_cast<std::size_t>(number) > devices.size()) return std::nullopt;
    return devices[static_cast<std::size_t>(number) - 1];
}

std::optional<std::string> ParseDevicePath(const char* name) {
    if (name == nullptr || std::strncmp(name, "\\\\.\\/", 5) != 0) return std::nullopt;
    return std::string(name + 4);
}

bool IsSystemConsole(const std::string& path) {
    struct stat target;
    if (stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return false;
    constexpr unsigned kConsoleMajor = 5;  // /dev/console is 5,1 on every Linux
    constexpr unsigned kConsoleMinor = 1;
    if (major(target.st_rdev) == kConsoleMajor && minor(target.st_rdev) == kConsoleMinor) return true;
    const std::string devRoot = DevRoot();
    for (const std::string& name : ConsoleNames(SysfsRoot() + "/class/tty")) {
        struct stat console;
        if (stat((devRoot + "/" + name).c_str(), &console) == 0 && S_ISCHR(console.st_mode) &&
            console.st_rdev == target.st_rdev)
            return true;
    }
    return false;
}

}  // namespace drovik::win32

BOOL QueryComPortDevice(LPCSTR lpPortName, char* path, DWORD pathSize) {
    using namespace drovik::win32;
    if (path != nullptr && pathSize > 0) path[0] = '\0';
    const auto number = ParseComPortName(lpPortName);
    const auto device = number ? ResolveComPort(*number) : std::nullopt;
    if (!device) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (path == nullptr || device->size() + 1 > pathSize) {
        SetLastError(ERROR_INVALID_PARAMETER);  // too small for the path and its terminator
        return FALSE;
    }
    std::memcpy(path, device->c_str(), device->size() + 1);
    return TRUE;
}
