// port_argument.cpp - see port_argument.h.
#include "station/port_argument.h"

#include <cctype>

#include "platform/win32/win32.h"

namespace drovik::station {

namespace {

// COM1 to COM8, in any case: the names the window's port list offers.
bool IsComName(const std::string& name) {
    return name.size() == 4 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
           std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
           std::toupper(static_cast<unsigned char>(name[2])) == 'M' && name[3] >= '1' && name[3] <= '8';
}

// The first control character (C0, DEL, or C1 in UTF-8) in text, or npos. A
// label goes to terminals and logs as it is: an escape sequence or a
// carriage return there would rewrite what the operator sees.
std::size_t FindControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return i;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return i;
    }
    return std::string::npos;
}

// text with its control characters written as \xNN, fit to be shown.
std::string Shown(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xC2 && FindControl(text.substr(i, 2)) == 0) {  // a C1 control: both its bytes
            shown += std::string("\\xC2\\x") + kHex[static_cast<unsigned char>(text[i + 1]) >> 4] +
                     kHex[static_cast<unsigned char>(text[i + 1]) & 15];
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 15];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

}  // namespace

std::optional<PortArgument> ParsePortArgument(const std::string& argument, std::string& error) {
    if (FindControl(argument) != std::string::npos) {
        error = "port '" + Shown(argument) +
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
            error = "port '" + argument + "': write LABEL=PATH, for example A1=/dev/ttyUSB0";
            return std::nullopt;
        }
    } else {
        port.label = argument;
    }
    if (port.given.empty()) {
        error = "an empty port name; give a device path, a /dev/serial link, or COM1 to COM8";
        return std::nullopt;
    }
    if (port.given.front() == '/') {
        port.device = port.given;
        return port;
    }
    if (!IsComName(port.given)) {
        error = "port '" + port.given + "': give a device path (/dev/ttyUSB0), a /dev/serial link, or COM1 to COM8";
        return std::nullopt;
    }
    // A COMn that stands for no device keeps an empty path: its unit reports
    // that when it opens the port, and the other units go on.
    char device[4096];
    if (QueryComPortDevice(port.given.c_str(), device, sizeof device)) port.device = device;
    return port;
}

}  // namespace drovik::station
