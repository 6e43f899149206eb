// position_command.cpp - see position_command.h.
#include "cli/position_command.h"

#include "station/position_release.h"
#include "station/records_store.h"
#include "station/station_file.h"
#include "station/station_plan.h"
#include "station/unit_outcome.h"

namespace drovik::cli {

using namespace station;

// The options are bound by reference and filled when the command line is parsed, so the options
// object must live until parsing and RunPositionRelease are done.
CLI::App* AddPositionCommand(CLI::App& app, PositionOptions& options) {
    CLI::App* position = app.add_subcommand("position", "Release a position locked after failures in a row");
    position->footer("Exit codes: 0 released; 2 usage error, the records cannot be written, or the position is "
                     "not locked.\n");
    // "position" alone does nothing, so the parser refuses it unless a subcommand follows.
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
    // Every failure leaves through here, with one line on err and the usage exit code.
    auto refuse = [&err](const std::string& reason) {
        err << "drovik-cli: " << reason << std::endl;
        return kExitUsage;
    };
    std::string error;
    std::string records = options.recordsPath;
    std::string name = options.stationName;
    // Values given on the command line win, and the station file fills what is still empty. With
    // --records a.sqlite and a file that names b.sqlite and station L1, the release goes to
    // a.sqlite under the name L1. A file that cannot be loaded ends the command, even when both
    // values were given.
    if (!options.stationFile.empty()) {
        const std::optional<StationFile> file = LoadStationFile(options.stationFile, error);
        if (!file) return refuse(error);
        if (records.empty() && file->records) records = *file->records;
        if (name.empty() && file->name) name = *file->name;
    }
    // The defaults come last, for whatever neither the options nor the station file named.
    if (records.empty()) records = DefaultRecordsPath();
    if (name.empty()) name = HostName();
    PositionRelease release;
    release.recordsPath = records;
    release.station = name;
    release.label = options.label;
    release.by = options.by;
    release.reason = options.reason;
    release.byName = "--by";
    release.reasonName = "--reason";
    // The success line is printed after the release has gone through; a refusal leaves out
    // untouched.
    if (!ReleasePosition(release, error)) return refuse(error);
    out << options.label << " of " << name << " released by " << options.by << "; it takes modules again"
        << std::endl;
    return kExitDone;
}

}  // namespace drovik::cli
