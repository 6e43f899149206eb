// position_command.cpp - see position_command.h.
#include "cli/position_command.h"

#include "station/iso_time.h"
#include "station/position_events.h"
#include "station/records_store.h"
#include "station/station_file.h"
#include "station/station_plan.h"
#include "station/unit_outcome.h"
#include "station/visible_text.h"

namespace drovik::cli {

using namespace station;

CLI::App* AddPositionCommand(CLI::App& app, PositionOptions& options) {
    CLI::App* position = app.add_subcommand("position", "Release a position locked after failures in a row");
    position->footer("Exit codes: 0 released; 2 usage error, the records cannot be written, or the position is "
                     "not locked.\n");
    position->require_subcommand(1);
    CLI::App* release = position->add_subcommand(
        "release", "Release a locked position: it takes modules again, within a second on a running station");
    release->add_option("LABEL", options.label, "The position's label")->required();
    release->add_option("--by", options.by, "Who releases it (a name; it identifies, it does not authenticate)")
        ->required()
        ->type_name("NAME");
    release->add_option("--reason", options.reason, "What was done (\"cable replaced\")")
        ->required()
        ->type_name("TEXT");
    release->add_option("--records", options.recordsPath, "The station's records file")->type_name("FILE");
    release->add_option("--station", options.stationFile, "The station file (its name and records)")
        ->type_name("FILE");
    release->add_option("--station-name", options.stationName, "The station's name (default: the host name)")
        ->type_name("NAME");
    return position;
}

int RunPositionRelease(const PositionOptions& options, std::ostream& out, std::ostream& err) {
    auto refuse = [&err](const std::string& reason) {
        err << "drovik-cli: " << reason << std::endl;
        return kExitUsage;
    };
    for (const auto& [text, what] : {std::pair{options.by, "--by"}, std::pair{options.reason, "--reason"}})
        if (const std::string problem = StationNameProblem(text); !problem.empty())
            return refuse(std::string(what) + " '" + Escaped(text) + "' " + problem + "; say who and why");
    std::string error;
    std::string records = options.recordsPath;
    std::string name = options.stationName;
    if (!options.stationFile.empty()) {
        const std::optional<StationFile> file = LoadStationFile(options.stationFile, error);
        if (!file) return refuse(error);
        if (records.empty() && file->records) records = *file->records;
        if (name.empty() && file->name) name = *file->name;
    }
    if (records.empty()) records = DefaultRecordsPath();
    if (name.empty()) name = HostName();
    // The file is the station's: it must be there, and is migrated as a station would.
    if (!RecordsStore::OpenForReading(records, error)) return refuse(error);
    const std::unique_ptr<RecordsStore> store = RecordsStore::Open(records, error);
    if (!store) return refuse(error);
    const std::unique_ptr<PositionEventLog> events = PositionEventLog::Open(records, error);
    if (!events) return refuse(error);
    bool bLocked = false;
    for (const PositionEvent& event : events->Since(0, name, error))
        if (event.position == options.label) bLocked = event.event == kPositionLocked;
    if (!error.empty()) return refuse("cannot read the records " + records + ": " + error);
    if (!bLocked) return refuse(options.label + " of " + name + " is not locked (records " + records + ")");
    PositionEvent release;
    release.time = IsoTime(WallClock::now());
    release.station = name;
    release.position = options.label;
    release.event = kPositionReleased;
    release.by = options.by;
    release.reason = options.reason;
    if (!events->Append(release, error)) return refuse("cannot write the records " + records + ": " + error);
    out << options.label << " of " << name << " released by " << options.by << "; it takes modules again"
        << std::endl;
    return kExitDone;
}

}  // namespace drovik::cli
