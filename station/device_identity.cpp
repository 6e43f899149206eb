// device_identity.cpp - see device_identity.h.
#include "station/device_identity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <system_error>

namespace drovik::station {

// Builds text keys that can be compared for port paths: stat follows links, so a link and its
// target share one key, and the prefixes keep device numbers, file numbers and bare paths apart.
std::string DeviceKey(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return "path:" + path;
    if (S_ISCHR(status.st_mode))
        return "char:" + std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev));
    return "file:" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

std::string DeviceBehind(const std::string& path) {
    std::error_code error;
    // Given an error_code, canonical reports a path it cannot resolve there instead of throwing.
    const std::filesystem::path device = std::filesystem::canonical(path, error);
    return error ? path : device.string();
}

}  // namespace drovik::station
