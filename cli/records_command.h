// records_command.h - the records command: lists the station's records (one
// per unit), newest first, through the filters given, as an aligned table, as
// JSON Lines (--json) or as CSV (--csv, RFC 4180). Reads the records file
// only: never creates, migrates or locks it for writing.
//
// Also what the yield command shares with it: the --records option and the
// filters, and opening the file to read.
//
// Main thread. Returns 0, also when no record passes the filters; 2 when the
// records file cannot be read (missing, not a records file, of a newer
// version), with a message on err that says what to do.
#pragma once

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

// The records that pass the filter, from the line's database when lineDb is
// set, else from the records file; where names them for "No records in ...".
// False with the reason said on err.
bool ReadRecords(const std::string& recordsPath, const std::string& lineDb, const station::RecordFilter& filter,
                 std::vector<station::UnitRecord>& records, std::string& where, std::ostream& err);

// A record with the keys of the JSON and CSV outputs, in their order.
nlohmann::ordered_json RecordJson(const station::UnitRecord& record);

// One CSV field as RFC 4180 writes it: in double quotes, its quotes doubled,
// when it holds a comma, a quote, a CR or an LF; else as it is.
std::string CsvField(const std::string& text);

}  // namespace drovik::cli
