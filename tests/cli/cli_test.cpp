// drovik-cli against simulated modules: its outputs word for word (times
// normalised), an exit code for each kind of fault, eight modules at once
// with mixed faults, and an interrupt in the middle of a transfer.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/port_log.h"
#include "generated/drovik_version.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/test_image.h"

namespace drovik::clitest {
namespace {

using test::PadToFrames;
using test::PatternBytes;

std::string Golden(const std::string& name) { return ReadFile(std::string(DROVIK_CLI_GOLDEN_DIR) + "/" + name); }

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

class Cli : public CliFixture {};

TEST_F(Cli, PlainLinesForOneModule) {
    sim::SimulatedModule& module = AddModule();
    const std::vector<std::uint8_t> bytes = PatternBytes(70000, 3);
    const CliRun run = Run({"flash", WriteImage(bytes), "-p", "A1=" + module.DevicePath()});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    EXPECT_EQ(Normalised(run.out), Golden("flash_one.txt"));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << "whole lines only";
    ASSERT_TRUE(module.WaitForEot(std::chrono::milliseconds(3000)));
    EXPECT_EQ(module.ReceivedImage(), PadToFrames(bytes));
}

TEST_F(Cli, JsonLinesForOneModuleAndHumanTextBeside) {
    sim::SimulatedModule& module = AddModule();
    const std::vector<std::uint8_t> bytes = PatternBytes(70000, 3);
    const std::string image = WriteImage(bytes);
    const CliRun run = Run({"flash", image, "--json", "-p", "A1=" + module.DevicePath()});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    EXPECT_EQ(Replace(Normalised(run.out), image, "IMAGE"), Golden("flash_one.jsonl"));
    EXPECT_EQ(Normalised(run.err), Golden("flash_one.txt")) << "the human text goes to stderr";
    for (const std::string& line : Lines(run.out)) {
        const auto event = nlohmann::json::parse(line);
        EXPECT_EQ(event["schema"], 1);
        EXPECT_TRUE(event.contains("time") && event.contains("port") && event.contains("event")) << line;
    }
}

TEST_F(Cli, ARefusedFrameSaysWhatWentWrong) {
    sim::SimOptions options = QuickModule();
    options.faults.refuse = {sim::FramePhase::kImage, 3, 4};
    sim::SimulatedModule& module = AddModule(options);
    const CliRun run = Run({"flash", WriteImage(PatternBytes(70000, 3)), "-p", "A1=" + module.DevicePath()});
    EXPECT_EQ(run.nExitCode, 5);
    EXPECT_EQ(Normalised(run.out), Golden("flash_refused.txt"));
    EXPECT_EQ(module.Counters().downloads_completed, 0) << "no EOT after part of an image";
}

// A port log word for word (its time stamps, the device, the image's path,
// the duration and the boot monitor's first lines taken out): a download
// that resends a first-stage frame answered for another frame and an image
// frame the module refused once; and one that ends on a frame refused four
// times.
TEST_F(Cli, APortLogWordForWord) {
    struct Case {
        const char* golden;
        sim::FaultOptions faults;
        int nExitCode;
    };
    sim::FaultOptions resends;
    resends.wrong_echo = {sim::FramePhase::kLoader, 1, 1};
    resends.refuse = {sim::FramePhase::kImage, 3, 1};
    sim::FaultOptions refused;
    refused.refuse = {sim::FramePhase::kImage, 3, 4};
    for (const Case& c : {Case{"port_log_resends.txt", resends, 0}, Case{"port_log_refused.txt", refused, 5}}) {
        sim::SimOptions options = QuickModule();
        options.faults = c.faults;
        sim::SimulatedModule& module = AddModule(options);
        const std::string image = WriteImage(PatternBytes(70000, 3));
        const std::string logDir = TempPath(c.golden);
        // Each case its own records: its unit is the position's first.
        const CliRun run = Run({"flash", image, "--log-dir", logDir, "--records", logDir + ".sqlite", "-q", "-p",
                                "A1=" + module.DevicePath()});
        EXPECT_EQ(run.nExitCode, c.nExitCode) << run.err;
        static const std::regex kStamp(R"(^\S+ )", std::regex::multiline);
        static const std::regex kAfter(R"( after (\d+(\.\d)? s|\d+ min \d\d s), )");
        // The boot monitor's first lines come once, before the repeated
        // "ROM-DN": a port opened while they came hears only part of them.
        static const std::regex kFirstLines(R"((announcement\n)(module: "(?!ROM-DN")[^\n]*\n)+)");
        std::string log = ReadFile(logDir + "/A1.log");
        log = std::regex_replace(Replace(Normalised(log), image, "IMAGE"), kStamp, "");
        log = std::regex_replace(log, kAfter, " after D, ");
        log = std::regex_replace(log, kFirstLines, "$1");
        EXPECT_EQ(log, Golden(c.golden)) << c.golden;
    }
}

// A module line in a log is text: its other bytes as \xNN, cut once it is
// 200 characters long.
TEST_F(Cli, APortLogShowsAModuleLineAsText) {
    cli::PortLog log(TempPath("line.log"), false);
    ASSERT_TRUE(log.Open()) << log.Error();
    CDownloadStep step;
    step.kind = DownloadStepKind::ModuleLine;
    step.text = "\x01ok\x7F" + std::string(250, 'y');
    log.Step(station::WallClock::now(), step);
    const std::vector<std::string> lines = Lines(ReadFile(TempPath("line.log")));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find(' ') + 1), "module: \"\\x01ok\\x7F" + std::string(190, 'y') + "\"");
}

TEST_F(Cli, CheckReportsTheImageWithoutTouchingAPort) {
    const std::string image = WriteImage(PatternBytes(70000, 3));
    CliRun run = Run({"check", image});
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(Replace(run.out, image, "IMAGE"), Golden("check.txt"));
    run = Run({"check", "--json", image});
    EXPECT_EQ(run.nExitCode, 0);
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["bytes"], 70000);
    EXPECT_EQ(report["blocks"], 2);
    EXPECT_EQ(report["frames"], 35);
    EXPECT_EQ(report["fits"], true);
    EXPECT_EQ(report["sha256"].get<std::string>().size(), 64u);

    run = Run({"check", WriteImage(PatternBytes(3923969, 1), "big.pmx")});
    EXPECT_EQ(run.nExitCode, 2);
    EXPECT_NE(run.out.find("fits       NO: 1 byte over (the module takes at most 3,923,968 bytes)"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("too large: 3,923,969 bytes, 1 byte over the 3,923,968 the module takes"),
              std::string::npos)
        << run.err;
}

// The exit codes are documented alike in --help, the man page and the README.
TEST_F(Cli, TheExitCodesAreDocumentedEverywhere) {
    const CliRun help = Run({"--help"});
    EXPECT_EQ(help.nExitCode, 0);
    const std::string manPage = ReadFile(std::string(DROVIK_SOURCE_DIR) + "/doc/drovik-cli.1");
    const std::string readme = ReadFile(std::string(DROVIK_SOURCE_DIR) + "/README.md");
    const std::vector<std::pair<const char*, const char*>> codes = {
        {"0", "every unit done"},
        {"2", "usage or image error; no port touched"},
        {"3", "a port could not be opened"},
        {"4", "no module answered within"},
        {"5", "a transfer failed"},
        {"6", "some units done and some failed"},
        {"7", "could not be written"},
        {"130", "interrupted"},
    };
    for (const auto& [code, meaning] : codes) {
        EXPECT_NE(help.out.find(meaning), std::string::npos) << code;
        EXPECT_NE(manPage.find(meaning), std::string::npos) << code;
        EXPECT_NE(readme.find(std::string("| ") + code), std::string::npos) << code;
        EXPECT_NE(readme.find(meaning), std::string::npos) << code;
    }
    EXPECT_EQ(Run({"flash"}).nExitCode, 2);
    EXPECT_EQ(Run({"frobnicate"}).nExitCode, 2);
}

// A word it does not know is named, with the command it may have meant;
// help and -V work; each command's help shows only its own exit codes.
TEST_F(Cli, UnknownWordsAndHelp) {
    CliRun run = Run({"flsh", "x"});
    EXPECT_EQ(run.nExitCode, 2);
    EXPECT_NE(run.err.find("unknown command 'flsh': did you mean 'flash'?"), std::string::npos) << run.err;
    run = Run({"--json", "frobnicate"});
    EXPECT_EQ(run.nExitCode, 2);
    EXPECT_EQ(nlohmann::json::parse(run.out)["event"], "error") << "a JSON error line under --json";

    run = Run({"help"});
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_NE(run.out.find("Subcommands:"), std::string::npos) << run.out;
    run = Run({"-V"});
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(run.out, std::string("drovik-cli ") + drovik::kVersion + "\n");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"help", "check"}, {"check", "--help"}, {"help", "ports"}, {"ports", "--help"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        run = Run(args);
        EXPECT_EQ(run.nExitCode, 0);
        EXPECT_NE(run.out.find("Exit codes:\n  0  "), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("a transfer failed"), std::string::npos) << "flash's codes are flash's";
    }
    run = Run({"help", "flash"});
    EXPECT_NE(run.out.find("a transfer failed"), std::string::npos) << run.out;
    EXPECT_EQ(Run({"help", "flsh"}).nExitCode, 2);
    // The line and its subcommand: their own words, never flash's codes.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"help", "line"}, {"help", "line", "init"}, {"line", "init", "--help"}}) {
        SCOPED_TRACE(args[1]);
        run = Run(args);
        EXPECT_EQ(run.nExitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Exit codes: 0 the schema is there"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("a transfer failed"), std::string::npos) << run.out;
    }
    EXPECT_NE(Run({"help", "line", "init"}).out.find("--line-db"), std::string::npos);
    run = Run({"help", "line", "frob"});
    EXPECT_EQ(run.nExitCode, 2);
    EXPECT_NE(run.err.find("'line' has no subcommand 'frob'"), std::string::npos) << run.err;
}

// The bash and zsh completions know every option each command's help shows.
TEST_F(Cli, TheCompletionsKnowEveryOption) {
    const std::string bash = ReadFile(std::string(DROVIK_SOURCE_DIR) + "/packaging/completion/drovik-cli");
    const std::string zsh = ReadFile(std::string(DROVIK_SOURCE_DIR) + "/packaging/completion/_drovik-cli");
    ASSERT_FALSE(bash.empty());
    ASSERT_FALSE(zsh.empty());
    const std::regex option(R"((^|[ ,])(--?[a-zA-Z][a-z0-9-]*))");
    for (const char* command : {"check", "flash", "ports", "records", "yield"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(bash.find(command), std::string::npos);
        EXPECT_NE(zsh.find(command), std::string::npos);
        const std::string help = Run({"help", command}).out;
        const std::string options = help.substr(help.find("Options:"), help.find("Exit codes:") - help.find("Options:"));
        int nFound = 0;
        for (const std::string& line : Lines(options)) {
            const std::string head = line.substr(0, std::min<std::size_t>(line.size(), 30));
            for (std::sregex_iterator it(head.begin(), head.end(), option), end; it != end; ++it) {
                const std::string name = (*it)[2];
                ++nFound;
                EXPECT_NE(bash.find(name), std::string::npos) << name;
                EXPECT_NE(zsh.find(name), std::string::npos) << name;
            }
        }
        EXPECT_GE(nFound, 3);
    }
}

// One row per kind of outcome: what the run is given, and the code it ends with.
TEST_F(Cli, OneCodeForEachKindOfOutcome) {
    const auto device = [](Cli& t, sim::SimOptions options) { return t.AddModule(options).DevicePath(); };
    auto refusing = QuickModule();
    refusing.faults.refuse = {sim::FramePhase::kImage, 1, 4};
    auto silent = QuickModule();
    silent.reset_on_start = false;  // never announces itself
    const std::vector<std::pair<const char*, int>> expected = {
        {"done", 0},        {"no port given", 2}, {"image missing", 2},  {"image too large", 2},
        {"bad port", 2},    {"port missing", 3},  {"no module", 4},      {"transfer failed", 5},
        {"some failed", 6},
    };
    for (const auto& [what, nCode] : expected) {
        SCOPED_TRACE(what);
        const std::string image = WriteImage(PatternBytes(5000, 1));
        std::vector<std::string> args = {"flash", image};
        const std::string name = what;
        if (name == "done") args.insert(args.end(), {"-p", device(*this, QuickModule())});
        if (name == "image missing") args = {"flash", image + ".missing", "-p", device(*this, QuickModule())};
        if (name == "image too large")
            args = {"flash", WriteImage(PatternBytes(3923969, 1), "big.pmx"), "-p", device(*this, QuickModule())};
        if (name == "bad port") args.insert(args.end(), {"-p", "=/dev/null"});
        if (name == "port missing") args.insert(args.end(), {"-p", "/nonexistent/ttyUSB9"});
        if (name == "no module") args.insert(args.end(), {"--wait", "0.3", "-p", device(*this, silent)});
        if (name == "transfer failed") args.insert(args.end(), {"-p", device(*this, refusing)});
        if (name == "some failed")
            args.insert(args.end(), {"-p", device(*this, refusing), "-p", device(*this, QuickModule())});
        const CliRun run = Run(args);
        EXPECT_EQ(run.nExitCode, nCode) << run.out << run.err;
        if (nCode == 2) {
            EXPECT_NE(run.err.find("drovik-cli: "), std::string::npos);
            for (auto& module : modules_) EXPECT_EQ(module->Counters().bytes_received, 0) << "no port touched";
        }
        for (auto& module : modules_) module->Stop();
        modules_.clear();
    }
}

// Eight modules at once, five kinds of fault among them: each unit ends as
// its module makes it, and each module that completed holds the exact image.
TEST_F(Cli, EightModulesAtOnceWithMixedFaults) {
    struct Station {
        const char* label;
        std::function<void(sim::SimOptions&)> fault;
        const char* result;
        int resends;
    };
    const std::vector<Station> stations = {
        {"S1", [](sim::SimOptions&) {}, "done", 0},
        {"S2", [](sim::SimOptions& o) { o.faults.refuse = {sim::FramePhase::kImage, 1, 4}; }, "failed", 3},
        {"S3", [](sim::SimOptions& o) { o.faults.refuse = {sim::FramePhase::kImage, 40, 2}; }, "done", 2},
        {"S4", [](sim::SimOptions& o) { o.faults.hangup_after_bytes = 60000; }, "failed", 0},
        {"S5", nullptr, "port-error", 0},
        {"S6", [](sim::SimOptions& o) { o.faults.wrong_echo = {sim::FramePhase::kLoader, 4, 1}; }, "done", 1},
        // A reply in two pieces is gathered whole: no resend.
        {"S7", [](sim::SimOptions& o) { o.faults.split_reply = {sim::FramePhase::kImage, 7, 1}; }, "done", 0},
        {"S8", [](sim::SimOptions&) {}, "done", 0},
    };
    const std::vector<std::uint8_t> bytes = PatternBytes(3 * 65536 + 777, 8);
    const std::string summary = TempPath("summary.json");
    std::vector<std::string> args = {"flash", WriteImage(bytes), "--summary", summary, "-q"};
    std::vector<sim::SimulatedModule*> modules;
    for (const Station& s : stations) {
        sim::SimulatedModule* module = nullptr;
        if (s.fault) {
            sim::SimOptions options = QuickModule();
            s.fault(options);
            module = &AddModule(options);
        }
        modules.push_back(module);
        args.insert(args.end(), {"-p", std::string(s.label) + "=" + (module ? module->DevicePath() : "/nonexistent/pts")});
    }
    const CliRun run = Run(args);
    EXPECT_EQ(run.nExitCode, 6) << run.out << run.err;

    const auto table = nlohmann::json::parse(ReadFile(summary));
    std::remove(summary.c_str());
    ASSERT_EQ(table["units"].size(), stations.size());
    for (std::size_t i = 0; i < stations.size(); ++i) {
        SCOPED_TRACE(stations[i].label);
        const auto& unit = table["units"][i];
        EXPECT_EQ(unit["port"], stations[i].label);
        EXPECT_EQ(unit["result"], stations[i].result) << unit.dump();
        EXPECT_EQ(unit["resends"], stations[i].resends) << unit.dump();
        if (modules[i] == nullptr) continue;
        if (std::string(stations[i].result) == "done") {
            ASSERT_TRUE(modules[i]->WaitForEot(std::chrono::milliseconds(3000)));
            EXPECT_EQ(modules[i]->ReceivedImage(), PadToFrames(bytes));
        } else {
            EXPECT_EQ(modules[i]->Counters().downloads_completed, 0);
        }
    }
    EXPECT_EQ(table["units"][1]["code"], "frame-refused");
    EXPECT_EQ(table["units"][3]["code"], "port-lost");
    EXPECT_EQ(table["units"][4]["code"], "port-open-failed");
}

// SIGINT while one module takes its image and another has not been reset:
// the waiting unit stops at once; the transfer is ended by force after the
// wait limit, without EOT; the code is 130 and the table says which units
// are incomplete.
TEST_F(Cli, AnInterruptMidTransferSendsNoEot) {
    sim::SimOptions paced = QuickModule();
    paced.baud = 230400;  // paced, 0.1 s a frame: the transfer outlasts the wait limit
    paced.pace = true;
    sim::SimulatedModule& busy = AddModule(paced);
    sim::SimOptions silent = QuickModule();
    silent.reset_on_start = false;
    sim::SimulatedModule& waiting = AddModule(silent);
    // The test's own folder: in the shared temporary folder another run of
    // this test (another checkout's) would take the same B1.log away.
    const std::string logDir = TempPath("");
    const CliRun run = Run({"flash", WriteImage(PatternBytes(5 * 65536, 4)), "--log-dir", logDir, "-p",
                            "B1=" + busy.DevicePath(), "-p", "B2=" + waiting.DevicePath()},
                           [&busy] { return busy.Counters().image_frames >= 2; });
    EXPECT_EQ(run.nExitCode, 130) << run.out << run.err;
    EXPECT_EQ(busy.Counters().downloads_completed, 0);
    EXPECT_FALSE(busy.transcript().Contains(sim::EventKind::kControl, "EOT"));
    const std::vector<std::string> lines = Lines(Normalised(run.out));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 52), "B1    1     incomplete  HH:MM:SS  HH:MM:SS  D  D  0 ");
    EXPECT_EQ(lines[lines.size() - 1].substr(0, 52), "B2    1     stopped     HH:MM:SS  HH:MM:SS  D  D  0 ");
    EXPECT_NE(run.out.find("B2  stopped: Interrupted while waiting for the module; nothing was sent."),
              std::string::npos);
    const std::string log = ReadFile(logDir + "/B1.log");
    std::remove((logDir + "/B1.log").c_str());
    std::remove((logDir + "/B2.log").c_str());
    EXPECT_NE(log.find("frame 1 (address 00000000), checksum "), std::string::npos) << "the log holds the unit's frames";
    EXPECT_NE(log.find("=== B1: incomplete after "), std::string::npos);
}

}  // namespace
}  // namespace drovik::clitest
