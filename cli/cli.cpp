// cli.cpp - see cli.h.
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>

#include "cli/check.h"
#include "cli/flash.h"
#include "cli/line_command.h"
#include "cli/ports.h"
#include "cli/records_command.h"
#include "cli/report.h"
#include "cli/yield_command.h"
#include "generated/drovik_version.h"
#include "station/unit_outcome.h"

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

namespace {

constexpr const char* kCommandNames[] = {"check", "flash", "ports", "records", "yield", "line", "help"};

constexpr const char* kFlashExitCodes =
    "Exit codes:\n"
    "  0        every unit done\n"
    "  2        usage or image error; no port touched\n"
    "  3        a port could not be opened\n"
    "  4        no module answered within --wait\n"
    "  5        a transfer failed\n"
    "  6        some units done and some failed\n"
    "  7        records, the summary, a log or standard output could not be written (flash took no module\n"
    "           after failed records)\n"
    "  130/143  interrupted (SIGINT/SIGTERM; 129 after SIGHUP)\n"
    "With several units and none done, the code is that of the first failed unit in -p order.\n";

constexpr const char* kCheckExitCodes =
    "Exit codes:\n"
    "  0  the image fits\n"
    "  2  the image cannot be read, is not a regular file, is empty or does not fit\n"
    "  7  standard output could not be written\n";

constexpr const char* kPortsExitCodes =
    "Exit codes:\n"
    "  0  the list (also when no port is found)\n"
    "  2  usage error\n"
    "  7  standard output could not be written\n";

constexpr const char* kMainFooter =
    "Run 'drovik-cli help COMMAND' (or 'drovik-cli COMMAND --help') for a command's options and exit codes.\n"
    "Environment: DROVIK_COM1 to DROVIK_COM8 name the device COMn stands for; DROVIK_TRACE=1 (or =FILE)\n"
    "sends the engine's trace to standard error (or appends it to FILE).\n";

constexpr const char* kPortHelp =
    "A port to flash on; repeat for more ports. A device path (/dev/ttyUSB0), a /dev/serial/by-id or "
    "by-path link, COM1 to COM8 (as the window's port list maps them), or LABEL=any of these: the label "
    "names the fixture position in every line about the port (plain text: no control characters).";

// Edits to turn a into b (insertions, deletions, substitutions).
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The first word that is not an option (the command), or nullptr.
const char* CommandWord(int argc, const char* const* argv, int* pIndex) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        if (pIndex != nullptr) *pIndex = i;
        return argv[i];
    }
    return nullptr;
}

bool IsCommand(const std::string& word) {
    return std::any_of(std::begin(kCommandNames), std::end(kCommandNames),
                       [&word](const char* name) { return word == name; });
}

// "unknown command 'flsh': did you mean 'flash'?"
std::string UnknownCommand(const std::string& word) {
    std::string text = "unknown command '" + word + "'";
    const char* best = nullptr;
    std::size_t nBest = 3;  // more edits than two is no longer a typing slip
    for (const char* name : kCommandNames) {
        const std::size_t n = EditDistance(word, name);
        if (n < nBest) {
            nBest = n;
            best = name;
        }
    }
    if (best != nullptr) text += ": did you mean '" + std::string(best) + "'?";
    return text + " The commands are check, flash, ports, records, yield, line and help.";
}

bool WantsJson(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) return true;
    return false;
}

}  // namespace

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, StopSource& stop,
           std::function<int()> outTerminalWidth, std::function<int()> outTerminalHeight) {
    CLI::App app("Writes a firmware image into Palmor camera modules over RS-232, one module per port, "
                 "many ports at once.",
                 "drovik-cli");
    app.footer(std::string(kMainFooter) + "\n" + kFlashExitCodes);
    app.set_version_flag("-V,--version", std::string("drovik-cli ") + kVersion);
    app.require_subcommand(1);

    std::string checkImage;
    bool bCheckJson = false;
    CLI::App* check = app.add_subcommand("check", "Look at an image without touching a port");
    check->footer(kCheckExitCodes);
    check->add_option("IMAGE", checkImage, "The image file (*.pmx)")->required();
    check->add_flag("--json", bCheckJson, "One JSON object on stdout");

    FlashOptions flash;
    double waitSeconds = 0;
    int nQuiet = 0;
    int nVerbose = 0;
    CLI::App* flashCommand = app.add_subcommand("flash", "Flash the image on every port given, all at once");
    flashCommand->footer(kFlashExitCodes);
    std::string imagePath, stationFile, sha256, stationName, recordsFile;
    CLI::Option* imageOption = flashCommand->add_option(
        "IMAGE", imagePath, "The image file (*.pmx); may come from the station file instead");
    flashCommand->add_option("-p,--port", flash.choices.ports, kPortHelp)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("PORT");
    CLI::Option* stationOption = flashCommand->add_option(
        "--station", stationFile,
        "A station file (TOML): the station's name, image, records and positions; an option given here wins "
        "over the file, and -p replaces its positions");
    stationOption->type_name("FILE");
    CLI::Option* sha256Option = flashCommand->add_option(
        "--sha256", sha256, "Refuse the image unless its SHA-256 is HEX, before any port is touched");
    sha256Option->type_name("HEX");
    CLI::Option* nameOption = flashCommand->add_option(
        "--station-name", stationName, "The station's name in every record (default: the host name)");
    nameOption->type_name("NAME");
    CLI::Option* recordsOption = flashCommand->add_option(
        "--records", recordsFile,
        "Keep one record per unit in this SQLite file (default: $XDG_STATE_HOME/drovik/records.sqlite)");
    recordsOption->type_name("FILE");
    flashCommand->add_flag("--no-records", flash.choices.noRecords, "Keep no records")->excludes(recordsOption);
    std::string lineDb;
    CLI::Option* lineDbOption = flashCommand->add_option(
        "--line-db", lineDb,
        "Forward every record to the line's shared database (PostgreSQL): a libpq connection string or URI "
        "without a password (libpq reads it from ~/.pgpass, PGPASSFILE or PGPASSWORD); records wait here "
        "while it is away");
    lineDbOption->type_name("URL");
    CLI::Option* wait = flashCommand->add_option(
        "--wait", waitSeconds,
        "Give up when the module has not answered within SECONDS (0.001 or more): its reset announcement, "
        "and again the first stage's sync lines. With --loop a position waits for its next module as long "
        "as it takes, and SECONDS limits only the first stage's answer. By default wait until interrupted");
    wait->type_name("SECONDS");
    flashCommand->add_flag("--json", flash.bJson, "JSON Lines on stdout, one event per line; human text on stderr");
    flashCommand->add_flag("-q,--quiet", nQuiet, "Only failures, completions and the final table");
    flashCommand->add_flag("-v,--verbose", nVerbose, "Also the image's size, SHA-256 and least time on the wire");
    flashCommand
        ->add_option("--log-dir", flash.logDir,
                     "Write one log per port in this folder (made if missing): the module's lines, each frame "
                     "and its reply, each resend's reason, each unit's end")
        ->type_name("DIR");
    flashCommand->add_flag("--trace", flash.bTrace,
                           "With --log-dir: the logs also hold the engine's raw trace lines");
    flashCommand
        ->add_option("--summary", flash.summaryPath,
                     "Write the final table as JSON to FILE, whole or not at all (through a temporary file "
                     "in its folder)")
        ->type_name("FILE");
    flashCommand->add_flag("--loop", flash.bLoop,
                           "Station mode: after each module, done or failed, its port waits for the next module's "
                           "reset, until interrupted. A module still connected is never flashed twice: the next "
                           "module is taken only once the line has been quiet for 2 s");

    bool bPortsJson = false;
    CLI::App* ports = app.add_subcommand(
        "ports", "List the serial ports: the window's COMn name, device, /dev/serial links, USB device");
    ports->footer(kPortsExitCodes);
    ports->add_flag("--json", bPortsJson, "One JSON document on stdout");
    bool bStationFile = false;
    ports->add_flag("--station-file", bStationFile,
                    "Print a station file for these adapters (by-path names first), ready to edit")
        ->excludes("--json");
    RecordsOptions records;
    CLI::App* recordsCommand = AddRecordsCommand(app, records);
    YieldOptions yield;
    CLI::App* yieldCommand = AddYieldCommand(app, yield);
    LineInitOptions lineInit;
    CLI::App* lineCommand = AddLineCommand(app, lineInit);

    std::string helpTopic;
    CLI::App* help = app.add_subcommand("help", "Say what a command does: drovik-cli help [COMMAND]");
    help->footer("");
    help->add_option("COMMAND", helpTopic, "check, flash, ports, records, yield or line");

    // A command word that is none of ours is named, with the one it may
    // have been meant to be, before CLI11 calls it an unexpected argument.
    const bool bJson = WantsJson(argc, argv);
    auto usageError = [&](const std::string& text) {
        err << "drovik-cli: " << text << "\nRun 'drovik-cli --help' for the commands and their options."
            << std::endl;
        if (bJson) WriteJsonError(out, kExitUsage, text);
        return kExitUsage;
    };
    if (const char* word = CommandWord(argc, argv, nullptr); word != nullptr && !IsCommand(word))
        return usageError(UnknownCommand(word));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        out << app.help();
        return kExitDone;
    } catch (const CLI::CallForAllHelp& e) {
        out << app.help("", CLI::AppFormatMode::All);
        return kExitDone;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << std::endl;
        return kExitDone;
    } catch (const CLI::ParseError& e) {
        return usageError(e.what());
    }

    if (help->parsed()) {
        if (helpTopic.empty()) {
            // app.help() would show the selected command's help: help's own.
            out << app.get_formatter()->make_help(&app, "drovik-cli", CLI::AppFormatMode::Normal);
        } else if (IsCommand(helpTopic) && helpTopic != "help") {
            out << app.get_subcommand(helpTopic)->help("drovik-cli");
        } else {
            return usageError("help: " + UnknownCommand(helpTopic));
        }
        return OutputWritten(out, "standard output", err) ? kExitDone : kExitRecords;
    }
    if (check->parsed()) return RunCheck(checkImage, bCheckJson, out, err);
    if (ports->parsed()) return bStationFile ? RunPortsStationFile(out, err) : RunPorts(bPortsJson, out, err);
    if (recordsCommand->parsed()) return RunRecords(records, out, err);
    if (yieldCommand->parsed()) return RunYield(yield, out, err);
    if (lineCommand->parsed()) return RunLineInit(lineInit, out, err);
    if (nQuiet > 0 && nVerbose > 0) return usageError("-q and -v say opposite things; give one of them");
    flash.nVerbosity = nQuiet > 0 ? -1 : nVerbose > 0 ? 1 : 0;
    if (wait->count() > 0) flash.waitSeconds = waitSeconds;
    if (imageOption->count() > 0) flash.choices.image = imagePath;
    if (stationOption->count() > 0) flash.choices.stationFile = stationFile;
    if (sha256Option->count() > 0) flash.choices.sha256 = sha256;
    if (nameOption->count() > 0) flash.choices.name = stationName;
    if (recordsOption->count() > 0) flash.choices.records = recordsFile;
    if (lineDbOption->count() > 0) flash.choices.lineDb = lineDb;
    flash.terminalWidth = std::move(outTerminalWidth);
    flash.terminalHeight = std::move(outTerminalHeight);
    return RunFlash(flash, out, err, stop);
}

}  // namespace drovik::cli
