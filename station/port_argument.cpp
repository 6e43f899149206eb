// port_argument.cpp - see port_argument.h.
#include "station/port_argument.h"

#include <cctype>

#include "platform/win32/win32.h"
#include "station/visible_text.h"

namespace drovik::station {

namespace {

// COM1 to COM8, in any case: the names the window's port list offers.
bool IsComName(const std::string& name) {
    return name.size() == 4 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(name[2])) == 'M' && name[3] >= '1' && name[3] <= '8';
}

}  // namespace

std::optional<PortArgument> ParsePortArgument(const std::string& argument, std::string& error) {
    if (HoldsControl(argument)) {
        error = "port '" + Escaped(argument) +
                "' holds a control character or an escape sequence; labels and paths must be plain text";
        return std::nullopt;
    }
    PortArgument port;
    port.given = argument;
    // "LABEL=path"; a path itself never holds "=" before its first "/".
    const std::size_t equals = argument.find('=');
    const std::size_t slash = argument.find('/');
    if (equals != std::string::npos && (slash == std::string::npos || equals < slash)) {
        port.label = argument.substr(0, equals);
        port.given = argument.substr(equals + 1);
        if (port.label.empty() || port.given.empty()) {
            error = "port '" + Escaped(argument) + "': write LABEL=PATH, for example A1=/dev/ttyUSB0";
            return std::nullopt;
        }
    } else {
        port.label = argument;
    }
    if (port.given.empty()) {
        error = "an empty port name; give a device path, a /dev/serial link, or COM1 to COM8";
        return std::nullopt;
    }
    // A label chosen has a label's length; a path that stands as its own
    // label is as long as the file system lets it be.
    const std::string problem = port.label == argument ? UnseenTextProblem(port.label) : LabelProblem(port.label);
    if (!problem.empty()) {
        error = "label '" + Escaped(port.label) + "' " + problem;
        return std::nullopt;
    }
    if (port.given.front() == '/') {
        port.device = port.given;
        return port;
    }
    if (!IsComName(port.given)) {
        error = "port '" + Escaped(port.given) +
                "': give a device path (/dev/ttyUSB0), a /dev/serial link, or COM1 to COM8";
        return std::nullopt;
    }
    // A COMn that stands for no device keeps an empty path: its unit reports
    // that when it opens the port, and the other units go on.
    char device[4096];
    if (QueryComPortDevice(port.given.c_str(), device, sizeof device)) port.device = device;
    return port;
}

}  // namespace drovik::station
