// The station's systemd unit and the line page's: systemd-analyze verify
// finds nothing to say about either, and the command it starts, run with the unit's environment
// against a simulated module and stopped with the unit's kill signal, keeps
// the unit's record under the unit's state directory and ends with a status
// the unit counts as success.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/simulated_module.h"
#include "station/records_store.h"
#include "tests/support/child_process.h"
#include "tests/support/module_presets.h"
#include "tests/support/pty_pair.h"
#include "tests/support/simulated_modules.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_image.h"

namespace {

using namespace std::chrono_literals;

const std::string kUnitFile = DROVIK_SOURCE_DIR "/packaging/systemd/drovik-station@.service";
const std::string kInstalledProgram = "/usr/bin/drovik-cli";

std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The value of the unit's one line "key=...", "" when it has none.
std::string UnitValue(const std::string& unit, const std::string& key) {
    std::smatch match;
    const std::regex line("(^|\n)" + key + "=([^\n]*)");
    return std::regex_search(unit, match, line) ? match[2].str() : "";
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// systemd-analyze verify on a unit as shipped, but starting the program just
// built: verify checks that the program exists, and the package's is not
// installed here. Unknown keys and values that cannot be parsed are only
// warnings, with exit code 0: the unit must draw none.
void ExpectVerifyFindsNothingToSay(const std::string& unitFile, const std::string& installed,
                                   const std::string& built, const std::string& instance) {
    const char* candidates[] = {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"};
    std::string analyze;
    for (const char* candidate : candidates)
        if (access(candidate, X_OK) == 0) analyze = candidate;
    if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed (Debian's systemd package has it)";

    const std::string unit = ReadText(unitFile);
    ASSERT_NE(unit.find("ExecStart=" + installed + " "), std::string::npos) << unit;
    drovik::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string copy = folder.Write(std::filesystem::path(unitFile).filename().string(), {});
    std::ofstream(copy) << ReplaceAll(unit, installed, built);

    drovik::test::ChildProcess verify;
    std::string error;
    const std::string messages = folder.Join("verify.txt");
    ASSERT_TRUE(verify.Start({analyze, "verify", "--man=no", folder.Join(instance)}, messages, false, &error))
        << error;
    std::string out;
    verify.ReadToEnd(20s, &out);
    EXPECT_EQ(verify.WaitForExit(20s), 0);
    EXPECT_EQ(out + ReadText(messages), "");
}

TEST(StationUnit, SystemdAnalyzeVerifyFindsNothingToSay) {
    ExpectVerifyFindsNothingToSay(kUnitFile, kInstalledProgram, DROVIK_CLI_PROGRAM, "drovik-station@line1.service");
}

// The line's page as a service: a user of its own, its connection string
// from /etc/drovik/line.conf, its password a credential, never in the unit.
TEST(LineUnit, SystemdAnalyzeVerifyFindsNothingToSayAndTheUnitHoldsNoPassword) {
    const std::string unitFile = DROVIK_SOURCE_DIR "/packaging/systemd/drovik-line.service";
    const std::string unit = ReadText(unitFile);
    EXPECT_EQ(UnitValue(unit, "DynamicUser"), "yes");
    EXPECT_EQ(UnitValue(unit, "EnvironmentFile"), "/etc/drovik/line.conf");
    EXPECT_EQ(UnitValue(unit, "ExecStart"),
              "/usr/bin/drovik-line serve --line-db ${DROVIK_LINE_DB} --listen ${DROVIK_LINE_LISTEN}");
    EXPECT_EQ(UnitValue(unit, "LoadCredential"), "pgpass:/etc/drovik/line.pgpass");
    EXPECT_EQ(unit.find("PGPASSWORD"), std::string::npos);
    ExpectVerifyFindsNothingToSay(unitFile, "/usr/bin/drovik-line", DROVIK_LINE_PROGRAM, "drovik-line.service");
}

TEST(StationUnit, ItsCommandKeepsTheRecordsInTheStateDirectoryAndItsStopIsASuccess) {
    const std::string unit = ReadText(kUnitFile);
    drovik::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    std::string error;
    drovik::test::SimulatedModules modules;
    drovik::sim::SimulatedModule& module = drovik::test::AddModule(modules, drovik::test::QuickModule(), &error);
    ASSERT_EQ(error, "");

    // /etc/drovik and the state directory (%S) stand in the test's folder;
    // the instance is "line1".
    std::filesystem::create_directories(folder.Join("etc/drovik"));
    std::filesystem::create_directories(folder.Join("state/drovik-station/line1"));
    folder.Write("etc/drovik/camera.pmx", drovik::test::PadToFrames(drovik::test::PatternBytes(3000, 7)));
    std::ofstream(folder.Join("etc/drovik/line1.toml"))
        << "name = \"line1\"\nimage = \"camera.pmx\"\n\n[[position]]\nlabel = \"A1\"\ndevice = \""
        << module.DevicePath() << "\"\n";
    const auto instance = [&](std::string text) {
        text = ReplaceAll(text, "/etc/drovik", folder.Join("etc/drovik"));
        text = ReplaceAll(text, "%S", folder.Join("state"));
        return ReplaceAll(text, "%i", "line1");
    };

    std::vector<std::string> command = Words(instance(UnitValue(unit, "ExecStart")));
    ASSERT_FALSE(command.empty());
    ASSERT_EQ(command[0], kInstalledProgram);
    command[0] = DROVIK_CLI_PROGRAM;
    const std::string environment = instance(UnitValue(unit, "Environment"));
    ASSERT_EQ(environment.rfind("XDG_STATE_HOME=", 0), 0u) << environment;
    const std::string stateHome = environment.substr(std::string("XDG_STATE_HOME=").size());
    EXPECT_EQ(stateHome, instance(UnitValue(unit, "WorkingDirectory")));
    EXPECT_EQ("%S/" + UnitValue(unit, "StateDirectory"), UnitValue(unit, "WorkingDirectory"));
    const drovik::test::ScopedEnv stateEnvironment("XDG_STATE_HOME", stateHome.c_str());

    drovik::test::ChildProcess station;
    ASSERT_TRUE(station.Start(command, folder.Join("stderr.txt"), true, &error)) << error;
    std::string line;
    std::string seen;
    while (seen.find("completed:") == std::string::npos && station.ReadLine(20s, &line)) seen += line + "\n";
    ASSERT_NE(seen.find("completed:"), std::string::npos) << seen << ReadText(folder.Join("stderr.txt"));

    const int nKillSignal = UnitValue(unit, "KillSignal") == "SIGINT" ? SIGINT : SIGTERM;
    ASSERT_TRUE(station.Signal(nKillSignal));
    const int nStatus = station.WaitForExit(20s);
    // 0 when every unit ended before the stop, 130 when one was cut short:
    // either way the administrator's stop is no failure of the unit.
    std::vector<std::string> success = Words(UnitValue(unit, "SuccessExitStatus"));
    success.push_back("0");
    EXPECT_NE(std::find(success.begin(), success.end(), std::to_string(nStatus)), success.end())
        << "exit " << nStatus << "; the unit counts " << UnitValue(unit, "SuccessExitStatus") << "\n"
        << ReadText(folder.Join("stderr.txt"));

    const auto records = drovik::station::RecordsStore::OpenForReading(stateHome + "/drovik/records.sqlite", error);
    ASSERT_TRUE(records) << error;
    const auto kept = records->Query({}, error);
    ASSERT_EQ(kept.size(), 1u) << error;
    EXPECT_EQ(kept[0].station, "line1");
    drovik::test::StopModules(modules);
}

}  // namespace
