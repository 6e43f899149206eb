// yield_command.cpp - see yield_command.h.
#include "cli/yield_command.h"

#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/first_pass_output.h"
#include "cli/line_command.h"
#include "cli/records_command.h"
#include "cli/text_table.h"
#include "station/iso_time.h"
#include "station/local_time.h"
#include "station/locked_time.h"
#include "station/position_events.h"
#include "station/text_format.h"
#include "station/unit_outcome.h"
#include "station/yield_stats.h"

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

namespace {

using station::YieldCount;
using station::YieldReport;
using station::YieldRules;

// A fraction as a percentage without its sign, to four significant digits and with no trailing
// zeros: 0.05 gives "5", 0.025 gives "2.5".
std::string Percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value * 100.0);
    return text;
}

// The minimum of units and alpha are put in from rules, so the help names the values the test runs
// with: AddYieldCommand and RunYield both use a default YieldRules. The rest is fixed text and has
// to be changed by hand when the counting changes.
std::string YieldFooter(const YieldRules& rules) {
    return "What counts: done is a unit done; failed, port-error and no-module are units failed. Stopped and "
           "incomplete (an operator's stop, a position switched off, a station that died mid-unit: "
           "\"interrupted\") are no module failure: they count as no unit and are shown apart, as STOPPED. "
           "A day is the local date of a unit's end; with a station file that names its shifts (shifts = "
           "[\"06:00\", \"14:00\", \"22:00\"], local start times), a shift is the one it ended in, and a shift "
           "belongs to the day it starts on (the night shift may end the next morning). Every day and shift "
           "says its zone.\n"
           "Modules (units with ids): first-pass yield is the ids done on their first try over the ids tried, "
           "final yield those done on their last. A stopped or incomplete unit is no try: a module stopped and "
           "then done at once is done on its first pass; one that was only ever stopped is not among the ids "
           "tried.\n"
           "Locked positions: how long each position was locked in the period, from the position events in the "
           "records file (with --line-db, those of the line); a position still locked counts to the end of the "
           "period (now without --until). In --json they are \"locked\", present when a position was locked.\n"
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

// Three decimals from 0.001 up, exponent form below, so that a very small p does not read as
// 0.000: 0.0421 gives "0.042" and 0.0004 gives "4.0e-04". The tables, the flag lines and the CSV
// use it; the JSON holds the unrounded number.
std::string PCell(double p) {
    char text[32];
    std::snprintf(text, sizeof text, p >= 0.001 ? "%.3f" : "%.1e", p);
    return text;
}

// The order of these four cells must match the titles in WithCountColumns; nothing else ties a
// count to its column.
std::vector<std::string> CountCells(const YieldCount& count) {
    return {std::to_string(count.done), std::to_string(count.failed), YieldCell(count),
            std::to_string(count.stopped)};
}

// Appends the four count columns, right-aligned, after the key columns of a table. A table with
// further columns, such as P and FLAG, adds them after this call.
std::vector<TextColumn> WithCountColumns(std::vector<TextColumn> columns) {
    for (const char* title : {"DONE", "FAILED", "YIELD", "STOPPED"}) columns.push_back({title, true});
    return columns;
}

// A table row: the key cells first, then the four counts. The keys given must be as many as the
// columns passed to WithCountColumns, or the counts move under the wrong titles.
std::vector<std::string> Row(std::vector<std::string> cells, const YieldCount& count) {
    for (std::string& cell : CountCells(count)) cells.push_back(std::move(cell));
    return cells;
}

// Writes the report for reading: one table per grouping, built from Row and WithCountColumns, then
// a sentence for each flagged position. One rows vector serves all the tables and is cleared
// before each is filled again.
void WriteTables(const YieldReport& report, std::ostream& out) {
    out << "Per position\n";
    std::vector<std::vector<std::string>> rows;
    for (const auto& position : report.positions) {
        std::vector<std::string> row = Row({position.station, position.position}, position.count);
        // Two cells follow the counts, in the order in which P and FLAG are added to the columns
        // below. An untested position has no p-value to show, hence "-".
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
    // The first 12 characters of the hash keep the table narrow. The JSON and the CSV give it
    // whole, for telling apart images that look alike here.
    for (const auto& image : report.images)
        rows.push_back(Row({image.sha256.substr(0, 12), image.path}, image.count));
    WriteTextTable(WithCountColumns({{"IMAGE"}, {"PATH"}}), rows, out);

    out << "\nPer day (local time: " << report.zones << ")\n";
    rows.clear();
    for (const auto& day : report.days) rows.push_back(Row({day.day.date, day.day.zone}, day.count));
    WriteTextTable(WithCountColumns({{"DAY"}, {"ZONE"}}), rows, out);

    // Left out altogether when there are no shifts, where the other tables would still show their
    // titles.
    if (!report.shifts.empty()) {
        out << "\nPer shift (local time)\n";
        rows.clear();
        for (const auto& shift : report.shifts) rows.push_back(Row({shift.shift.Label()}, shift.count));
        WriteTextTable(WithCountColumns({{"SHIFT"}}), rows, out);
    }

    out << "\nPer station\n";
    rows.clear();
    for (const auto& station : report.stations) rows.push_back(Row({station.station}, station.count));
    // With a single station the sum would only repeat its row.
    if (report.stations.size() > 1) rows.push_back(Row({"(all)"}, report.total));
    WriteTextTable(WithCountColumns({{"STATION"}}), rows, out);

    // Puts one blank line between the last table and the first flag sentence, and none when no
    // position is flagged.
    bool bFirstFlag = true;
    for (const auto& position : report.positions) {
        if (!position.flagged) continue;
        if (bFirstFlag) out << '\n';
        bFirstFlag = false;
        // These names go straight to out, not through TextTableWriter, so control characters have
        // to be replaced here.
        out << Shown(position.position) << " of " << Shown(position.station)
            << " fails more often than the station's other positions (" << position.count.failed << " of "
            << position.count.Units() << " units, p = " << PCell(position.p)
            << "): check its cable, adapter and fixture\n";
    }
}

// Adds the counts to an object that already holds its keys. ordered_json keeps the order of
// insertion, so the keys come first in the output. The object is taken by value, and the caller
// gets the completed copy.
nlohmann::ordered_json CountJson(nlohmann::ordered_json json, const YieldCount& count) {
    json["done"] = count.done;
    json["failed"] = count.failed;
    json["units"] = count.Units();
    // Without units there is no yield: null keeps that apart from 0, which means that every unit
    // failed.
    json["yield"] =
        count.Units() > 0 ? nlohmann::ordered_json(count.Yield()) : nlohmann::ordered_json(nullptr);
    json["stopped"] = count.stopped;
    return json;
}

// A moment of a day's or shift's bounds, UTC: "2026-12-15T23:00:00Z".
nlohmann::ordered_json UtcJson(const std::string& time) {
    // An empty bound becomes null, not a bare "Z".
    return time.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(time + "Z");
}

// Each inner pair starts with a string, which makes the json library read the outer braces as an
// object and not as an array of arrays.
nlohmann::ordered_json DayJson(const LocalDay& day) {
    return {{"day", day.date}, {"zone", day.zone}, {"from", UtcJson(day.from)}, {"to", UtcJson(day.to)}};
}

// The start and the end each have a zone of their own, beside the UTC bounds, which need none.
nlohmann::ordered_json ShiftJson(const LocalShift& shift) {
    return {{"day", shift.date},          {"start", shift.start},       {"end", shift.end},
            {"zone", shift.zone},         {"end_zone", shift.endZone},  {"from", UtcJson(shift.from)},
            {"to", UtcJson(shift.to)}};
}

// Builds the document from the same report as the tables, with numbers left unrounded. RunYield
// adds "modules" and "locked" to it afterwards, so they come last.
nlohmann::ordered_json ReportJson(const YieldReport& report, const YieldRules& rules) {
    nlohmann::ordered_json json;
    json["rules"] = {{"test", "fisher-exact-one-sided"},
                     {"against", "the other positions of the station"},
                     {"alpha", rules.alpha},
                     {"correction", "bonferroni"},
                     {"min_units", rules.minUnits}};
    // Each list is made an array before its loop, as a json value that is never pushed to would be
    // written as null instead of [].
    json["stations"] = nlohmann::ordered_json::array();
    for (const auto& station : report.stations) {
        nlohmann::ordered_json item = CountJson({{"station", station.station}}, station.count);
        item["positions_tested"] = station.nTested;
        // With no position tested there is no threshold to compare with, so it is null, not a
        // number.
        item["threshold"] = station.nTested > 0 ? nlohmann::ordered_json(station.threshold) : nullptr;
        json["stations"].push_back(std::move(item));
    }
    json["positions"] = nlohmann::ordered_json::array();
    for (const auto& position : report.positions) {
        nlohmann::ordered_json item =
            CountJson({{"station", position.station}, {"position", position.position}}, position.count);
        // p is null for an untested position, while flagged is written as a boolean either way.
        item["p"] = position.tested ? nlohmann::ordered_json(position.p) : nullptr;
        item["flagged"] = position.flagged;
        json["positions"].push_back(std::move(item));
    }
    json["images"] = nlohmann::ordered_json::array();
    for (const auto& image : report.images)
        json["images"].push_back(
            CountJson({{"image_sha256", image.sha256}, {"image_path", image.path}}, image.count));
    json["days"] = nlohmann::ordered_json::array();
    for (const auto& day : report.days)
        json["days"].push_back(CountJson(DayJson(day.day), day.count));
    // Present as [] even without shifts, unlike the table, so a program reading the document finds
    // the key either way.
    json["shifts"] = nlohmann::ordered_json::array();
    for (const auto& shift : report.shifts)
        json["shifts"].push_back(CountJson(ShiftJson(shift.shift), shift.count));
    // The total has no key of its own, so it starts from an explicit empty object.
    json["total"] = CountJson(nlohmann::ordered_json::object(), report.total);
    return json;
}

// A yield as JSON gives it, a fraction of 1: "0.96".
std::string Fraction(double value) {
    // Six significant digits: 24 of 25 gives "0.96", 2 of 3 gives "0.666667".
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// One row per count, every table in one: the keys its table has, the others
// empty.
void WriteYieldCsv(const YieldReport& report, std::ostream& out) {
    // Fourteen columns: the table's name, five keys, five counts, then p, flagged and shift. Lines
    // end in CR LF, as RFC 4180 has it.
    out << "table,station,position,image_sha256,image_path,day,done,failed,units,yield,stopped,p,flagged,shift\r\n";
    // Each call must pass exactly six keys, the table's name among them, with "" for those its
    // table lacks; one more or fewer would shift the counts against the header. A yield without
    // units is an empty field. Only shift rows give the last argument.
    auto row = [&out](const std::vector<std::string>& keys, const YieldCount& count, const std::string& p,
                      const std::string& flagged, const std::string& shift = "") {
        for (const std::string& key : keys) out << CsvField(key) << ',';
        out << count.done << ',' << count.failed << ',' << count.Units() << ','
            << (count.Units() > 0 ? Fraction(count.Yield()) : "") << ',' << count.stopped
            << ',' << p << ',' << flagged << ',' << CsvField(shift) << "\r\n";
    };
    // An untested position leaves p empty but still says "false" for flagged; the rows of the
    // other tables leave both empty.
    for (const auto& position : report.positions)
        row({"position", position.station, position.position, "", "", ""}, position.count,
            position.tested ? PCell(position.p) : "", position.flagged ? "true" : "false");
    for (const auto& image : report.images) row({"image", "", "", image.sha256, image.path, ""}, image.count, "", "");
    for (const auto& day : report.days) row({"day", "", "", "", "", day.day.date}, day.count, "", "");
    // A shift row puts its date in the day column and its hours in the last one, so both are
    // needed to tell two shifts apart.
    for (const auto& shift : report.shifts)
        row({"shift", "", "", "", "", shift.shift.date}, shift.count, "", "",
            shift.shift.Hours());
    for (const auto& station : report.stations) row({"station", station.station, "", "", "", ""}, station.count, "", "");
    row({"total", "", "", "", "", ""}, report.total, "", "");
}

// "2026-12-16 07:12 CET": a UTC record time as the site's clock showed it.
std::string LocalMinute(const std::string& isoTime) {
    // A time that cannot be read is shown as it stands in the record, so the table still says
    // something about the lock.
    const std::optional<long long> seconds = RecordSeconds(isoTime);
    if (!seconds) return isoTime;
    const LocalClock clock = LocalClockAt(*seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%s %02d:%02d %s", clock.Date().c_str(), clock.hour, clock.minute,
                  clock.zone.c_str());
    return text;
}

// Writes nothing, not even the heading, when no position was locked. The last column is filled
// only for a position still locked when the period ends.
void WriteLockedTable(const std::vector<LockedTime>& locked, std::ostream& out) {
    if (locked.empty()) return;
    out << "\nLocked positions (in the period)\n";
    std::vector<std::vector<std::string>> rows;
    // Dividing by 1000.0 and not by 1000 keeps the part of a second: 1500 ms is passed on as 1.5.
    for (const LockedTime& time : locked)
        rows.push_back({time.station, time.position, HoursMinutesSeconds(time.milliseconds / 1000.0),
                        std::to_string(time.locks),
                        time.lockedAtEnd ? "still locked, since " + LocalMinute(time.lockedSince) : ""});
    WriteTextTable({{"STATION"}, {"POSITION"}, {"LOCKED", true}, {"LOCKS", true}, {"AT THE END"}}, rows, out);
}

// One object per position. locked_since is null unless the position is locked at the end, so it
// has to be read together with locked_at_end. Its time is given as the record has it, not in local
// time as in the table.
nlohmann::ordered_json LockedJson(const std::vector<LockedTime>& locked) {
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const LockedTime& time : locked)
        json.push_back({{"station", time.station},
                        {"position", time.position},
                        {"locked_seconds", time.milliseconds / 1000.0},
                        {"locks", time.locks},
                        {"locked_at_end", time.lockedAtEnd},
                        {"locked_since", time.lockedAtEnd ? nlohmann::ordered_json(time.lockedSince) : nullptr}});
    return json;
}

}  // namespace

// The options are bound by reference and filled when app parses the command line, so options must
// live until then and be read only afterwards.
CLI::App* AddYieldCommand(CLI::App& app, YieldOptions& options) {
    CLI::App* command =
        app.add_subcommand("yield",
                           "Count units done and failed (stopped ones apart), and the yield, per position, per "
                           "image, per local day and shift and per station from the records; show how long "
                           "positions were locked; flag a position that fails more often than the station's "
                           "others");
    // The default rules, as in RunYield; if one of the two is given other rules, the help no
    // longer describes the test.
    command->footer(YieldFooter(YieldRules{}));
    AddRecordsFileOption(*command, options.recordsPath);
    AddLineDbOption(*command, options.lineDb);
    AddRecordsSourceOptions(*command, options.source);
    AddFilterOptions(*command, options.filter, false);
    // The option is kept in a variable because --csv excludes it below: giving both is a usage
    // error, so RunYield need not choose between them.
    CLI::Option* json = command->add_flag("--json", options.bJson, "One JSON document on stdout");
    command
        ->add_flag("--csv", options.bCsv,
                   "CSV on stdout (RFC 4180): one row per count, its table in the first column (position, "
                   "image, day, shift, station, total; a shift's row has its day in day and its hours and zone in shift)")
        ->excludes(json);
    return command;
}

// Reads first and writes last: the units, then, if any has an id, the same units again by id, then
// the position events. out gets nothing until the reads are over, so a run that returns kExitUsage
// leaves no half-written table or document on it.
int RunYield(const YieldOptions& options, std::ostream& out, std::ostream& err) {
    std::string recordsPath = options.recordsPath;
    std::string lineDb = options.lineDb;
    std::vector<int> shiftStarts;
    // options is const, so the station file is applied to copies of the two paths. This has to
    // come before the tallies, which are built with the shift starts it fills in.
    if (!ApplyStationFile(options.source, recordsPath, lineDb, err, &shiftStarts)) return kExitUsage;
    // Counted as the records are read, in one pass over the fields the counts
    // need: memory for the counts alone, whatever the number of records.
    station::YieldTally tally(shiftStarts);
    // Names the source that was read, for the message that no record passes the filters.
    std::string where;
    // The end of the period: --until, else now.
    const std::string periodEnd = options.filter.until.empty() ? IsoTime(WallClock::now()) : options.filter.until;
    bool bIds = false;
    // Only the fields listed here are asked for. unit_id is added to the tally's own because the
    // callback below reads it to decide whether a second pass is needed; a callback that uses a
    // further field must add it here.
    std::vector<std::string> fields = station::YieldTally::FieldsUsed();
    fields.push_back("unit_id");
    if (!ForEachRecord(
            recordsPath, lineDb, options.filter,
            [&](const station::UnitRecord& record) {
                // One unit with an id is enough to set bIds, and it then stays set for the rest of
                // the pass.
                tally.Add(record);
                bIds = bIds || !record.unitId.empty();
            },
            where, err, fields))
        return kExitUsage;
    const YieldRules rules;
    const YieldReport report = tally.Report(rules);
    // The first-pass yield of the units that carry a module's id, read again
    // one id after another, when there are any: memory for one id's units.
    station::FirstPassTally modulesTally(shiftStarts);
    if (bIds) {
        // A copy of the filter, so the second pass takes the same period, station and image as the
        // first and differs only in its order.
        RecordFilter byId = options.filter;
        byId.bByUnitId = true;
        std::string idsFrom;
        if (!ForEachRecord(
                recordsPath, lineDb, byId, [&](const station::UnitRecord& record) { modulesTally.Add(record); },
                idsFrom, err, station::FirstPassTally::FieldsUsed()))
            return kExitUsage;
    }
    // Without ids nothing was added to this tally; Any() below then keeps the modules out of the
    // output.
    const station::FirstPassReport modules = modulesTally.Report();
    // The positions' locks are kept beside the units, in the records file
    // and on the line. Every event of the station counts: a lock from before
    // the period may last into it.
    std::vector<PositionEvent> events;
    // Only the station is carried over. The period is applied afterwards by CountLockedTime, which
    // is given since and periodEnd: with since at midnight, a lock set at 22:00 the evening before
    // must still be among the events.
    RecordFilter ofStation;
    ofStation.station = options.filter.station;
    std::string eventsFrom;
    // The reason is said on err first.
    if (!ForEachPositionEvent(
            recordsPath, lineDb, ofStation, [&](const PositionEvent& event) { events.push_back(event); }, eventsFrom,
            err))
        err << "drovik-cli: the positions' locks could not be read; the counts are shown without them" << std::endl;
    // periodEnd is passed in place of until, which may be empty, so that a lock still open has an
    // end to be counted to.
    const std::vector<LockedTime> locked =
        CountLockedTime(events, options.filter.since, periodEnd, options.filter.station);
    // The three forms exclude one another. JSON and CSV are written in full even when no record
    // passes, so a program reading them finds its document or header; the plain message is for the
    // tables alone.
    if (options.bJson) {
        nlohmann::ordered_json json = ReportJson(report, rules);
        // Added only when a unit has an id, so a reader of the document must allow for the key
        // being absent.
        if (modules.Any()) json["modules"] = FirstPassJson(modules);
        // Only with locks: the same records read locally and from the line
        // give the same document.
        if (!locked.empty()) json["locked"] = LockedJson(locked);
        // One line without indentation. The replace handler puts U+FFFD where a record's text is
        // not valid UTF-8; with the default handler dump would throw and no document would be
        // written.
        out << json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << std::endl;
    } else if (options.bCsv) {
        // The CSV holds the counts alone: modules and locked positions have no row in it.
        WriteYieldCsv(report, out);
        out << std::flush;
    } else if (tally.Empty() && locked.empty()) {
        // Said only when there are no locks either. With locks and no units the tables are
        // written, with their titles and zero totals, and the locked table follows.
        out << "No records in " << where << " pass the filters." << std::endl;
    } else {
        WriteTables(report, out);
        if (modules.Any()) WriteFirstPassTables(modules, out);
        WriteLockedTable(locked, out);
        out << std::flush;
    }
    return kExitDone;
}

}  // namespace drovik::cli
