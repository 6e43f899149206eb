// station_plan.cpp - see station_plan.h.
#include "station/station_plan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "platform/win32/win32.h"
#include "station/device_identity.h"
#include "station/records_store.h"
#include "station/station_file.h"
#include "station/visible_text.h"

namespace drovik::station {

namespace {

namespace fs = std::filesystem;

// Where udev keeps the links that name an adapter by its USB socket.
constexpr const char* kByPathFolder = "/dev/serial/by-path";

// Used on both sides of the pin check, so a pin typed in capitals still matches.
std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Digits of either case pass, so PlanStation lowers the pin before comparing it. The length is
// tested first: 63 digits fail without a look at the characters.
bool IsHex64(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

std::string HostName() {
    // dwSize goes in as the room in the buffer, terminating zero included. If the call fails, the
    // fixed name "station" stands in, so the result is never left unset.
    char name[256];
    DWORD dwSize = sizeof name;
    if (!GetComputerNameA(name, &dwSize)) return "station";
    return name;
}

// front() is valid because ByPathsOf returns exactly one entry for each device it is given. Each
// call reads the folder again, so use ByPathsOf for a list.
std::string ByPathOf(const std::string& device) { return ByPathsOf({device}).front(); }

// The result runs parallel to devices: entry i belongs to devices[i] and stays "" when no link
// leads to it.
std::vector<std::string> ByPathsOf(const std::vector<std::string>& devices) {
    std::vector<std::string> byPaths(devices.size());
    // Each link of the folder resolved once, whatever the count of devices.
    std::unordered_map<std::string, std::string> linkOf;
    std::error_code error;
    // Passing an error_code makes a folder that cannot be opened yield an empty range instead of
    // an exception. The loop then adds nothing, and devices not already named by a by-path link
    // get "".
    for (const fs::directory_entry& link : fs::directory_iterator(kByPathFolder, error))
        linkOf.emplace(DeviceKey(link.path().string()), link.path().string());
    // The closing slash keeps a sibling folder such as /dev/serial/by-path-old from matching.
    const std::string prefix = std::string(kByPathFolder) + "/";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // A device already named by its link keeps that text as given, even when the link does not
        // exist at the moment.
        if (devices[i].rfind(prefix, 0) == 0) {
            byPaths[i] = devices[i];
            continue;
        }
        const auto found = linkOf.find(DeviceKey(devices[i]));
        if (found != linkOf.end()) byPaths[i] = found->second;
    }
    return byPaths;
}

// Keeps the order of the arguments, which PlanStation relies on to pair positions with by-path
// links and scanners by index. Stops at the first bad argument, with the reason in error.
std::optional<std::vector<PortArgument>> ResolvePositions(const std::vector<std::string>& arguments,
                                                           std::string& error) {
    std::vector<PortArgument> positions;
    // Each label and each device once, each device looked at once: a check
    // that stays linear however many ports a station has.
    std::unordered_set<std::string> labels;
    std::unordered_map<std::string, std::string> labelOfDevice;
    for (const std::string& argument : arguments) {
        std::optional<PortArgument> port = ParsePortArgument(argument, error);
        if (!port) return std::nullopt;
        if (!labels.insert(port->label).second) {
            error = "label " + port->label + " is given twice; give each position its own label";
            return std::nullopt;
        }
        // One adapter named twice (by a link and by its path) would fight
        // itself for the port.
        if (!port->device.empty()) {
            // When the key is already there, emplace changes nothing and returns the earlier
            // entry. With A1=/dev/ttyUSB0 followed by A2= and a link to the same adapter,
            // earlier->second is A1, so the message can name both positions.
            const auto [earlier, fresh] = labelOfDevice.emplace(DeviceKey(port->device), port->label);
            if (!fresh) {
                error = "positions " + earlier->second + " and " + port->label + " name one device (" +
                        DeviceBehind(port->device) + "); give each adapter once";
                return std::nullopt;
            }
        }
        // The move comes last because the checks above still read the label and the device.
        positions.push_back(std::move(*port));
    }
    return positions;
}

// Settles the parts one after another and returns at the first that fails, with its reason in
// error. The order matters: the image is checked before the positions, and the unit ids are
// planned only once plan.positions is filled.
std::optional<StationPlan> PlanStation(const StationChoices& choices, std::string& error) {
    std::optional<StationFile> file;
    if (choices.stationFile) {
        file = LoadStationFile(*choices.stationFile, error);
        if (!file) return std::nullopt;
    }
    // Takes a pointer to a member so that one lambda serves each optional text field of the
    // station file. Without a station file it gives nullopt, the same as a key left out.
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
    // A pin from the choices replaces the one in the file; they are not both checked. With
    // neither, the image is taken without a comparison.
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
    // Ports given as arguments replace the file's positions as a whole; the two lists are never
    // merged.
    if (arguments.empty() && file) {
        for (const StationFilePosition& position : file->positions) {
            // A label cannot hold "=" in a -p argument, but it can in a file.
            if (position.label.find('=') != std::string::npos) {
                error = file->path + ": label '" + position.label + "' must not hold '='";
                return std::nullopt;
            }
            // Joined into the same LABEL=DEVICE form as an argument, so positions from the file
            // pass the same parsing and duplicate checks in ResolvePositions.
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
    std::vector<std::string> devices;
    for (const PortArgument& position : plan.positions) devices.push_back(position.device);
    plan.byPaths = ByPathsOf(devices);

    const std::optional<std::string> name = choices.name ? choices.name : fromFile(&StationFile::name);
    plan.name = name ? *name : HostName();
    // The machine's name is checked as strictly as a given one; only the wording of the error
    // differs.
    if (const std::string problem = StationNameProblem(plan.name); !problem.empty()) {
        error = (name ? "the station name '" : "the machine's name '") + Escaped(plan.name) + "' " + problem +
                (name ? "" : "; give the station a name");
        return std::nullopt;
    }

    // A records path among the choices beats noRecords in the file. The default path is reached
    // only when neither side names a file or declines records.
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
    // Comes after the choice of path, so noRecords among the choices also clears a path given
    // beside it.
    if (choices.noRecords) plan.records.reset();
    plan.lineDb = choices.lineDb ? choices.lineDb : fromFile(&StationFile::lineDb);
    plan.metrics = choices.metrics ? choices.metrics : fromFile(&StationFile::metrics);

    // A position's own scanner goes with the file's positions, not with -p's.
    std::vector<std::string> positionScanners;
    // Lines up with plan.positions by index, since the arguments were built from the same list in
    // the same order.
    if (choices.ports.empty() && file)
        for (const StationFilePosition& position : file->positions) positionScanners.push_back(position.scanner);
    std::optional<UnitIdPlan> unitIds = PlanUnitIds(choices.unitIds, file ? file->unitIds : UnitIdFileKeys(),
                                                    positionScanners, plan.positions, error);
    if (!unitIds) return std::nullopt;
    plan.unitIds = std::move(*unitIds);
    plan.operatorName = choices.operatorName ? *choices.operatorName : file ? file->operatorName.value_or("") : "";
    plan.bAskOperator = file && file->askOperator;
    // An empty name means nobody was named and is allowed, so only a name that was given is
    // checked.
    if (!plan.operatorName.empty())
        if (const std::string problem = StationNameProblem(plan.operatorName); !problem.empty()) {
            error = "the operator '" + Escaped(plan.operatorName) + "' " + problem;
            return std::nullopt;
        }
    if (const std::optional<int> after = choices.lockAfter ? choices.lockAfter : file ? file->lockAfter : std::nullopt)
        plan.locks.nFailuresInRow = *after;
    // The condition asks whether a value is set, not whether it is true. A choice of false is
    // therefore stored too, and overrides true in the file.
    if (const std::optional<bool> onFlag = choices.lockOnYieldFlag ? choices.lockOnYieldFlag
                                           : file                  ? file->lockOnYieldFlag
                                                                   : std::nullopt)
        plan.locks.bOnYieldFlag = *onFlag;
    return plan;
}

}  // namespace drovik::station
