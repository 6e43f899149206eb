// records_source.h - where the records and yield commands read: the --station
// FILE option, which takes the records file a station file names (the file
// the station writes, resolved against its folder as flash resolves it), or
// with --line the line's database it names (line_db).
//
// Main thread. Failures: ApplyStationFile returns false with the reason said
// on err (a station file that cannot be read, keeps no records, or names no
// line_db for --line).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace drovik::cli {

struct RecordsSource {
    std::string stationFile;  // --station FILE; "" when not given
    bool bLine = false;       // --line: the station file's line_db instead of its records
};

// Adds --station FILE and --line to command; --station excludes --records
// and --line-db (either names the source alone).
void AddRecordsSourceOptions(CLI::App& command, RecordsSource& source);

// Fills recordsPath (or lineDb, with --line) from the station file, when one
// was given, and shiftStarts (when given) with its shifts; nothing to do
// otherwise.
bool ApplyStationFile(const RecordsSource& source, std::string& recordsPath, std::string& lineDb,
                      std::ostream& err, std::vector<int>* shiftStarts = nullptr);

}  // namespace drovik::cli
