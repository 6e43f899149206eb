// records_command.cpp - see records_command.h.
#include "cli/records_command.h"

#include <cmath>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/line_command.h"
#include "cli/text_table.h"
#include "station/image.h"
#include "station/iso_time.h"
#include "station/line_db.h"
#include "station/local_time.h"
#include "station/text_format.h"
#include "station/unit_outcome.h"

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

namespace {

using station::UnitRecord;

constexpr const char* kRecordsFooter =
    "The records live in $XDG_STATE_HOME/drovik/records.sqlite (~/.local/state/drovik/records.sqlite) unless "
    "--records names another file. Times shown are UTC (ending in Z); --since and --until take local "
    "times unless given with an offset or Z. To back the file up while stations write it: "
    "sqlite3 FILE \".backup copy\"\n"
    "Exit codes: 0 listed (also when no record passes the filters); 2 usage error, or the records file "
    "cannot "
    "be read.\n";

// Seconds to the millisecond, as the records' times are.
double Milliseconds(double seconds) { return std::round(seconds * 1000.0) / 1000.0; }

// A field as the table shows it.
std::string CellText(const UnitRecord& record, const RecordField& field) {
    // A field of form Seconds must hold a pointer to a double member, since std::get throws for
    // any other kind. A digest is cut to its first 12 characters; a shorter or empty one is shown
    // whole. Everything else is shown as FieldText gives it.
    switch (field.form) {
        case FieldForm::Seconds:
            return FormatDuration(record.*std::get<double UnitRecord::*>(field.member));
        case FieldForm::Digest:
            return FieldText(record, field).substr(0, 12);
        case FieldForm::Plain:
            break;
    }
    return FieldText(record, field);
}

// The table's columns: a heading (and whether it is aligned to the right),
// and the field it shows.
struct ShownField {
    TextColumn column;
    const RecordField* field;
};

// The list is built on the first call and kept. TableColumns and TableRow both walk it, so a
// column added or moved here changes its heading and its cells together. Each name must be one
// FieldNamed finds, because TableRow dereferences the pointer without a test.
const std::vector<ShownField>& TableFields() {
    static const std::vector<ShownField> kShown = {
        {{"ENDED"}, FieldNamed("ended")},
        {{"STATION"}, FieldNamed("station")},
        {{"POSITION"}, FieldNamed("position")},
        {{"UNIT", true}, FieldNamed("unit")},
        {{"UNIT ID"}, FieldNamed("unit_id")},
        {{"RESULT"}, FieldNamed("result")},
        {{"WAITING", true}, FieldNamed("waiting_s")},
        {{"TRANSFER", true}, FieldNamed("transfer_s")},
        {{"RESENDS", true}, FieldNamed("resends")},
        {{"IMAGE"}, FieldNamed("image_sha256")},
        {{"CODE"}, FieldNamed("code")},
        {{"REASON"}, FieldNamed("reason")},
    };
    return kShown;
}

std::vector<TextColumn> TableColumns() {
    std::vector<TextColumn> columns;
    for (const ShownField& s : TableFields()) columns.push_back(s.column);
    return columns;
}

std::vector<std::string> TableRow(const UnitRecord& record) {
    std::vector<std::string> row;
    for (const ShownField& s : TableFields()) row.push_back(CellText(record, *s.field));
    return row;
}

// A CSV line of the record's keys (bKeys) or values.
void WriteCsvLine(const nlohmann::ordered_json& record, bool bKeys, std::ostream& out) {
    // The header and the value lines come from the same kind of object, and ordered_json keeps the
    // order of insertion, so keys and values line up. Strings are taken raw, since dump would add
    // JSON quotes and escapes; numbers and other values are written as dump prints them.
    bool bFirst = true;
    for (const auto& [key, value] : record.items()) {
        if (!bFirst) out << ',';
        bFirst = false;
        out << CsvField(bKeys ? key : value.is_string() ? value.get<std::string>() : value.dump());
    }
    out << "\r\n";
}

// The order must match EventRow, which lists the cells by position.
const std::vector<TextColumn>& EventColumns() {
    static const std::vector<TextColumn> kColumns = {{"TIME"}, {"STATION"}, {"POSITION"}, {"EVENT"},
                                                     {"RULE"}, {"BY"},      {"REASON"}};
    return kColumns;
}

std::vector<std::string> EventRow(const PositionEvent& event) {
    return {event.time, event.station, event.position, event.event, event.rule, event.by, event.reason};
}

// Whether the filter names what only units have (their image, result or id).
bool FiltersUnitsAlone(const RecordFilter& filter) {
    // Position events have no image, result or unit id. RunRecords asks this to leave out the
    // events section when such a filter is set, since the filter could not apply to events.
    return !filter.image.empty() || !filter.result.empty() || !filter.unitId.empty();
}

// records --events: the position events in the form asked for.
int RunEvents(const RecordsOptions& options, std::ostream& out, std::ostream& err) {
    std::string where;
    std::size_t nEvents = 0;
    std::optional<TextTableWriter> table;
    // The header is written before anything is read, so a CSV without events still names its
    // columns. An empty event is enough here because only the keys are used.
    if (options.bCsv) WriteCsvLine(PositionEventJson({}), true, out);
    const auto each = [&](const PositionEvent& event) {
        ++nEvents;
        // Bytes that are not valid UTF-8 become U+FFFD; the default handling would throw in the
        // middle of the listing.
        if (options.bJson)
            out << PositionEventJson(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                << '\n';
        else if (options.bCsv)
            WriteCsvLine(PositionEventJson(event), false, out);
        else {
            // The table is made on the first event, so an empty result prints no headings and the
            // plain sentence below takes its place.
            if (!table) table.emplace(EventColumns(), out, kTableSizingRows);
            table->Add(EventRow(event));
        }
    };
    const bool bRead =
        options.bConflicts
            ? ForEachPositionEventConflict(options.recordsPath, each, where, err)
            : ForEachPositionEvent(options.recordsPath, options.lineDb, options.filter, each, where, err);
    // Finish runs also after a failed read, so the rows received before the failure are completed;
    // the exit code still tells of the failure.
    if (table) table->Finish();
    // The sentence is for people, so JSON Lines and CSV go without it. Conflicts are read without
    // a filter, and the wording then does not mention one.
    if (bRead && nEvents == 0 && !options.bJson && !options.bCsv)
        out << "No position events in " << where << (options.bConflicts ? ".\n" : " pass the filters.\n");
    out << std::flush;
    return bRead ? kExitDone : kExitUsage;
}

// After the table of units: the position events that pass the same
// filters, as a section of their own, when there are any.
bool WriteEventsSection(const RecordsOptions& options, std::ostream& out, std::ostream& err) {
    // Shares the records path, line database and filter with the table of units above it, so both
    // sections describe the same selection. False means the read failed; finding no events is a
    // success.
    std::string where;
    std::optional<TextTableWriter> table;
    const bool bRead = ForEachPositionEvent(
        options.recordsPath, options.lineDb, options.filter,
        [&](const PositionEvent& event) {
            // The title waits for the first event, so a selection without events adds nothing
            // under the table of units.
            if (!table) {
                out << "\nPosition events (locked, released), oldest first:\n";
                table.emplace(EventColumns(), out, kTableSizingRows);
            }
            table->Add(EventRow(event));
        },
        where, err);
    if (table) table->Finish();
    return bRead;
}

// After the table of conflicting records: the position events the line's
// database holds otherwise, as a section of their own, when there are any.
bool WriteEventConflictsSection(const RecordsOptions& options, std::ostream& out, std::ostream& err) {
    // Works as WriteEventsSection does, but takes its events from the conflicts in the records
    // file, without filter or line database.
    std::string where;
    std::optional<TextTableWriter> table;
    const bool bRead = ForEachPositionEventConflict(
        options.recordsPath,
        [&](const PositionEvent& event) {
            if (!table) {
                out << "\nPosition events the line's database holds otherwise (kept here, never sent), "
                       "oldest "
                       "first:\n";
                table.emplace(EventColumns(), out, kTableSizingRows);
            }
            table->Add(EventRow(event));
        },
        where, err);
    if (table) table->Finish();
    return bRead;
}

// A --since or --until as given, turned into the UTC record time it names;
// the reason when it names none.
std::string TimeBoundError(std::string& text, station::BoundEnd end) {
    // Serves as a CLI11 transform: an empty return accepts the value, any other text is the error
    // shown. On success the option's text is replaced in place, so the filter later holds a UTC
    // record time and not what was typed.
    std::string reason;
    const std::optional<std::string> bound = station::ReadTimeBound(text, end, reason);
    if (bound) {
        text = *bound;
        return "";
    }
    return "\"" + text + "\" is not a time" + (reason.empty() ? "" : ": " + reason) + "; give a " +
           station::kLocalTimeExamples;
}

}  // namespace

// The path is bound by reference and stays empty when the option is not given; OpenRecordsToRead
// then turns the empty path into the default one.
void AddRecordsFileOption(CLI::App& command, std::string& recordsPath) {
    command
        .add_option("--records", recordsPath,
                    "The records file; by default $XDG_STATE_HOME/drovik/records.sqlite, else "
                    "~/.local/state/drovik/records.sqlite")
        ->type_name("FILE");
}

// The filter is bound by reference, also inside the --unit-id callback, so it must outlive the
// parse. With bUnitFilters false the command gets the time, station and image filters alone.
void AddFilterOptions(CLI::App& command, station::RecordFilter& filter, bool bUnitFilters) {
    // The two bounds need validators of their own because the same text names different moments:
    // 2026-12-16 is the start of that local day for --since and its end for --until.
    const CLI::Validator since([](std::string& text) { return TimeBoundError(text, station::BoundEnd::Since); }, "");
    const CLI::Validator until([](std::string& text) { return TimeBoundError(text, station::BoundEnd::Until); }, "");
    command
        .add_option("--since", filter.since,
                    std::string("Only units that ended at TIME or later. TIME is ") + station::kLocalTimeExamples +
                        " (ISO 8601, any part of 2026-12-16T07:12:01.340); a date alone is from the start of "
                        "that local day. A local time the clock shows twice is its first showing; one it skips, "
                        "the moment it jumps")
        ->type_name("TIME")
        ->transform(since);
    command
        .add_option("--until", filter.until,
                    "Only units that ended at TIME or earlier, at the precision given: a date alone is to the end "
                    "of that local day, 2026-12-16T07 to the end of that hour")
        ->type_name("TIME")
        ->transform(until);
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
        ->check(CLI::IsMember(ResultNames()));
    command
        .add_option_function<std::string>(
            "--unit-id",
            [&filter](const std::string& id) {
                // A star at the end asks for a prefix: SN12* becomes the prefix SN12, while SN12
                // is matched as a full id. A lone star is one character long, fails the size test
                // and is kept as a literal id.
                filter.bUnitIdPrefix = id.size() > 1 && id.back() == '*';
                filter.unitId = filter.bUnitIdPrefix ? id.substr(0, id.size() - 1) : id;
                // An empty id counts as "no filter" elsewhere, so accepting one would list units
                // of every module instead of one module's history.
                if (filter.unitId.empty()) throw CLI::ValidationError("--unit-id", "give a module's serial number");
            },
            "A module's history: the units of this serial number in the order they ended, every attempt on "
            "every station; ID* for every id that begins so")
        ->type_name("ID");
}

CLI::App* AddRecordsCommand(CLI::App& app, RecordsOptions& options) {
    CLI::App* command = app.add_subcommand(
        "records", "List the station's records, one per unit, newest first (a table, JSON Lines or CSV)");
    command->footer(kRecordsFooter);
    AddRecordsFileOption(*command, options.recordsPath);
    AddLineDbOption(*command, options.lineDb);
    AddRecordsSourceOptions(*command, options.source);
    // This must stay above the flags below: they exclude --result, --image and --unit-id by name,
    // and CLI11 throws when the named option has not been added yet.
    AddFilterOptions(*command, options.filter, true);
    CLI::Option* json =
        command->add_flag("--json", options.bJson, "JSON Lines on stdout: one record per line");
    CLI::Option* csv =
        command->add_flag("--csv", options.bCsv, "CSV on stdout (RFC 4180: a header line, CRLF line ends)");
    // CLI11 records an exclusion on both options, so this one call refuses the pair in either
    // order.
    json->excludes(csv);
    command
        ->add_flag("--events", options.bEvents,
                   "The position events instead of the units: each lock and release (time, station, position, "
                   "event, rule, who released it and why), oldest first, as a table, JSON Lines or CSV; "
                   "--since, --until, --station-name and --position apply to their times and places")
        ->excludes("--result")
        ->excludes("--image")
        ->excludes("--unit-id");
    // Conflicts are read from the station's own records file, so naming a line database alongside
    // makes no sense and is refused at parsing.
    command
        ->add_flag("--conflicts", options.bConflicts,
                   "Only this station's records that the line's database holds with other content under the same "
                   "id (or refused): kept here, never sent; the line's owner looks into them. The table is "
                   "followed by the position events in conflict; with --events, those events alone")
        ->excludes("--line-db");
    return command;
}

// Returns null after writing the reason on err, so callers just stop and add no message of their
// own. The caller owns the store it gets.
std::unique_ptr<station::RecordsStore> OpenRecordsToRead(const std::string& recordsPath, std::ostream& err) {
    const std::string path = recordsPath.empty() ? station::DefaultRecordsPath() : recordsPath;
    // The default path is empty when the environment names no folder. Stopping here gives the user
    // a way out instead of a failure to open a file without a name.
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

namespace {

// Reads from the line's database when lineDb is set (fromLine), else from
// the records file (fromFile), each setting error when it fails; where names
// what was read. False with the reason said on err.
bool ReadFrom(const std::string& recordsPath, const std::string& lineDb, std::string& where, std::ostream& err,
              const std::function<void(station::LineDatabase&, std::string&)>& fromLine,
              const std::function<void(const station::RecordsStore&, std::string&)>& fromFile) {
    std::string error;
    // A line database takes precedence: when one is named, the records file is not opened. In
    // either branch where is set after the open succeeds, and a connection string goes into it in
    // redacted form because the text may be shown to the user.
    if (!lineDb.empty()) {
        const std::unique_ptr<station::LineDatabase> line = OpenLineToRead(lineDb, err);
        if (!line) return false;
        where = "the line's database " + station::RedactedConnectionString(lineDb);
        fromLine(*line, error);
    } else {
        const std::unique_ptr<station::RecordsStore> store = OpenRecordsToRead(recordsPath, err);
        if (!store) return false;
        where = Shown(store->Path());
        // A note does not stop the read; it goes to err so that the output on stdout stays free of
        // it.
        if (!store->ReadNote().empty()) err << "drovik-cli: note: " << store->ReadNote() << std::endl;
        fromFile(*store, error);
    }
    // The two readers return nothing, so text in error is the one sign of failure and it must
    // start empty. Records handed on before the failure are not taken back.
    if (!error.empty()) {
        err << "drovik-cli: " << error << std::endl;
        return false;
    }
    return true;
}

}  // namespace

bool ForEachRecord(const std::string& recordsPath, const std::string& lineDb, const station::RecordFilter& filter,
                   const std::function<void(const UnitRecord&)>& each, std::string& where, std::ostream& err,
                   const std::vector<std::string>& fields) {
    // The field list goes to the records file's reader alone; QueryEach is called without it.
    return ReadFrom(
        recordsPath, lineDb, where, err,
        [&](station::LineDatabase& line, std::string& error) {
            // As the server sends them: the first is out at once, memory flat.
            line.QueryEach(
                filter,
                [&](const UnitRecord& record) {
                    // The caller's function returns nothing and so cannot ask to stop; answering
                    // true for every record makes the query run to its end.
                    each(record);
                    return true;
                },
                error);
        },
        [&](const station::RecordsStore& store, std::string& error) { store.ForEach(filter, each, error, fields); });
}

bool ForEachPositionEvent(const std::string& recordsPath, const std::string& lineDb, const RecordFilter& filter,
                          const std::function<void(const PositionEvent&)>& each, std::string& where,
                          std::ostream& err) {
    // Picks its source by the same rule as ForEachRecord, so the units and the events of one run
    // come from the same place.
    return ReadFrom(
        recordsPath, lineDb, where, err,
        [&](station::LineDatabase& line, std::string& error) {
            line.QueryPositionEvents(
                filter,
                [&](const PositionEvent& event) {
                    each(event);
                    return true;
                },
                error);
        },
        [&](const station::RecordsStore& store, std::string& error) {
            store.ForEachPositionEvent(filter, each, error);
        });
}

bool ForEachPositionEventConflict(const std::string& recordsPath,
                                  const std::function<void(const PositionEvent&)>& each, std::string& where,
                                  std::ostream& err) {
    // The records file is opened directly and not through ReadFrom, because conflicts have no
    // counterpart on the line database side.
    const std::unique_ptr<station::RecordsStore> store = OpenRecordsToRead(recordsPath, err);
    if (!store) return false;
    where = Shown(store->Path()) + " (conflicts)";
    std::string error;
    // Here success is the return value, and error is read only when that is false.
    if (store->ForEachPositionEventConflict(each, error)) return true;
    err << "drovik-cli: " << error << std::endl;
    return false;
}

// The records the line's database holds otherwise (conflicts), newest first.
static bool ForEachConflict(const std::string& recordsPath, const std::function<void(const UnitRecord&)>& each,
                     std::string& where, std::ostream& err) {
    const std::unique_ptr<station::RecordsStore> store = OpenRecordsToRead(recordsPath, err);
    if (!store) return false;
    where = Shown(store->Path()) + " (conflicts)";
    std::string error;
    // Whatever Conflicts returned is handed on first and error is tested afterwards, so a failed
    // read can still have shown some records.
    for (const UnitRecord& record : store->Conflicts(error)) each(record);
    if (!error.empty()) {
        err << "drovik-cli: " << error << std::endl;
        return false;
    }
    return true;
}

int RunRecords(const RecordsOptions& given, std::ostream& out, std::ostream& err) {
    // --station FILE: the station file's records file (and, with --line,
    // its line database) unless named here.
    RecordsOptions options = given;
    // This comes before any reading because it may fill in the records path and the line database,
    // which both the events and the units are then read from. It works on a copy, as the caller's
    // options are const.
    if (!ApplyStationFile(options.source, options.recordsPath, options.lineDb, err)) return kExitUsage;
    if (options.bEvents) return RunEvents(options, out, err);
    std::string where;
    std::size_t nRecords = 0;
    // The output form is chosen once, and the reading below is the same for all three. The
    // functions capture the table, the counter and the options by reference, so they are valid
    // only within this call.
    std::function<void(const UnitRecord&)> each;
    std::optional<TextTableWriter> table;
    if (options.bJson) {
        each = [&](const UnitRecord& record) {
            out << RecordJson(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        };
    } else if (options.bCsv) {
        each = [&](const UnitRecord& record) {
            // The header goes out with the first record. The test works because counted raises
            // nRecords after calling each, so the count is still 0 at that moment.
            if (nRecords == 0) WriteCsvLine(RecordJson(UnitRecord{}), true, out);
            WriteCsvLine(RecordJson(record), false, out);
        };
    } else {
        each = [&](const UnitRecord& record) {
            if (!table) table.emplace(TableColumns(), out, kTableSizingRows);
            table->Add(TableRow(record));
        };
    }
    const auto counted = [&](const UnitRecord& record) {
        // The order matters: counting first would make the first record look like the second, and
        // the CSV header would be left out.
        each(record);
        ++nRecords;
    };
    const bool bRead = options.bConflicts ? ForEachConflict(options.recordsPath, counted, where, err)
                                          : ForEachRecord(options.recordsPath, options.lineDb, options.filter,
                                                          counted, where, err);
    // The table must be complete before the events section starts, or its remaining rows could
    // land below the section's title.
    if (table) table->Finish();
    // An empty CSV still gets its header, an empty JSON Lines output stays empty, and the table
    // form says so in words. After a failed read none of this is printed, since nothing is known
    // about the records.
    if (bRead && nRecords == 0) {
        if (options.bCsv)
            WriteCsvLine(RecordJson(UnitRecord{}), true, out);
        else if (!options.bJson)
            out << "No records in " << where << " pass the filters.\n";
    }
    const bool bTable = !options.bJson && !options.bCsv;
    // The sections follow only a table; JSON Lines and CSV hold one kind of record per output. A
    // failed first read skips them too, and counts as true here because bRead already decides the
    // exit code. With --result set, FiltersUnitsAlone is true and no events are read.
    const bool bEventsRead = !bRead || !bTable ||
                             (options.bConflicts ? WriteEventConflictsSection(options, out, err)
                                                 : FiltersUnitsAlone(options.filter) ||
                                                       WriteEventsSection(options, out, err));
    out << std::flush;
    return bRead && bEventsRead ? kExitDone : kExitUsage;
}

// Keys follow kRecordFields in its order, and the CSV header is made from this object too, so a
// field added to that table shows up in both forms.
nlohmann::ordered_json RecordJson(const UnitRecord& record) {
    nlohmann::ordered_json json;
    for (const RecordField& field : kRecordFields) {
        // Members differ in type, so the field holds a variant of member pointers, and visit runs
        // the lambda with the real type. A number therefore stays a number in the JSON.
        std::visit(
            [&](auto member) {
                const auto& value = record.*member;
                // The choice is made at compile time because rounding fits doubles alone. A
                // Seconds value of 12.34567 is written as 12.346; a double of another form keeps
                // its full value.
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, double>)
                    json[field.name] = field.form == FieldForm::Seconds ? Milliseconds(value) : value;
                else
                    json[field.name] = value;
            },
            field.member);
    }
    return json;
}

// The order of these lines is also the column order of the events CSV, header included. The keys
// are part of the output: the table's BY column is called released_by here.
nlohmann::ordered_json PositionEventJson(const PositionEvent& event) {
    nlohmann::ordered_json json;
    json["id"] = event.id;
    json["time"] = event.time;
    json["station"] = event.station;
    json["position"] = event.position;
    json["event"] = event.event;
    json["rule"] = event.rule;
    json["released_by"] = event.by;
    json["reason"] = event.reason;
    return json;
}

// A field is quoted when it holds a comma, a quote or a line break, and is returned unchanged
// otherwise. Inside the quotes a quote is doubled: 5" cable, new becomes "5"" cable, new". Empty
// text stays empty, without quotes.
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
