// records_source.cpp - see records_source.h.
#include "cli/records_source.h"

#include "station/records_store.h"
#include "station/station_file.h"

namespace drovik::cli {

// Call it after the command's --records and --line-db have been added: excludes reaches only
// options that exist by then, and a name the command lacks is skipped.
void AddRecordsSourceOptions(CLI::App& command, RecordsSource& source) {
    CLI::Option* station = command.add_option(
        "--station", source.stationFile,
        "Read the records file this station file names (as flash keeps them: its records key, else the "
        "default file); yield also counts by the shifts it names");
    station->type_name("FILE");
    for (const char* other : {"--records", "--line-db"})
        if (CLI::Option* option = command.get_option_no_throw(other)) station->excludes(option);
    command.add_flag("--line", source.bLine, "With --station: read the line's database its line_db names instead")
        ->needs(station);
}

// With no station file, recordsPath and lineDb stay as the caller set them. With one, a success
// fills just one of the two: lineDb under --line, recordsPath otherwise.
bool ApplyStationFile(const RecordsSource& source, std::string& recordsPath, std::string& lineDb,
                      std::ostream& err, std::vector<int>* shiftStarts) {
    if (source.stationFile.empty()) return true;
    std::string error;
    const std::optional<station::StationFile> file = station::LoadStationFile(source.stationFile, error);
    if (!file) {
        err << "drovik-cli: " << error << std::endl;
        return false;
    }
    // Copied before the source is settled, so the shifts are filled even when a later check
    // returns false.
    if (shiftStarts != nullptr) *shiftStarts = file->shiftStarts;
    if (source.bLine) {
        if (!file->lineDb) {
            err << "drovik-cli: the station file " << source.stationFile
                << " names no line_db; add one, or leave out --line to read its records file" << std::endl;
            return false;
        }
        lineDb = *file->lineDb;
        return true;
    }
    // Reached only without --line, so a station file with records = false can still name a line's
    // database to read.
    if (file->noRecords) {
        err << "drovik-cli: the station file " << source.stationFile
            << " keeps no records (records = false); name the records file with --records FILE" << std::endl;
        return false;
    }
    recordsPath = file->records.value_or(station::DefaultRecordsPath());
    return true;
}

}  // namespace drovik::cli
