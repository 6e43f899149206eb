// port_spec.cpp - see port_spec.h.
#include "port_spec.h"

#include <regex>

#include "win32/win32.h"

namespace drovik::cli {

std::optional<PortSpec> ParsePortSpec(const std::string& argument, std::string& error) {
    PortSpec spec;
    spec.given = argument;
    // "LABEL=path"; a path itself never holds "=" before its first "/".
    const std::size_t equals = argument.find('=');
    const std::size_t slash = argument.find('/');
    if (equals != std::string::npos && (slash == std::string::npos || equals < slash)) {
        spec.label = argument.substr(0, equals);
        spec.given = argument.substr(equals + 1);
        if (spec.label.empty() || spec.given.empty()) {
            error = "port '" + argument + "': write LABEL=PATH, for example A1=/dev/ttyUSB0";
            return std::nullopt;
        }
    } else {
        spec.label = argument;
    }
    if (spec.given.empty()) {
        error = "an empty port name; give a device path, a /dev/serial link, or COM1 to COM8";
        return std::nullopt;
    }
    if (spec.given.front() == '/') {
        spec.device = spec.given;
        return spec;
    }
    static const std::regex kComName(R"(COM[1-8])", std::regex::icase);
    if (!std::regex_match(spec.given, kComName)) {
        error = "port '" + spec.given + "': give a device path (/dev/ttyUSB0), a /dev/serial link, or COM1 to COM8";
        return std::nullopt;
    }
    // A COMn that stands for no device keeps an empty path: its unit reports
    // that when it opens the port, and the other units go on.
    char device[4096];
    if (QueryComPortDevice(spec.given.c_str(), device, sizeof device)) spec.device = device;
    return spec;
}

}  // namespace drovik::cli
