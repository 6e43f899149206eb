// records_command.cpp - see records_command.h.
#include "cli/records_command.h"

#include <cmath>
#include <vector>

#include "cli/line_command.h"
#include "cli/text_table.h"
#include "station/image.h"
#include "station/iso_time.h"
#include "station/unit_outcome.h"

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

namespace {

using station::UnitRecord;

constexpr const char* kRecordsFooter =
    "The records live in $XDG_STATE_HOME/drovik/records.sqlite (~/.local/state/drovik/records.sqlite) unless "
    "--records names another file. Times are UTC. To back the file up while stations write it: "
    "sqlite3 FILE \".backup copy\"\n"
    "Exit codes: 0 listed (also when no record passes the filters); 2 usage error, or the records file "
    "cannot "
    "be read.\n";

// Seconds to the millisecond, as the records' times are.
double Milliseconds(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

std::string Shortened(const std::string& sha256) { return sha256.substr(0, 12); }

void WriteTable(const std::vector<UnitRecord>& records, std::ostream& out) {
    const std::vector<TextColumn> columns = {
        {"ENDED"},          {"STATION"},       {"POSITION"}, {"UNIT", true}, {"RESULT"}, {"WAITING", true},
        {"TRANSFER", true}, {"RESENDS", true}, {"IMAGE"},    {"CODE"},       {"REASON"},
    };
    std::vector<std::vector<std::string>> rows;
    for (const UnitRecord& r : records) {
        rows.push_back({r.ended, r.station, r.position, std::to_string(r.unit), r.result,
                        FormatDuration(r.waitingSeconds), FormatDuration(r.transferSeconds),
                        std::to_string(r.resends), Shortened(r.imageSha256), r.code, r.reason});
    }
    WriteTextTable(columns, rows, out);
}

void WriteCsv(const std::vector<UnitRecord>& records, std::ostream& out) {
    auto line = [&](const nlohmann::ordered_json& record, bool bKeys) {
        bool bFirst = true;
        for (const auto& [key, value] : record.items()) {
            if (!bFirst) out << ',';
            bFirst = false;
            out << CsvField(bKeys ? key : value.is_string() ? value.get<std::string>() : value.dump());
        }
        out << "\r\n";
    };
    line(RecordJson(UnitRecord{}), true);
    for (const UnitRecord& record : records) line(RecordJson(record), false);
}

std::string TimeBoundError(std::string& text) {
    if (station::IsTimeBound(text)) return "";
    const std::string impossible = station::ImpossibleTimeReason(text);
    return "\"" + text + "\" is not a UTC time" + (impossible.empty() ? "" : ": " + impossible) +
           "; give one such as 2026-12-16 or 2026-12-16T07:12";
}

}  // namespace

void AddRecordsFileOption(CLI::App& command, std::string& recordsPath) {
    command
        .add_option("--records", recordsPath,
                    "The records file; by default $XDG_STATE_HOME/drovik/records.sqlite, else "
                    "~/.local/state/drovik/records.sqlite")
        ->type_name("FILE");
}

void AddFilterOptions(CLI::App& command, station::RecordFilter& filter, bool bUnitFilters) {
    const CLI::Validator time(TimeBoundError, "");
    command
        .add_option(
            "--since", filter.since,
            "Only units that ended at TIME or later (UTC, ISO 8601: 2026-12-16, 2026-12-16T07:12:01.340Z or "
            "any part of it); a date alone is from the start of that day")
        ->type_name("TIME")
        ->check(time);
    command
        .add_option(
            "--until", filter.until,
            "Only units that ended at TIME or earlier, at the precision given: a date alone is to the end "
            "of that day, 2026-12-16T07 to the end of that hour")
        ->type_name("TIME")
        ->check(time);
    command.add_option("--station-name", filter.station, "Only the units of this station")->type_name("NAME");
    command
        .add_option(
            "--image", filter.image,
            "Only the units flashed with this image: the start of its SHA-256 (as check shows it), or "
            "its path as the station recorded it")
        ->type_name("SHA256|PATH");
    if (!bUnitFilters) return;
    command.add_option("--position", filter.position, "Only the units of this position (its label)")
        ->type_name("LABEL");
    command.add_option("--result", filter.result, "Only the units that ended so")
        ->type_name("RESULT")
        ->check(CLI::IsMember({"done", "failed", "incomplete", "stopped", "port-error", "no-module"}));
}

CLI::App* AddRecordsCommand(CLI::App& app, RecordsOptions& options) {
    CLI::App* command = app.add_subcommand(
        "records", "List the station's records, one per unit, newest first (a table, JSON Lines or CSV)");
    command->footer(kRecordsFooter);
    AddRecordsFileOption(*command, options.recordsPath);
    AddLineDbOption(*command, options.lineDb);
    AddFilterOptions(*command, options.filter, true);
    CLI::Option* json =
        command->add_flag("--json", options.bJson, "JSON Lines on stdout: one record per line");
    CLI::Option* csv =
        command->add_flag("--csv", options.bCsv, "CSV on stdout (RFC 4180: a header line, CRLF line ends)");
    json->excludes(csv);
    return command;
}

std::unique_ptr<station::RecordsStore> OpenRecordsToRead(const std::string& recordsPath, std::ostream& err) {
    const std::string path = recordsPath.empty() ? station::DefaultRecordsPath() : recordsPath;
    if (path.empty()) {
        err << "drovik-cli: neither XDG_STATE_HOME nor HOME names a folder, so there is no default records "
               "file; name one with --records FILE"
            << std::endl;
        return nullptr;
    }
    std::string error;
    std::unique_ptr<station::RecordsStore> store = station::RecordsStore::OpenForReading(path, error);
    if (!store) err << "drovik-cli: " << error << std::endl;
    return store;
}

bool ReadRecords(const std::string& recordsPath, const std::string& lineDb, const station::RecordFilter& filter,
                 std::vector<UnitRecord>& records, std::string& where, std::ostream& err) {
    std::string error;
    if (!lineDb.empty()) {
        const std::unique_ptr<station::LineConnection> line = OpenLineToRead(lineDb, err);
        if (!line) return false;
        where = "the line's database " + station::RedactedConnectionString(lineDb);
        records = line->Query(filter, error);
    } else {
        const std::unique_ptr<station::RecordsStore> store = OpenRecordsToRead(recordsPath, err);
        if (!store) return false;
        where = Shown(store->Path());
        records = store->Query(filter, error);
    }
    if (!error.empty()) {
        err << "drovik-cli: " << error << std::endl;
        return false;
    }
    return true;
}

int RunRecords(const RecordsOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<UnitRecord> records;
    std::string where;
    if (!ReadRecords(options.recordsPath, options.lineDb, options.filter, records, where, err)) return kExitUsage;
    if (options.bJson) {
        for (const UnitRecord& record : records)
            out << RecordJson(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    } else if (options.bCsv) {
        WriteCsv(records, out);
    } else if (records.empty()) {
        out << "No records in " << where << " pass the filters.\n";
    } else {
        WriteTable(records, out);
    }
    out << std::flush;
    return kExitDone;
}

nlohmann::ordered_json RecordJson(const UnitRecord& record) {
    nlohmann::ordered_json json;
    json["id"] = record.id;
    json["station"] = record.station;
    json["position"] = record.position;
    json["device"] = record.device;
    json["by_path"] = record.byPath;
    json["unit"] = record.unit;
    json["image_path"] = record.imagePath;
    json["image_bytes"] = record.imageBytes;
    json["image_sha256"] = record.imageSha256;
    json["started"] = record.started;
    json["detected"] = record.detected;
    json["ended"] = record.ended;
    json["waiting_s"] = Milliseconds(record.waitingSeconds);
    json["transfer_s"] = Milliseconds(record.transferSeconds);
    json["result"] = record.result;
    json["code"] = record.code;
    json["reason"] = record.reason;
    json["resends"] = record.resends;
    json["version"] = record.version;
    return json;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

}  // namespace drovik::cli
