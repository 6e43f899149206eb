// line_command.cpp - see line_command.h.
#include "cli/line_command.h"

#include "station/unit_outcome.h"

namespace drovik::cli {

using station::kExitDone;
using station::kExitUsage;
using station::LineDatabase;

namespace {

// Shown by both "line" and "line init", so the same words appear whichever help is asked for.
constexpr const char* kLineFooter =
    "URL is a libpq connection string or URI, such as postgresql://drovik@line-server/drovik?sslmode=verify-full. "
    "The password never goes in it: libpq reads it from ~/.pgpass, the file PGPASSFILE names, or PGPASSWORD.\n"
    "line init also sets what the stations' role (--station-role) may do: insert and read records, read the "
    "schema's version and drovik_station_roles, nothing else; run it again after adding tables or roles.\n"
    "Exit codes: 0 the schema is there and current; 2 usage error, or the database cannot be reached or "
    "changed.\n";

// Shared by init and the readers. LineUrlProblem looks at the string before any connection is
// tried, so a malformed one is reported without touching the network. On failure the reason is
// already on err and the result is null; callers just return and print nothing more.
std::unique_ptr<LineDatabase> Connect(const std::string& lineDb, std::ostream& err) {
    const std::string problem = station::LineUrlProblem(lineDb);
    if (!problem.empty()) {
        err << "drovik-cli: " << problem << std::endl;
        return nullptr;
    }
    std::string error;
    std::unique_ptr<LineDatabase> connection = LineDatabase::Connect(lineDb, 10, {}, error);
    if (!connection) err << "drovik-cli: " << error << std::endl;
    return connection;
}

}  // namespace

CLI::App* AddLineCommand(CLI::App& app, LineInitOptions& options) {
    CLI::App* line = app.add_subcommand("line", "The line's shared database (PostgreSQL) that stations forward to");
    // A bare "line" is a usage error; one subcommand must follow.
    line->require_subcommand(1);
    // Its own words, never flash's exit codes.
    line->footer(kLineFooter);
    CLI::App* init = line->add_subcommand(
        "init", "Create or bring up to date the line database's schema (run once by its owner; again is harmless)");
    init->add_option("--line-db", options.lineDb, "The line's database")->type_name("URL")->required();
    init->add_option("--station-role", options.stationRole,
                     "The role the stations connect as (it must exist); default drovik_station")
        ->type_name("ROLE");
    init->footer(kLineFooter);
    return line;
}

// Reads the version before changing anything, because the closing message compares it with the
// current one.
int RunLineInit(const LineInitOptions& options, std::ostream& out, std::ostream& err) {
    const std::string& lineDb = options.lineDb;
    const std::unique_ptr<LineDatabase> connection = Connect(lineDb, err);
    if (!connection) return kExitUsage;
    std::string error;
    const int nBefore = connection->SchemaVersion(error);
    // A negative version means it could not be read, and the short circuit then skips InitSchema.
    // Either failure leaves its reason in the same error string.
    if (nBefore < 0 || !connection->InitSchema(error, options.stationRole)) {
        err << "drovik-cli: " << error << std::endl;
        return kExitUsage;
    }
    // Messages use this redacted form, never the string as it was typed.
    const std::string shown = station::RedactedConnectionString(lineDb);
    if (nBefore == LineDatabase::kSchemaVersion)
        out << "The line's database " << shown << " has the current schema (version " << nBefore
            << "); nothing changed." << std::endl;
    else
        out << "The line's database " << shown << " now has schema version " << LineDatabase::kSchemaVersion
            << " (it had " << nBefore << ")." << std::endl;
    return kExitDone;
}

// Lets a reading command take the line's database as its source in place of the local records
// file.
void AddLineDbOption(CLI::App& command, std::string& lineDb) {
    CLI::Option* option =
        command
            .add_option("--line-db", lineDb,
                        "Read the line's shared database (every station) instead of this station's records file; "
                        "a libpq connection string or URI, its password in ~/.pgpass")
            ->type_name("URL");
    // Reading from both sources at once is ruled out. The lookup finds --records only if the
    // command has it by now, so add that option before calling this; a command without it gets no
    // exclusion.
    if (CLI::Option* records = command.get_option_no_throw("--records")) option->excludes(records);
}

// Returns a connection whose schema this program can read, or null with the reason on err. It
// changes nothing in the database: setting up the schema is left to RunLineInit.
std::unique_ptr<LineDatabase> OpenLineToRead(const std::string& lineDb, std::ostream& err) {
    std::unique_ptr<LineDatabase> connection = Connect(lineDb, err);
    if (!connection) return nullptr;
    std::string error;
    const int nVersion = connection->SchemaVersion(error);
    const std::string shown = station::RedactedConnectionString(lineDb);
    if (nVersion < 0) {
        err << "drovik-cli: " << error << std::endl;
        return nullptr;
    }
    // Version 0 means connected but never set up, so the message tells how to do it.
    if (nVersion == 0) {
        err << "drovik-cli: the line's database " << shown
            << " has no drovik schema yet; its owner creates it with: drovik-cli line init --line-db URL"
            << std::endl;
        return nullptr;
    }
    // Just newer schemas are turned away; with kSchemaVersion at 3, for example, 1 to 3 would pass
    // and 4 would be refused.
    if (nVersion > LineDatabase::kSchemaVersion) {
        err << "drovik-cli: the line's database " << shown << " has a newer schema (version " << nVersion
            << "; this drovik knows up to " << LineDatabase::kSchemaVersion
            << "); read it with the newer drovik" << std::endl;
        return nullptr;
    }
    return connection;
}

}  // namespace drovik::cli
