// yield_command.cpp - see yield_command.h.
#include "cli/yield_command.h"

#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/first_pass_output.h"
#include "cli/line_command.h"
#include "cli/records_command.h"
#include "cli/text_table.h"
#include "station/unit_outcome.h"
#include "station/yield_stats.h"

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

namespace {

using station::YieldCount;
using station::YieldReport;
using station::YieldRules;

std::string Percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value * 100.0);
    return text;
}

std::string YieldFooter(const YieldRules& rules) {
    return "What counts: done is a unit done; failed, incomplete, port-error and no-module are units failed; "
           "stopped (interrupted before anything was sent, the module untouched) is no unit, and is shown "
           "apart. "
           "A day is the UTC date of a unit's end.\n"
           "How a position is flagged: Fisher's exact test, one-sided, compares the position's failures with "
           "those of all the other positions of its station (failed and done, this position against the "
           "others). A position with at least " +
           std::to_string(rules.minUnits) +
           " units is flagged when it fails more often than the others and its p-value is below " +
           Percent(rules.alpha) +
           " % divided by the number of positions of the station so tested (Bonferroni: a station's flags "
           "are "
           "false at most " +
           Percent(rules.alpha) +
           " % of the time). A flagged position points at its cable, adapter or fixture.\n"
           "Exit codes: 0 counted (also when no record passes the filters); 2 usage error, or the records "
           "file "
           "cannot be read.\n";
}

// "96.0 %", or "-" with no units.
std::string YieldCell(const YieldCount& count) {
    if (count.Units() == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", count.Yield() * 100.0);
    return text;
}

std::string PCell(double p) {
    char text[32];
    std::snprintf(text, sizeof text, p >= 0.001 ? "%.3f" : "%.1e", p);
    return text;
}

std::vector<std::string> CountCells(const YieldCount& count) {
    return {std::to_string(count.done), std::to_string(count.failed), YieldCell(count),
            std::to_string(count.stopped)};
}

std::vector<TextColumn> WithCountColumns(std::vector<TextColumn> columns) {
    for (const char* title : {"DONE", "FAILED", "YIELD", "STOPPED"}) columns.push_back({title, true});
    return columns;
}

std::vector<std::string> Row(std::vector<std::string> cells, const YieldCount& count) {
    for (std::string& cell : CountCells(count)) cells.push_back(std::move(cell));
    return cells;
}

void WriteTables(const YieldReport& report, std::ostream& out) {
    out << "Per position\n";
    std::vector<std::vector<std::string>> rows;
    for (const auto& position : report.positions) {
        std::vector<std::string> row = Row({position.station, position.position}, position.count);
        row.push_back(position.tested ? PCell(position.p) : "-");
        row.push_back(position.flagged ? "FLAGGED" : "");
        rows.push_back(std::move(row));
    }
    std::vector<TextColumn> columns = WithCountColumns({{"STATION"}, {"POSITION"}});
    columns.push_back({"P", true});
    columns.push_back({"FLAG"});
    WriteTextTable(columns, rows, out);

    out << "\nPer image\n";
    rows.clear();
    for (const auto& image : report.images)
        rows.push_back(Row({image.sha256.substr(0, 12), image.path}, image.count));
    WriteTextTable(WithCountColumns({{"IMAGE"}, {"PATH"}}), rows, out);

    out << "\nPer day (UTC)\n";
    rows.clear();
    for (const auto& day : report.days) rows.push_back(Row({day.day}, day.count));
    WriteTextTable(WithCountColumns({{"DAY"}}), rows, out);

    out << "\nPer station\n";
    rows.clear();
    for (const auto& station : report.stations) rows.push_back(Row({station.station}, station.count));
    if (report.stations.size() > 1) rows.push_back(Row({"(all)"}, report.total));
    WriteTextTable(WithCountColumns({{"STATION"}}), rows, out);

    bool bFirstFlag = true;
    for (const auto& position : report.positions) {
        if (!position.flagged) continue;
        if (bFirstFlag) out << '\n';
        bFirstFlag = false;
        out << Shown(position.position) << " of " << Shown(position.station)
            << " fails more often than the station's other positions (" << position.count.failed << " of "
            << position.count.Units() << " units, p = " << PCell(position.p)
            << "): check its cable, adapter and fixture\n";
    }
}

nlohmann::ordered_json CountJson(nlohmann::ordered_json json, const YieldCount& count) {
    json["done"] = count.done;
    json["failed"] = count.failed;
    json["units"] = count.Units();
    json["yield"] =
        count.Units() > 0 ? nlohmann::ordered_json(count.Yield()) : nlohmann::ordered_json(nullptr);
    json["stopped"] = count.stopped;
    return json;
}

nlohmann::ordered_json ReportJson(const YieldReport& report, const YieldRules& rules) {
    nlohmann::ordered_json json;
    json["rules"] = {{"test", "fisher-exact-one-sided"},
                     {"against", "the other positions of the station"},
                     {"alpha", rules.alpha},
                     {"correction", "bonferroni"},
                     {"min_units", rules.minUnits}};
    json["stations"] = nlohmann::ordered_json::array();
    for (const auto& station : report.stations) {
        nlohmann::ordered_json item = CountJson({{"station", station.station}}, station.count);
        item["positions_tested"] = station.nTested;
        item["threshold"] = station.nTested > 0 ? nlohmann::ordered_json(station.threshold) : nullptr;
        json["stations"].push_back(std::move(item));
    }
    json["positions"] = nlohmann::ordered_json::array();
    for (const auto& position : report.positions) {
        nlohmann::ordered_json item =
            CountJson({{"station", position.station}, {"position", position.position}}, position.count);
        item["p"] = position.tested ? nlohmann::ordered_json(position.p) : nullptr;
        item["flagged"] = position.flagged;
        json["positions"].push_back(std::move(item));
    }
    json["images"] = nlohmann::ordered_json::array();
    for (const auto& image : report.images)
        json["images"].push_back(
            CountJson({{"image_sha256", image.sha256}, {"image_path", image.path}}, image.count));
    json["days"] = nlohmann::ordered_json::array();
    for (const auto& day : report.days) json["days"].push_back(CountJson({{"day", day.day}}, day.count));
    json["total"] = CountJson(nlohmann::ordered_json::object(), report.total);
    return json;
}

// A yield as JSON gives it, a fraction of 1: "0.96".
std::string Fraction(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// One row per count, every table in one: the keys its table has, the others
// empty.
void WriteYieldCsv(const YieldReport& report, std::ostream& out) {
    out << "table,station,position,image_sha256,image_path,day,done,failed,units,yield,stopped,p,flagged\r\n";
    auto row = [&out](const std::vector<std::string>& keys, const YieldCount& count, const std::string& p,
                      const std::string& flagged) {
        for (const std::string& key : keys) out << CsvField(key) << ',';
        out << count.done << ',' << count.failed << ',' << count.Units() << ','
            << (count.Units() > 0 ? Fraction(count.Yield()) : "") << ',' << count.stopped
            << ',' << p << ',' << flagged << "\r\n";
    };
    for (const auto& position : report.positions)
        row({"position", position.station, position.position, "", "", ""}, position.count,
            position.tested ? PCell(position.p) : "", position.flagged ? "true" : "false");
    for (const auto& image : report.images) row({"image", "", "", image.sha256, image.path, ""}, image.count, "", "");
    for (const auto& day : report.days) row({"day", "", "", "", "", day.day}, day.count, "", "");
    for (const auto& station : report.stations) row({"station", station.station, "", "", "", ""}, station.count, "", "");
    row({"total", "", "", "", "", ""}, report.total, "", "");
}

}  // namespace

CLI::App* AddYieldCommand(CLI::App& app, YieldOptions& options) {
    CLI::App* command =
        app.add_subcommand("yield",
                           "Count units done and failed, and the yield, per position, per image, per day and "
                           "per station from the "
                           "records; flag a position that fails more often than the station's others");
    command->footer(YieldFooter(YieldRules{}));
    AddRecordsFileOption(*command, options.recordsPath);
    AddLineDbOption(*command, options.lineDb);
    AddRecordsSourceOptions(*command, options.source);
    AddFilterOptions(*command, options.filter, false);
    CLI::Option* json = command->add_flag("--json", options.bJson, "One JSON document on stdout");
    command
        ->add_flag("--csv", options.bCsv,
                   "CSV on stdout (RFC 4180): one row per count, its table in the first column (position, "
                   "image, day, station, total)")
        ->excludes(json);
    return command;
}

int RunYield(const YieldOptions& options, std::ostream& out, std::ostream& err) {
    // Counted as the records are read, in one pass over the fields the counts
    // need: memory for the counts alone, whatever the number of records.
    station::YieldTally tally;
    std::string where;
    std::string recordsPath = options.recordsPath;
    std::string lineDb = options.lineDb;
    if (!ApplyStationFile(options.source, recordsPath, lineDb, err)) return kExitUsage;
    // The first-pass yield looks at the units that carry a module's id: only
    // those are kept, with the few fields it needs.
    std::vector<station::UnitRecord> withIds;
    std::vector<std::string> fields = station::YieldTally::FieldsUsed();
    fields.push_back("unit_id");
    if (!ForEachRecord(
            recordsPath, lineDb, options.filter,
            [&](const station::UnitRecord& record) {
                tally.Add(record);
                if (!record.unitId.empty()) withIds.push_back(record);
            },
            where, err, fields))
        return kExitUsage;
    const YieldRules rules;
    const YieldReport report = tally.Report(rules);
    const station::FirstPassReport modules = station::CountFirstPass(withIds);  // units with ids
    if (options.bJson) {
        nlohmann::ordered_json json = ReportJson(report, rules);
        if (modules.Any()) json["modules"] = FirstPassJson(modules);
        out << json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
    } else if (options.bCsv) {
        WriteYieldCsv(report, out);
        out << std::flush;
    } else if (tally.Empty()) {
        out << "No records in " << where << " pass the filters." << std::endl;
    } else {
        WriteTables(report, out);
        if (modules.Any()) WriteFirstPassTables(modules, out);
        out << std::flush;
    }
    return kExitDone;
}

}  // namespace drovik::cli
