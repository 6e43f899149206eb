// records_command.h - the records command: lists the station's records (one
// per unit), newest first, through the filters given, as an aligned table, as
// JSON Lines (--json) or as CSV (--csv, RFC 4180). Reads the records file
// only: never creates, migrates or locks it for writing. Every form is
// written as the records are read, one in memory at a time; the table's
// columns are sized by its first kTableSizingRows rows (text_table.h).
//
// With --events, the position events instead (each lock and release, oldest
// first), in the same three forms; the table of units is followed by a
// section of the events that pass its filters, when there are any and no
// filter of units alone (--image, --result, --unit-id) was given. The JSON
// and CSV of units hold units only. With --conflicts, the records the line
// holds otherwise, and the position events it holds otherwise after them
// (with --events, those events alone).
//
// Also what the yield command shares with it: the --records option and the
// filters, and opening the file to read.
//
// Main thread. Returns 0, also when no record passes the filters; 2 when the
// records file cannot be read (missing, not a records file, of a newer
// version), with a message on err that says what to do.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/records_source.h"
#include "station/records_store.h"

namespace drovik::cli {

struct RecordsOptions {
    std::string recordsPath;  // "": station::DefaultRecordsPath()
    std::string lineDb;       // set: read the line's database instead
    station::RecordFilter filter;
    bool bJson = false;
    bool bCsv = false;
    bool bConflicts = false;  // only the records the line's database holds otherwise
    bool bEvents = false;     // the position events instead of the units
    RecordsSource source;  // --station FILE
};

// Adds the records command and its options to app; they fill options.
CLI::App* AddRecordsCommand(CLI::App& app, RecordsOptions& options);
int RunRecords(const RecordsOptions& options, std::ostream& out, std::ostream& err);

// The --records option, and the filters --since, --until, --station-name,
// --image and (with bUnitFilters) --position and --result.
void AddRecordsFileOption(CLI::App& command, std::string& recordsPath);
void AddFilterOptions(CLI::App& command, station::RecordFilter& filter, bool bUnitFilters);

// The records file to read (recordsPath, or the default one), or nullptr with
// the reason said on err.
std::unique_ptr<station::RecordsStore> OpenRecordsToRead(const std::string& recordsPath, std::ostream& err);

// The rows the table holds back to size its columns.
inline constexpr std::size_t kTableSizingRows = 1000;

// Each record that passes the filter, handed to each as it is read, from the
// line's database when lineDb is set, else from the records file (of it only
// the named fields, all when fields is empty); where names them for "No
// records in ...". False with the reason said on err.
bool ForEachRecord(const std::string& recordsPath, const std::string& lineDb, const station::RecordFilter& filter,
                   const std::function<void(const station::UnitRecord&)>& each, std::string& where,
                   std::ostream& err, const std::vector<std::string>& fields = {});

// Each position event within the filter's time bounds, of its station and
// position, oldest first, from the line's database when lineDb is set, else
// from the records file; where as ForEachRecord's. False with the reason
// said on err.
bool ForEachPositionEvent(const std::string& recordsPath, const std::string& lineDb,
                          const station::RecordFilter& filter,
                          const std::function<void(const station::PositionEvent&)>& each, std::string& where,
                          std::ostream& err);

// Each position event of the records file that the line's database holds
// otherwise (a conflict), oldest first; where as ForEachRecord's. False with
// the reason said on err.
bool ForEachPositionEventConflict(const std::string& recordsPath,
                                  const std::function<void(const station::PositionEvent&)>& each,
                                  std::string& where, std::ostream& err);

// A record with the keys of the JSON and CSV outputs, in their order.
nlohmann::ordered_json RecordJson(const station::UnitRecord& record);
// A position event with the keys of records --events --json and --csv, in
// their order: id, time, station, position, event, rule, released_by, reason.
nlohmann::ordered_json PositionEventJson(const station::PositionEvent& event);

// One CSV field as RFC 4180 writes it: in double quotes, its quotes doubled,
// when it holds a comma, a quote, a CR or an LF; else as it is.
std::string CsvField(const std::string& text);

}  // namespace drovik::cli
