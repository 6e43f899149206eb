// port_names.cpp - port name resolution and the sysfs enumeration of ports.
#include "win32/port_names.h"

#include "win32/win32.h"
#include "win32/win32_testing.h"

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
    char buffer[256];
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

    const std::string classRoot = SysfsRoot() + "/class/tty";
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

    std::vector<std::string> devices;
    const std::string devRoot = DevRoot();
    for (const Candidate& c : found) devices.push_back(devRoot + "/" + c.name);
    return devices;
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
    const std::string variable = "DROVIK_COM" + std::to_string(number);
    if (const char* path = std::getenv(variable.c_str())) {
        if (*path == '\0') return std::nullopt;
        return std::string(path);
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
