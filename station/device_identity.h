// device_identity.h - which device a port's path names.
//
// Two names of one adapter (a /dev/serial link and its /dev/ttyUSB path, say)
// have one key: a character device is known by its device number, anything
// else that exists by its file, and a path that names nothing yet (an
// adapter not plugged in) by the path itself. One stat a path, so a check of
// a thousand ports costs a thousand calls, not the walk of every link.
// Thread rules: none (no state). Nothing fails.
#pragma once

#include <string>

namespace drovik::station {

std::string DeviceKey(const std::string& path);

// The path behind every link, to name the device in a message; the path
// itself when it cannot be followed.
std::string DeviceBehind(const std::string& path);

}  // namespace drovik::station
