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

// What a command runs with.
struct CommandContext {
    std::ostream& out;
    std::ostream& err;
    StopSource& stop;
    std::function<int()> terminalWidth;
    std::function<int()> terminalHeight;
    std::function<int(const std::string&)> usageError;  // says text, returns the exit code
};

// One command of drovik-cli: its word; how it adds itself (its summary, its
// options and their help) to the program; how it runs once parsed. Help,
// the suggestion for an unknown word and the dispatch all come from the
// table of these.
struct Command {
    const char* name;
    std::function<CLI::App*(CLI::App& app)> add;
    std::function<int(const CommandContext& context)> run;
    CLI::App* parsed = nullptr;  // what add returned
};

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

bool WantsJson(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) return true;
    return false;
}


// "a, b and c" (or with "or").
std::string Listed(const std::vector<const char*>& words, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? std::string(" ") + last + " " : ", ") + words[i];
    return text;
}

std::vector<const char*> Names(const std::vector<Command>& commands) {
    std::vector<const char*> names;
    for (const Command& command : commands) names.push_back(command.name);
    return names;
}

const Command* Find(const std::vector<Command>& commands, const std::string& word) {
    for (const Command& command : commands)
        if (word == command.name) return &command;
    return nullptr;
}

// "unknown command 'flsh': did you mean 'flash'?"
std::string UnknownCommand(const std::vector<Command>& commands, const std::string& word) {
    std::string text = "unknown command '" + word + "'";
    const char* best = nullptr;
    std::size_t nBest = 3;  // more edits than two is no longer a typing slip
    for (const Command& command : commands) {
        const std::size_t n = EditDistance(word, command.name);
        if (n < nBest) {
            nBest = n;
            best = command.name;
        }
    }
    if (best != nullptr) text += ": did you mean '" + std::string(best) + "'?";
    return text + " The commands are " + Listed(Names(commands), "and") + ".";
}

// Tells the program's own help: app.help() would show the selected
// command's help (help's own).
int Help(CLI::App& app, const std::vector<Command>& commands, const std::string& topic,
         const CommandContext& context) {
    if (topic.empty()) {
        context.out << app.get_formatter()->make_help(&app, "drovik-cli", CLI::AppFormatMode::Normal);
    } else if (const Command* command = Find(commands, topic); command != nullptr && topic != "help") {
        context.out << command->parsed->help("drovik-cli");
    } else {
        return context.usageError("help: " + UnknownCommand(commands, topic));
    }
    return OutputWritten(context.out, "standard output", context.err) ? kExitDone : kExitRecords;
}

}  // namespace

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, StopSource& stop,
           std::function<int()> outTerminalWidth, std::function<int()> outTerminalHeight) {
    CLI::App app("Writes a firmware image into Palmor camera modules over RS-232, one module per port, "
                 "many ports at once.",
                 "drovik-cli");
    app.footer(std::string(kMainFooter) + "\n" + FlashExitCodes());
    app.set_version_flag("-V,--version", std::string("drovik-cli ") + kVersion);
    app.require_subcommand(1);

    std::string checkImage;
    bool bCheckJson = false;
    FlashArguments flash;
    bool bPortsJson = false;
    bool bStationFile = false;
    RecordsOptions records;
    YieldOptions yield;
    std::string initLineDb;
    std::string helpTopic;
    std::vector<Command> commands;
    commands = {
        {"check",
         [&](CLI::App& a) {
             CLI::App* check = a.add_subcommand("check", "Look at an image without touching a port");
             check->footer(kCheckExitCodes);
             check->add_option("IMAGE", checkImage, "The image file (*.pmx)")->required();
             check->add_flag("--json", bCheckJson, "One JSON object on stdout");
             return check;
         },
         [&](const CommandContext& c) { return RunCheck(checkImage, bCheckJson, c.out, c.err); }},
        {"flash", [&](CLI::App& a) { return AddFlashCommand(a, flash); },
         [&](const CommandContext& c) {
             std::string error;
             std::optional<FlashOptions> options = FlashOptionsOf(flash, error);
             if (!options) return c.usageError(error);
             options->terminalWidth = c.terminalWidth;
             options->terminalHeight = c.terminalHeight;
             return RunFlash(*options, c.out, c.err, c.stop);
         }},
        {"ports",
         [&](CLI::App& a) {
             CLI::App* ports = a.add_subcommand(
                 "ports", "List the serial ports: the window's COMn name, device, /dev/serial links, USB device");
             ports->footer(kPortsExitCodes);
             ports->add_flag("--json", bPortsJson, "One JSON document on stdout");
             ports->add_flag("--station-file", bStationFile,
                             "Print a station file for these adapters (by-path names first), ready to edit")
                 ->excludes("--json");
             return ports;
         },
         [&](const CommandContext& c) {
             return bStationFile ? RunPortsStationFile(c.out, c.err) : RunPorts(bPortsJson, c.out, c.err);
         }},
        {"records", [&](CLI::App& a) { return AddRecordsCommand(a, records); },
         [&](const CommandContext& c) { return RunRecords(records, c.out, c.err); }},
        {"yield", [&](CLI::App& a) { return AddYieldCommand(a, yield); },
         [&](const CommandContext& c) { return RunYield(yield, c.out, c.err); }},
        {"line", [&](CLI::App& a) { return AddLineCommand(a, initLineDb); },
         [&](const CommandContext& c) { return RunLineInit(initLineDb, c.out, c.err); }},
        {"help",
         [&](CLI::App& a) {
             CLI::App* help = a.add_subcommand("help", "Say what a command does: drovik-cli help [COMMAND]");
             help->footer("");
             std::vector<const char*> topics = Names(commands);
             topics.pop_back();  // help itself
             help->add_option("COMMAND", helpTopic, Listed(topics, "or"));
             return help;
         },
         [&](const CommandContext& c) { return Help(app, commands, helpTopic, c); }},
    };
    for (Command& command : commands) command.parsed = command.add(app);

    // A command word that is none of ours is named, with the one it may
    // have been meant to be, before CLI11 calls it an unexpected argument.
    const bool bJson = WantsJson(argc, argv);
    auto usageError = [&](const std::string& text) {
        err << "drovik-cli: " << text << "\nRun 'drovik-cli --help' for the commands and their options."
            << std::endl;
        if (bJson) WriteJsonError(out, kExitUsage, text);
        return kExitUsage;
    };
    if (const char* word = CommandWord(argc, argv, nullptr); word != nullptr && Find(commands, word) == nullptr)
        return usageError(UnknownCommand(commands, word));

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

    const CommandContext context{out, err, stop, std::move(outTerminalWidth), std::move(outTerminalHeight),
                                 usageError};
    for (const Command& command : commands)
        if (command.parsed->parsed()) return command.run(context);
    return usageError("no command given");
}

}  // namespace drovik::cli
