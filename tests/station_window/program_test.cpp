// drovik-station as a program: its command line, before any window opens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "generated/drovik_version.h"
#include "tests/support/child_process.h"

namespace {

// One run of the program; an empty out or err matches whatever that stream holds, so such a row
// checks only the other fields.
struct Case {
    std::vector<std::string> args;
    int nExitCode;
    std::string out;  // what standard output starts with
    std::string err;  // what standard error holds
};

// Without any display: the command line is read before one is opened.
TEST(StationProgram, TheCommandLineAnswersWithoutAWindow) {
    // With xcb chosen and both display variables unset, a program that created its QApplication
    // first would abort there instead of giving the expected exit code.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const std::string errPath = ::testing::TempDir() + "drovik-station-err.txt";
    const std::vector<Case> cases = {
        {{"--version"}, 0, std::string("drovik-station ") + drovik::kVersion + "\n", ""},
        {{"--help"}, 0, "Usage: ", ""},
        {{"--frobnicate"}, 2, "", "drovik-station: Unknown option 'frobnicate'."},
        {{"a.toml", "b.toml"}, 2, "", "drovik-station: give at most one station file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {DROVIK_STATION_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        drovik::test::ChildProcess program;
        std::string error;
        // A failed start ends the whole test, so the remaining rows do not run.
        ASSERT_TRUE(program.Start(argv, errPath, false, &error)) << error;
        std::string out;
        // Output is drained before the exit is awaited, since a child blocked on a full pipe would
        // never end.
        program.ReadToEnd(std::chrono::seconds(20), &out);
        EXPECT_EQ(program.WaitForExit(std::chrono::seconds(20)), c.nExitCode);
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(out.rfind(c.out, 0), 0u) << out;
        std::ifstream errFile(errPath);
        std::stringstream err;
        err << errFile.rdbuf();
        EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
    }
}

}  // namespace
