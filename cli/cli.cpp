// cli.cpp - see cli.h.
#include "cli/cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>

#include "cli/check.h"
#include "cli/flash.h"
#include "cli/line_command.h"
#include "cli/ports.h"
#include "cli/position_command.h"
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
    "sends the serial layer's trace to standard error (or appends it to FILE): each real port's set-up (DTR\n"
    "and RTS, line settings, low latency) and its drains. In drovik-cli and drovik-station that is all (the\n"
    "engine's trace goes into --log-dir with --trace); in the window program, drovik, the download's own\n"
    "trace comes with it.\n";

// What a command runs with.
struct CommandContext {
    std::ostream& out;
    std::ostream& err;
    StopSource& stop;
    std::function<int()> terminalWidth;
    std::function<int()> terminalHeight;
    std::function<int(const std::string&)> usageError;  // says text, returns the exit code
};

// One command of drovik-cli: how it adds itself to the program (its word and
// summary, its options and their help, all written once, there); how it runs
// once parsed.
struct Command {
    std::function<CLI::App*(CLI::App& app)> add;
    std::function<int(const CommandContext& context)> run;
    CLI::App* added = nullptr;  // what add returned: its word is added->get_name()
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

// "a, b and c" (or with "or").
std::string Listed(const std::vector<std::string>& words, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? std::string(" ") + last + " " : ", ") + words[i];
    return text;
}

// The commands of drovik-cli and the words their options fill: help, the
// suggestion for an unknown word and the dispatch all come from this table.
class CommandTable {
public:
    // Adds every command to app, in the table's order (help lists them so).
    explicit CommandTable(CLI::App& app);
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    const Command* Find(const std::string& word) const {
        for (const Command& command : m_Commands)
            if (command.added != nullptr && word == command.added->get_name()) return &command;
        return nullptr;
    }
    // The command the parse selected (one is required).
    const Command& Parsed() const {
        for (const Command& command : m_Commands)
            if (command.added->parsed()) return command;
        return m_Commands.back();
    }
    // "unknown command 'flsh': did you mean 'flash'? The commands are ..."
    std::string UnknownCommand(const std::string& word) const;

private:
    // The words of the commands added so far, in the table's order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Command& command : m_Commands)
            if (command.added != nullptr) names.push_back(command.added->get_name());
        return names;
    }
    int Help(const CommandContext& context) const;

    CLI::App& m_App;
    std::string m_CheckImage;
    bool m_bCheckJson = false;
    FlashArguments m_Flash;
    bool m_bPortsJson = false;
    bool m_bStationFile = false;
    RecordsOptions m_Records;
    YieldOptions m_Yield;
    LineInitOptions m_LineInit;
    std::vector<std::string> m_HelpTopic;  // a command and its subcommands: "line init"
    PositionOptions m_Position;
    std::vector<Command> m_Commands;
};

CommandTable::CommandTable(CLI::App& app) : m_App(app) {
    m_Commands = {
        {[this](CLI::App& a) {
             CLI::App* check = a.add_subcommand("check", "Look at an image without touching a port");
             check->footer(kCheckExitCodes);
             check->add_option("IMAGE", m_CheckImage, "The image file (*.pmx)")->required();
             check->add_flag("--json", m_bCheckJson, "One JSON object on stdout");
             return check;
         },
         [this](const CommandContext& c) { return RunCheck(m_CheckImage, m_bCheckJson, c.out, c.err); }},
        {[this](CLI::App& a) { return AddFlashCommand(a, m_Flash); },
         [this](const CommandContext& c) {
             std::string error;
             std::optional<FlashOptions> options = FlashOptionsOf(m_Flash, error);
             if (!options) return c.usageError(error);
             options->terminalWidth = c.terminalWidth;
             options->terminalHeight = c.terminalHeight;
             return RunFlash(*options, c.out, c.err, c.stop);
         }},
        {[this](CLI::App& a) {
             CLI::App* ports = a.add_subcommand(
                 "ports", "List the serial ports: the window's COMn name, device, /dev/serial links, USB device");
             ports->footer(kPortsExitCodes);
             ports->add_flag("--json", m_bPortsJson, "One JSON document on stdout");
             ports->add_flag("--station-file", m_bStationFile,
                             "Print a station file for these adapters (by-path names first), ready to edit")
                 ->excludes("--json");
             return ports;
         },
         [this](const CommandContext& c) {
             return m_bStationFile ? RunPortsStationFile(c.out, c.err) : RunPorts(m_bPortsJson, c.out, c.err);
         }},
        {[this](CLI::App& a) { return AddRecordsCommand(a, m_Records); },
         [this](const CommandContext& c) { return RunRecords(m_Records, c.out, c.err); }},
        {[this](CLI::App& a) { return AddYieldCommand(a, m_Yield); },
         [this](const CommandContext& c) { return RunYield(m_Yield, c.out, c.err); }},
        {[this](CLI::App& a) { return AddLineCommand(a, m_LineInit); },
         [this](const CommandContext& c) { return RunLineInit(m_LineInit, c.out, c.err); }},
        {[this](CLI::App& a) { return AddPositionCommand(a, m_Position); },
         [this](const CommandContext& c) { return RunPositionRelease(m_Position, c.out, c.err); }},
        {[this](CLI::App& a) {
             CLI::App* help = a.add_subcommand("help", "Say what a command does: drovik-cli help [COMMAND]");
             help->footer("");
             // Added last: the topics are every command before it.
             help->add_option("COMMAND", m_HelpTopic, Listed(Names(), "or") + ", and a subcommand: line init")
                 ->expected(1, 2);
             return help;
         },
         [this](const CommandContext& c) { return Help(c); }},
    };
    for (Command& command : m_Commands) command.added = command.add(app);
}

std::string CommandTable::UnknownCommand(const std::string& word) const {
    std::string text = "unknown command '" + word + "'";
    std::string best;
    std::size_t nBest = 3;  // more edits than two is no longer a typing slip
    for (const std::string& name : Names()) {
        const std::size_t n = EditDistance(word, name);
        if (n < nBest) {
            nBest = n;
            best = name;
        }
    }
    if (!best.empty()) text += ": did you mean '" + best + "'?";
    return text + " The commands are " + Listed(Names(), "and") + ".";
}

int CommandTable::Help(const CommandContext& context) const {
    if (m_HelpTopic.empty()) {
        // app.help() would show the selected command's help: help's own.
        context.out << m_App.get_formatter()->make_help(&m_App, "drovik-cli", CLI::AppFormatMode::Normal);
        return OutputWritten(context.out, "standard output", context.err) ? kExitDone : kExitRecords;
    }
    const Command* command = Find(m_HelpTopic[0]);
    if (command == nullptr || m_HelpTopic[0] == "help")
        return context.usageError("help: " + UnknownCommand(m_HelpTopic[0]));
    CLI::App* topic = command->added;
    std::string prefix = "drovik-cli";
    for (std::size_t i = 1; i < m_HelpTopic.size(); ++i) {
        const std::string& word = m_HelpTopic[i];
        const auto found = topic->get_subcommands([&word](CLI::App* sub) { return sub->get_name() == word; });
        if (found.empty())
            return context.usageError("help: '" + topic->get_name() + "' has no subcommand '" + word + "'");
        prefix += " " + topic->get_name();
        topic = found.front();
    }
    context.out << topic->help(prefix);
    return OutputWritten(context.out, "standard output", context.err) ? kExitDone : kExitRecords;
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
    app.footer(std::string(kMainFooter) + "\n" + FlashExitCodes());
    app.set_version_flag("-V,--version", std::string("drovik-cli ") + kVersion);
    app.require_subcommand(1);
    CommandTable commands(app);  // parsing fills its words

    const bool bJson = WantsJson(argc, argv);
    auto usageError = [&](const std::string& text) {
        err << "drovik-cli: " << text << "\nRun 'drovik-cli --help' for the commands and their options."
            << std::endl;
        if (bJson) WriteJsonError(out, kExitUsage, text);
        return kExitUsage;
    };
    // A command word that is none of ours is named, with the one it may
    // have been meant to be, before CLI11 calls it an unexpected argument.
    if (const char* word = CommandWord(argc, argv, nullptr); word != nullptr && commands.Find(word) == nullptr)
        return usageError(commands.UnknownCommand(word));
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
    return commands.Parsed().run(
        CommandContext{out, err, stop, std::move(outTerminalWidth), std::move(outTerminalHeight), usageError});
}

}  // namespace drovik::cli
