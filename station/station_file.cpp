// station_file.cpp - see station_file.h.
#include "station/station_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "station/visible_text.h"

namespace drovik::station {

namespace {

// An error about a place in the file: "FILE:LINE: key 'image': ...".
struct FileError {
    std::string text;
};

std::string Place(const std::string& path, const toml::source_region& where) {
    return path + ":" + std::to_string(where.begin.line);
}

// Ends the reading by throwing, caught in LoadStationFile. As it never returns, callers use the
// checked value straight after the call without an else.
[[noreturn]] void Fail(const std::string& path, const toml::source_region& where, const std::string& key,
                       const std::string& what) {
    throw FileError{Place(path, where) + ": key '" + key + "': " + what};
}

// Refuses a value of another type, such as a number, and an empty text, so callers may take an
// empty field to mean that the key was not given.
std::string Text(const std::string& path, const toml::node& node, const std::string& key) {
    const std::optional<std::string> text = node.value<std::string>();
    if (!text) Fail(path, node.source(), key, "write a text in double quotes");
    if (text->empty()) Fail(path, node.source(), key, "must not be empty");
    return *text;
}

// A path in the file stands relative to the file's folder.
std::string Resolved(const std::string& file, const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    // "/srv/line/a.toml" with "../x.pmx" gives "/srv/x.pmx". This is worked out on the text alone:
    // the file need not exist and symbolic links are not followed. A station file named without a
    // folder leaves the path relative to the working directory.
    return (std::filesystem::path(file).parent_path() / path).lexically_normal().string();
}

// Takes capital and small letters alike; Read turns them to lower case afterwards.
bool IsHex64(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c) != 0; });
}

// Takes the keys in any order, so what is missing can be told only after the loop.
StationFilePosition Position(const std::string& path, const toml::node& node) {
    const toml::table* table = node.as_table();
    if (table == nullptr) Fail(path, node.source(), "position", "write each position as a [[position]] table");
    StationFilePosition position;
    for (const auto& [key, value] : *table) {
        const std::string name(key.str());
        if (name == "label") {
            position.label = Text(path, value, "label");
            const std::string problem = LabelProblem(position.label);
            if (!problem.empty())
                Fail(path, value.source(), name, "label '" + Escaped(position.label) + "' " + problem);
        } else if (name == "device") {
            position.device = Text(path, value, "device");
        } else if (name == "scanner") {
            position.scanner = Text(path, value, "scanner");
        } else {
            // An unknown key is an error, so a misspelt "scaner" is reported instead of leaving
            // the position without its scanner. The place given is that of the key, not of its
            // value.
            Fail(path, key.source(), name,
                 "unknown in a [[position]]; a position has a label, a device and optionally a scanner");
        }
    }
    // Text has refused empty values already, so an empty label or device here means that the key
    // is missing. The label is checked first because the message about the device names it.
    if (position.label.empty()) Fail(path, node.source(), "label", "every [[position]] needs a label (\"A1\")");
    if (position.device.empty())
        Fail(path, node.source(), "device", "position " + position.label + " needs a device (a path or COM1..COM8)");
    return position;
}

// The unit id keys (unit_id_plan.h), each a text.
std::optional<std::string> UnitIdFileKeys::*UnitIdKey(const std::string& name) {
    // The result is a pointer to a member, which Read applies to file.unitIds, so these keys share
    // one branch there. Null tells Read that the name is none of them and it goes on to its next
    // test.
    if (name == "scanner") return &UnitIdFileKeys::scanner;
    if (name == "scanner_line") return &UnitIdFileKeys::scannerLine;
    if (name == "unit_id") return &UnitIdFileKeys::unitId;
    if (name == "unit_id_pattern") return &UnitIdFileKeys::pattern;
    if (name == "rework_prefix") return &UnitIdFileKeys::reworkPrefix;
    return nullptr;
}

// shifts = ["06:00", "14:00", "22:00"]: local start times, each once.
std::vector<int> ShiftStarts(const std::string& path, const toml::node& node) {
    const toml::array* starts = node.as_array();
    const char* kWhat = "write the shifts' local start times as a list, such as [\"06:00\", \"14:00\", \"22:00\"]";
    // An empty list is refused too; a station without shifts leaves the key out.
    if (starts == nullptr || starts->empty()) Fail(path, node.source(), "shifts", kWhat);
    std::vector<int> minutes;
    for (const toml::node& start : *starts) {
        const std::optional<std::string> text = start.value<std::string>();
        auto digit = [&](std::size_t at) { return (*text)[at] >= '0' && (*text)[at] <= '9'; };
        // The size is tested before any character is looked at, and the digits before std::stoi
        // runs, so neither can go wrong on a text like "6:00" or "ab:cd".
        const bool bShape = text && text->size() == 5 && (*text)[2] == ':' && digit(0) && digit(1) && digit(3) &&
                            digit(4);
        // "14:30" gives 14 * 60 + 30 = 870. The -1 for a wrong shape is never stored, as the next
        // test fails on it.
        const int nMinutes = bShape ? std::stoi(text->substr(0, 2)) * 60 + std::stoi(text->substr(3)) : -1;
        // The shape alone would let "24:00" and "06:60" through; midnight is written "00:00".
        if (!bShape || std::stoi(text->substr(0, 2)) > 23 || std::stoi(text->substr(3)) > 59)
            Fail(path, start.source(), "shifts", "'" + Escaped(text.value_or("")) + "' is no time of day; " + kWhat);
        if (std::find(minutes.begin(), minutes.end(), nMinutes) != minutes.end())
            Fail(path, start.source(), "shifts", *text + " is given twice");
        minutes.push_back(nMinutes);
    }
    // LocalCalendar needs its starts ascending, while the file may list them in any order:
    // "22:00", "06:00" becomes 360, 1320.
    std::sort(minutes.begin(), minutes.end());
    return minutes;
}

// Goes once over the top-level keys; a key that is not given leaves its field as StationFile sets
// it, and none is required here. A toml++ table is sorted by key, so of several mistakes the one
// reported first is not always the one highest in the file.
StationFile Read(const std::string& path, const toml::table& table) {
    StationFile file;
    file.path = path;
    // Shared by all the positions, as one position alone cannot tell that its label is taken.
    std::set<std::string> labels;
    for (const auto& [key, value] : table) {
        const std::string name(key.str());
        if (name == "name") {
            file.name = Text(path, value, name);
            const std::string problem = StationNameProblem(*file.name);
            if (!problem.empty())
                Fail(path, value.source(), name, "the station name '" + Escaped(*file.name) + "' " + problem);
        } else if (name == "image") {
            file.image = Resolved(path, Text(path, value, name));
        } else if (name == "sha256") {
            std::string sha = Text(path, value, name);
            if (!IsHex64(sha)) Fail(path, value.source(), name, "write the image's SHA-256 as 64 hexadecimal digits");
            // Sha256Hex writes lower-case digits, so a pin given in capitals is brought to the
            // same form.
            std::transform(sha.begin(), sha.end(), sha.begin(), [](char c) { return std::tolower(c); });
            file.sha256 = sha;
        } else if (name == "records") {
            // This key takes two types: false sets noRecords, true is refused because it names no
            // file, and a value that is no boolean must be a text, taken as a path.
            if (const std::optional<bool> on = value.value<bool>()) {
                if (*on) Fail(path, value.source(), name, "write a file name, or false to keep no records");
                file.noRecords = true;
            } else {
                file.records = Resolved(path, Text(path, value, name));
            }
        } else if (name == "line_db") {
            // Kept as written, as is metrics below: these are not file paths, so the station
            // file's folder is not put before them.
            file.lineDb = Text(path, value, name);
        } else if (name == "metrics") {
            file.metrics = Text(path, value, name);
        } else if (name == "sound") {
            if (!value.is_boolean()) Fail(path, value.source(), name, "write true or false");
            file.sound = value.as_boolean()->get();
        } else if (name == "columns") {
            const std::optional<int64_t> columns =
                value.is_integer() ? std::optional<int64_t>(value.as_integer()->get()) : std::nullopt;
            // The range is tested on the 64-bit value, before the cast to int, so a huge number is
            // refused and cannot wrap into the range.
            if (!columns || *columns < 1 || *columns > 32)
                Fail(path, value.source(), name, "write the tiles per row as a number from 1 to 32");
            file.columns = static_cast<int>(*columns);
        } else if (name == "lock_after") {
            const std::optional<int64_t> after =
                value.is_integer() ? std::optional<int64_t>(value.as_integer()->get()) : std::nullopt;
            // Zero passes, as it means never; a negative number does not.
            if (!after || *after < 0 || *after > kMaxLockAfter)
                Fail(path, value.source(), name,
                     "write the failed units in a row that lock a position, from 1 to " +
                         std::to_string(kMaxLockAfter) + ", or 0 for never");
            file.lockAfter = static_cast<int>(*after);
        } else if (name == "lock_on_yield_flag") {
            if (!value.is_boolean()) Fail(path, value.source(), name, "write true or false");
            file.lockOnYieldFlag = value.as_boolean()->get();
        } else if (name == "operator") {
            file.operatorName = Text(path, value, name);
        } else if (name == "ask_operator") {
            if (!value.is_boolean()) Fail(path, value.source(), name, "write true or false");
            file.askOperator = value.as_boolean()->get();
        } else if (name == "allow_reflash") {
            file.unitIds.allowReflash = value.value<bool>();
            // The optional is stored first and tested after. Without a value Fail throws, and the
            // half-filled file is dropped with it.
            if (!file.unitIds.allowReflash) Fail(path, value.source(), name, "write true or false");
        } else if (std::optional<std::string> UnitIdFileKeys::*unitIdKey = UnitIdKey(name)) {
            file.unitIds.*unitIdKey = Text(path, value, name);
        } else if (name == "shifts") {
            file.shiftStarts = ShiftStarts(path, value);
        } else if (name == "position") {
            // [[position]] makes an array of tables. A single-bracket [position] makes one table,
            // which is no array and is refused here.
            const toml::array* positions = value.as_array();
            if (positions == nullptr) Fail(path, value.source(), name, "write each position as a [[position]] table");
            for (const toml::node& node : *positions) {
                StationFilePosition position = Position(path, node);
                // insert gives false in second when the label is already in the set; the place
                // reported is the later of the two tables.
                if (!labels.insert(position.label).second)
                    Fail(path, node.source(), "label", "label " + position.label + " is given twice");
                file.positions.push_back(std::move(position));
            }
        } else {
            Fail(path, key.source(), name,
                 "unknown; a station file knows name, image, sha256, records, line_db, metrics, sound, columns, "
                 "scanner, scanner_line, unit_id, unit_id_pattern, rework_prefix, allow_reflash, operator, "
                 "ask_operator, shifts, lock_after, lock_on_yield_flag and [[position]]");
        }
    }
    return file;
}

// A text as a TOML basic string.
std::string Quoted(const std::string& text) {
    // toml++ does the quoting, so a quote or a backslash in a name stays part of the text when the
    // file is read back.
    std::ostringstream out;
    out << toml::value<std::string>(text);
    return out.str();
}

}  // namespace

// Both kinds of failure, TOML that does not parse and a value that Read refuses, end as one text
// in error and an empty result. On success error is left as it was.
std::optional<StationFile> LoadStationFile(const std::string& path, std::string& error) {
    try {
        return Read(path, toml::parse_file(path));
    } catch (const toml::parse_error& e) {
        const toml::source_region& where = e.source();
        if (where.begin.line == 0) {
            error = "cannot read the station file " + path + ": " + std::string(e.description()) +
                    ". Check the path and its permissions.";
        } else {
            error = Place(path, where) + ": " + std::string(e.description()) + ". Fix the line and try again.";
        }
    } catch (const FileError& e) {
        error = e.text;
    }
    return std::nullopt;
}

// The optional keys are written as comments, so they take effect only once their "#" is removed.
// The name goes through Quoted because it comes from the caller.
std::string StationFileText(const std::string& name, const std::vector<StationFilePosition>& positions) {
    std::ostringstream text;
    text << "# A Drovik station file: edit the names, then run\n"
         << "#   drovik-cli flash --station THIS-FILE --loop\n"
         << "name = " << Quoted(name) << "          # the station name in every record\n"
         << "image = \"camera.pmx\"             # the image, relative to this file's folder\n"
         << "# sha256 = \"...\"                 # pins the image: another file is refused\n"
         << "# records = \"records.sqlite\"     # where the records go (false: none)\n"
         << "# line_db = \"postgresql://drovik_station@line-server/drovik\"  # the line's database; its "
            "password in ~/.pgpass\n"
         << "# metrics = \"127.0.0.1:9464\"     # serve Prometheus metrics on /metrics there\n"
         << "# lock_after = 3                 # failed units in a row that lock a position (0: never)\n"
         << "# lock_on_yield_flag = true      # also lock a position the yield flags on today's units\n";
    // The positions must come last: in TOML a key after a [[position]] header belongs to that
    // table, so a top-level key below it would be read as part of the position and refused as
    // unknown. A position's scanner is not written.
    for (const StationFilePosition& position : positions) {
        text << "\n[[position]]\n"
             << "label = " << Quoted(position.label) << '\n'
             << "device = " << Quoted(position.device) << '\n';
    }
    return text.str();
}

}  // namespace drovik::station
