// station_plan.cpp - see station_plan.h.
#include "station/station_plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/win32/win32.h"
#include "station/records_store.h"
#include "station/station_file.h"
#include "station/visible_text.h"

namespace drovik::station {

namespace {

namespace fs = std::filesystem;

// Where udev keeps the links that name an adapter by its USB socket.
constexpr const char* kByPathFolder = "/dev/serial/by-path";

// The device a path stands for after every link; the path itself when it
// cannot be followed (a device not plugged in yet).
std::string DeviceBehind(const std::string& path) {
    std::error_code error;
    const fs::path device = fs::canonical(path, error);
    return error ? path : device.string();
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsHex64(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

std::string HostName() {
    char name[256];
    DWORD dwSize = sizeof name;
    if (!GetComputerNameA(name, &dwSize)) return "station";
    return name;
}

std::string ByPathOf(const std::string& device) {
    if (device.rfind(std::string(kByPathFolder) + "/", 0) == 0) return device;
    const std::string behind = DeviceBehind(device);
    std::error_code error;
    for (const fs::directory_entry& link : fs::directory_iterator(kByPathFolder, error)) {
        if (DeviceBehind(link.path().string()) == behind) return link.path().string();
    }
    return "";
}

std::optional<std::vector<PortArgument>> ResolvePositions(const std::vector<std::string>& arguments,
                                                           std::string& error) {
    std::vector<PortArgument> positions;
    for (const std::string& argument : arguments) {
        std::optional<PortArgument> port = ParsePortArgument(argument, error);
        if (!port) return std::nullopt;
        for (const PortArgument& earlier : positions) {
            if (earlier.label == port->label) {
                error = "label " + port->label + " is given twice; give each position its own label";
                return std::nullopt;
            }
            // One adapter named twice (by a link and by its path) would fight
            // itself for the port.
            if (!port->device.empty() && !earlier.device.empty() &&
                DeviceBehind(earlier.device) == DeviceBehind(port->device)) {
                error = "positions " + earlier.label + " and " + port->label + " name one device (" +
                        DeviceBehind(port->device) + "); give each adapter once";
                return std::nullopt;
            }
        }
        positions.push_back(std::move(*port));
    }
    return positions;
}

std::optional<StationPlan> PlanStation(const StationChoices& choices, std::string& error) {
    std::optional<StationFile> file;
    if (choices.stationFile) {
        file = LoadStationFile(*choices.stationFile, error);
        if (!file) return std::nullopt;
    }
    auto fromFile = [&file](std::optional<std::string> StationFile::*member) -> std::optional<std::string> {
        return file ? (*file).*member : std::nullopt;
    };

    StationPlan plan;
    const std::optional<std::string> imagePath = choices.image ? choices.image : fromFile(&StationFile::image);
    if (!imagePath) {
        error = "no image: give the image file, or a station file with image = \"...\"";
        return std::nullopt;
    }
    std::optional<Image> image = LoadImage(*imagePath, error);
    if (!image) return std::nullopt;
    if (!image->fits) {
        error = TooLargeReason(*imagePath, image->fileBytes);
        return std::nullopt;
    }
    if (image->bytes.empty()) {
        error = EmptyImageReason(*imagePath);
        return std::nullopt;
    }
    if (const std::optional<std::string> pin = choices.sha256 ? choices.sha256 : fromFile(&StationFile::sha256)) {
        if (!IsHex64(*pin)) {
            error = "--sha256 takes the image's SHA-256 as 64 hexadecimal digits";
            return std::nullopt;
        }
        if (Lower(*pin) != image->sha256) {
            error = "the image " + *imagePath + " is not the one pinned: its SHA-256 is " + image->sha256 +
                    ", not " + Lower(*pin) + ". Choose the right file, or change the pin.";
            return std::nullopt;
        }
    }
    plan.image = std::move(*image);

    std::vector<std::string> arguments = choices.ports;
    if (arguments.empty() && file) {
        for (const StationFilePosition& position : file->positions) {
            // A label cannot hold "=" in a -p argument, but it can in a file.
            if (position.label.find('=') != std::string::npos) {
                error = file->path + ": label '" + position.label + "' must not hold '='";
                return std::nullopt;
            }
            arguments.push_back(position.label + "=" + position.device);
        }
    }
    if (arguments.empty()) {
        error = "no port: give one with -p, or a station file with [[position]] tables";
        return std::nullopt;
    }
    std::optional<std::vector<PortArgument>> positions = ResolvePositions(arguments, error);
    if (!positions) return std::nullopt;
    plan.positions = std::move(*positions);
    for (const PortArgument& position : plan.positions) plan.byPaths.push_back(ByPathOf(position.device));

    const std::optional<std::string> name = choices.name ? choices.name : fromFile(&StationFile::name);
    plan.name = name ? *name : HostName();
    if (const std::string problem = StationNameProblem(plan.name); !problem.empty()) {
        error = (name ? "the station name '" : "the machine's name '") + Escaped(plan.name) + "' " + problem +
                (name ? "" : "; give the station a name");
        return std::nullopt;
    }

    if (choices.records) {
        plan.records = choices.records;
    } else if (!choices.noRecords && !(file && file->noRecords)) {
        plan.records = fromFile(&StationFile::records);
        if (!plan.records) {
            plan.records = DefaultRecordsPath();
            if (plan.records->empty()) {
                error = "no folder for the records: neither XDG_STATE_HOME nor HOME is set to a full path. Give "
                        "--records FILE, or --no-records to keep none.";
                return std::nullopt;
            }
        }
    }
    if (choices.noRecords) plan.records.reset();
    plan.lineDb = choices.lineDb ? choices.lineDb : fromFile(&StationFile::lineDb);

    // A position's own scanner goes with the file's positions, not with -p's.
    std::vector<std::string> positionScanners;
    if (choices.ports.empty() && file)
        for (const StationFilePosition& position : file->positions) positionScanners.push_back(position.scanner);
    std::optional<UnitIdPlan> unitIds = PlanUnitIds(choices.unitIds, file ? file->unitIds : UnitIdFileKeys(),
                                                    positionScanners, plan.positions, error);
    if (!unitIds) return std::nullopt;
    plan.unitIds = std::move(*unitIds);
    plan.operatorName = choices.operatorName ? *choices.operatorName : file ? file->operatorName.value_or("") : "";
    if (!plan.operatorName.empty())
        if (const std::string problem = StationNameProblem(plan.operatorName); !problem.empty()) {
            error = "the operator '" + Escaped(plan.operatorName) + "' " + problem;
            return std::nullopt;
        }
    return plan;
}

}  // namespace drovik::station
