// ports.cpp - see ports.h.
#include "cli/ports.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/report.h"
#include "platform/win32/port_listing.h"
#include "station/station_file.h"
#include "station/station_plan.h"
#include "station/unit_outcome.h"

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

namespace {

using win32::SerialPortDescription;
using win32::UsbDescription;

constexpr const char* kNoPortHint =
    "check that the adapter is plugged in (lsusb lists it) and that its driver is loaded (dmesg names a "
    "ttyUSB or ttyACM device when it is plugged in)";

// The machine has no serial device of its own: said so, and that the rows
// listed (DROVIK_COMn paths, which may name anything) are all there is.
std::string NoPortLine(bool bRowsListed) {
    return std::string(bRowsListed ? "no serial ports found besides the DROVIK_COMn paths listed; "
                                  : "no serial ports found; ") +
           kNoPortHint;
}

// A latency timer above this holds the module's replies in the adapter.
constexpr int kLatencyTimerGoalMs = 1;

// A USB device names itself: its strings must not move the cursor or change
// the terminal, so control characters (C0, DEL, and C1 in UTF-8) become "?".
std::string Printable(const std::string& text) {
    // The text is walked byte by byte. In UTF-8 a C1 control is the byte C2 followed by 80 to 9F:
    // C2 9B turns into a single "?", while C2 B5, a printable micro sign, passes through both
    // bytes unchanged. A C2 at the very end of the text has no second byte to test and is copied
    // as it is.
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; without the cast a byte such as C2 would be negative and pass
        // for a control character below 0x20.
        const auto c = static_cast<unsigned char>(text[i]);
        const bool bC1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
                         static_cast<unsigned char>(text[i + 1]) >= 0x80;
        if (c < 0x20 || c == 0x7F || bC1) {
            shown += '?';
            if (bC1) ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

// Columns a text takes: UTF-8 continuation bytes take none.
std::size_t Columns(const std::string& text) {
    // A continuation byte has 10 as its top two bits, so what is counted is the first byte of
    // every character. A micro sign followed by "s" is three bytes but two columns.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string ComName(const win32::ComPortName& name) { return "COM" + std::to_string(name.number); }

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Joins the names with commas and stars those set by the environment, as in "COM1,COM3*".
// WriteNotes explains the star under the table.
std::string ComCell(const SerialPortDescription& port) {
    std::string cell;
    for (const win32::ComPortName& name : port.comNames) {
        if (!cell.empty()) cell += ',';
        cell += ComName(name) + (name.fromEnvironment ? "*" : "");
    }
    return cell.empty() ? "-" : cell;
}

std::string UsbCell(const UsbDescription& usb) {
    // An empty vendor id is the sign for "no USB device behind this port"; LookAlikes and PortJson
    // test the same field.
    if (usb.vendorId.empty()) return "-";
    std::string cell = usb.vendorId + ":" + usb.productId;
    for (const std::string* part : {&usb.manufacturer, &usb.product, &usb.serial}) {
        if (!part->empty()) cell += " " + *part;
    }
    return cell;
}

std::string DeviceCell(const SerialPortDescription& port) {
    if (port.device.empty()) return "(none)";
    return port.exists ? port.device : port.device + " (missing)";
}

std::string LatencyCell(const SerialPortDescription& port) {
    // The test is for a value being present, not for its size, so a timer of 0 shows as "0 ms" and
    // a port without a timer as "-".
    return port.latencyTimerMs ? std::to_string(*port.latencyTimerMs) + " ms" : "-";
}

using Row = std::vector<std::string>;

// A row per port; a port with more links than one goes on with a line per
// further link, its other cells blank.
std::vector<Row> TableRows(const std::vector<SerialPortDescription>& ports) {
    // The headings are the first row, so WriteTable has a front row to take its column count from
    // even when no port is listed.
    std::vector<Row> rows = {{"COM", "DEVICE", "BY-PATH", "BY-ID", "LATENCY", "USB"}};
    for (const SerialPortDescription& port : ports) {
        // The 1 gives a port without links its own row. With two by-path links and one by-id link
        // the port takes two lines, and the second has a blank BY-ID cell.
        const std::size_t nLines = std::max({std::size_t{1}, port.byPath.size(), port.byId.size()});
        for (std::size_t i = 0; i < nLines; ++i) {
            auto link = [&](const std::vector<std::string>& links) {
                return i < links.size() ? BaseName(links[i]) : std::string(i == 0 ? "-" : "");
            };
            if (i == 0) {
                rows.push_back({ComCell(port), DeviceCell(port), link(port.byPath), link(port.byId),
                                LatencyCell(port), UsbCell(port.usb)});
            } else {
                rows.push_back({"", "", link(port.byPath), link(port.byId), "", ""});
            }
        }
    }
    return rows;
}

// Works in two passes: the first finds each column's width, the second pads to it. Rows must not
// be empty, and no row may have more cells than the first, since widths is sized from that one.
// Widths are measured on the Printable text because replacing a two-byte control changes the
// length.
void WriteTable(const std::vector<Row>& rows, std::ostream& out) {
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], Columns(Printable(row[c])));
    }
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string cell = Printable(row[c]);
            line += cell;
            // Padding is counted in columns, not bytes, so accented names still line up. A cell of
            // 4 columns under a width of 12 gets 10 spaces: 8 to fill and 2 as the gap. The last
            // cell gets none.
            if (c + 1 < row.size()) line += std::string(widths[c] - Columns(cell) + 2, ' ');
        }
        // Blank cells at the end of a continuation line would leave trailing spaces. For a line of
        // spaces alone the search gives npos, and npos + 1 is 0, so the whole line goes.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

// Machine ports that USB cannot tell apart (same vendor, product and serial
// number), in groups of two or more, in listing order.
std::vector<std::vector<std::string>> LookAlikes(const std::vector<SerialPortDescription>& ports) {
    // std::tie builds a tuple of references, so two devices compare by the text of all three
    // fields without copying it. Two adapters that both report no serial number have equal empty
    // ones and can land in one group.
    auto identity = [](const UsbDescription& usb) {
        return std::tie(usb.vendorId, usb.productId, usb.serial);
    };
    // Holds pointers into ports, which stays unchanged while they are in use. An entry here and
    // the group at the same index belong together.
    std::vector<const UsbDescription*> kinds;
    std::vector<std::vector<std::string>> groups;
    for (const SerialPortDescription& port : ports) {
        if (!port.machinePort || port.usb.vendorId.empty()) continue;
        auto kind = std::find_if(kinds.begin(), kinds.end(),
                                 [&](const UsbDescription* k) { return identity(*k) == identity(port.usb); });
        if (kind == kinds.end()) {
            kinds.push_back(&port.usb);
            groups.push_back({port.device});
        } else {
            groups[static_cast<std::size_t>(kind - kinds.begin())].push_back(port.device);
        }
    }
    // Single ports are dropped after the loop; removing them earlier would break the match between
    // the indexes of kinds and groups.
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const auto& g) { return g.size() < 2; }),
                 groups.end());
    return groups;
}

// "a", "a and b", "a, b and c"
std::string Enumeration(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// The warning for adapters whose latency timer holds the module's replies,
// or "" when there are none.
std::string LatencyWarning(const std::vector<SerialPortDescription>& ports) {
    std::vector<std::string> slow;
    for (const SerialPortDescription& port : ports) {
        // The limit itself passes: 1 ms is not reported, 2 ms is. The presence test comes first
        // because an empty optional must not be read.
        if (port.latencyTimerMs && *port.latencyTimerMs > kLatencyTimerGoalMs)
            slow.push_back(port.device + " (" + LatencyCell(port) + ")");
    }
    if (slow.empty()) return "";
    return Enumeration(slow) + ": latency timer above " + std::to_string(kLatencyTimerGoalMs) +
           " ms, so each reply of the module can wait that long in the adapter; the udev rule in the README "
           "(Stations) sets " +
           std::to_string(kLatencyTimerGoalMs) + " ms at plug-in";
}

// What the marks mean, and what needs care, under the table.
void WriteNotes(const std::vector<SerialPortDescription>& ports, std::ostream& out) {
    // The flags are gathered over all ports first, so a mark's meaning is printed once however
    // many rows carry it. The system console lines are written during that pass and therefore come
    // before the other notes.
    bool bEnvironment = false;
    bool bLinks = false;
    bool bMissing = false;
    for (const SerialPortDescription& port : ports) {
        for (const win32::ComPortName& name : port.comNames)
            bEnvironment = bEnvironment || name.fromEnvironment;
        bLinks = bLinks || !port.byPath.empty() || !port.byId.empty();
        bMissing = bMissing || (!port.device.empty() && !port.exists);
        if (port.systemConsole) {
            for (const win32::ComPortName& name : port.comNames) {
                out << ComName(name) << ": DROVIK_COM" << name.number << " names the system console ("
                    << Printable(port.device) << "); it is never opened\n";
            }
        }
    }
    if (bEnvironment) out << "* set by DROVIK_COMn in the environment: the window's COMn opens that path\n";
    if (bMissing) out << "(missing): no file by that path, so nothing can open it\n";
    if (const std::string warning = LatencyWarning(ports); !warning.empty()) out << Printable(warning) << '\n';
    for (const std::vector<std::string>& group : LookAlikes(ports)) {
        out << Enumeration(group) << " look alike over USB (same vendor, product and serial number): "
            << "only their by-path names tell them apart\n";
    }
    if (bLinks) {
        out << "BY-PATH and BY-ID are links in /dev/serial/by-path and /dev/serial/by-id; flash by them with "
               "-p A1=/dev/serial/by-path/NAME\n";
    }
}

nlohmann::ordered_json PortJson(const SerialPortDescription& port) {
    nlohmann::ordered_json com = nlohmann::ordered_json::array();
    // Starting from an explicit array gives a port without COM names an empty list instead of
    // null.
    for (const win32::ComPortName& name : port.comNames)
        com.push_back({{"name", ComName(name)}, {"from_environment", name.fromEnvironment}});
    // What a port lacks is written as null and its key stays, so a reader finds the same keys for
    // every port. The device and the latency below follow the same rule.
    nlohmann::ordered_json usb = nullptr;
    if (!port.usb.vendorId.empty()) {
        usb = {{"vendor_id", port.usb.vendorId},
               {"product_id", port.usb.productId},
               {"manufacturer", port.usb.manufacturer},
               {"product", port.usb.product},
               {"serial", port.usb.serial}};
    }
    nlohmann::ordered_json device = nullptr;
    if (!port.device.empty()) device = port.device;
    nlohmann::ordered_json latency = nullptr;
    if (port.latencyTimerMs) latency = *port.latencyTimerMs;
    return {{"com", com},
            {"device", device},
            {"exists", port.exists},
            {"by_path", port.byPath},
            {"by_id", port.byId},
            {"usb", usb},
            {"latency_timer_ms", latency},
            {"machine_port", port.machinePort},
            {"system_console", port.systemConsole}};
}

}  // namespace

// One listing feeds both forms, so the rows, the warning and the no-port line agree with each
// other. The exit code is settled last, once everything for out has been written.
int RunPorts(bool bJson, std::ostream& out, std::ostream& err) {
    const std::vector<SerialPortDescription> ports = win32::ListSerialPorts();
    const bool bAnyMachinePort =
        std::any_of(ports.begin(), ports.end(), [](const auto& p) { return p.machinePort; });
    if (bJson) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        // The list starts as an array, so a machine without ports still gives a complete document
        // with an empty "ports" list.
        for (const SerialPortDescription& port : ports) list.push_back(PortJson(port));
        const nlohmann::ordered_json document = {{"schema", kJsonSchema}, {"ports", list}};
        // Invalid UTF-8 from a device becomes U+FFFD rather than an exception.
        out << document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
        if (const std::string warning = LatencyWarning(ports); !warning.empty())
            err << "drovik-cli: " << Printable(warning) << std::endl;
        if (!bAnyMachinePort) err << "drovik-cli: " << NoPortLine(!ports.empty()) << std::endl;
        return OutputWritten(out, "standard output", err) ? kExitDone : kExitRecords;
    }
    if (!ports.empty()) {
        WriteTable(TableRows(ports), out);
        WriteNotes(ports, out);
    }
    // Rows can be listed although none is a machine port; the argument then picks the wording that
    // mentions the DROVIK_COMn paths above.
    if (!bAnyMachinePort) out << NoPortLine(!ports.empty()) << '\n';
    return OutputWritten(out, "standard output", err) ? kExitDone : kExitRecords;
}

int RunPortsStationFile(std::ostream& out, std::ostream& err) {
    // The machine's own adapters: a DROVIK_COMn path is a test's or an
    // unusual setup's, not a station's position.
    std::vector<SerialPortDescription> ports;
    for (const SerialPortDescription& port : win32::ListSerialPorts())
        if (port.machinePort) ports.push_back(port);
    // By-path names stay with the USB socket, so they go first, in the
    // sockets' order; then by-id names, then bare devices (whose numbers
    // change with replugging).
    auto name = [](const SerialPortDescription& p) {
        // The order of this choice must match rank below: ports are grouped by the kind of name
        // they have and then sorted by that same name, which is also the one written to the file.
        return !p.byPath.empty() ? p.byPath.front() : !p.byId.empty() ? p.byId.front() : p.device;
    };
    std::stable_sort(ports.begin(), ports.end(), [&name](const auto& a, const auto& b) {
        // The tuple compares the rank first and the name only within one rank. Names compare as
        // text, so /dev/ttyUSB10 sorts before /dev/ttyUSB2.
        auto rank = [](const SerialPortDescription& p) { return !p.byPath.empty() ? 0 : !p.byId.empty() ? 1 : 2; };
        return std::tuple(rank(a), name(a)) < std::tuple(rank(b), name(b));
    });
    std::vector<StationFilePosition> positions;
    // The size is read before the new entry is added, so the first label is A1, the second A2, in
    // the sorted order.
    for (const SerialPortDescription& port : ports)
        positions.push_back({"A" + std::to_string(positions.size() + 1), name(port)});
    out << StationFileText(HostName(), positions) << std::flush;
    // The station file text is written even without positions. The hint goes to err, so output
    // redirected to a file holds the station file alone.
    if (positions.empty()) err << "drovik-cli: " << NoPortLine(false) << std::endl;
    return kExitDone;
}

}  // namespace drovik::cli
