// cli_fixture.h - drovik-cli run in-process against simulated modules on
// pseudo-terminals, with the fast sleep clock: the whole program but its
// signal thread, so a run of 8 ports takes seconds. The modules, their
// presets and the test's folder (images, records, summaries) are those of
// tests/support.
//
// Thread rules: the test's thread runs the program; simulated modules run
// their own threads; Interrupt may be armed to fire from a watcher thread.
// Failures are test failures.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32_testing.h"
#include "sim/simulated_module.h"
#include "station/stop_source.h"
#include "tests/support/module_presets.h"
#include "tests/support/simulated_modules.h"
#include "tests/support/temp_folder.h"

namespace drovik::clitest {

using test::QuickModule;
using test::StationModule;

struct CliRun {
    int nExitCode = -1;
    std::string out;
    std::string err;
};

class CliFixture : public ::testing::Test {
public:
    // Each test keeps its default records file in a folder of its own
    // ($XDG_STATE_HOME), never in the user's.
    void SetUp() override;
    void TearDown() override;
    // The records file a run writes by default.
    std::string DefaultRecords() const;

    // A started module that announces itself shortly after it starts.
    sim::SimulatedModule& AddModule(sim::SimOptions options = QuickModule());
    // Writes an image file of these bytes into the test's folder; returns its path.
    std::string WriteImage(const std::vector<std::uint8_t>& bytes, const std::string& name = "image.pmx");
    // A path in the test's folder, which goes with everything in it after the test.
    std::string TempPath(const std::string& name) const { return temp_folder_.Join(name); }

    // Runs drovik-cli with these arguments (without the program's name).
    // interruptWhen, if set, is polled from another thread; when it first
    // holds, SIGINT is requested as the signal thread would. When it has not
    // held within 60 s, the test fails and the run is interrupted.
    CliRun Run(const std::vector<std::string>& args, std::function<bool()> interruptWhen = {});
    // The same with standard output on a terminal of this size.
    CliRun RunOnTerminal(const std::vector<std::string>& args, int nWidth, int nHeight = 50);

    test::SimulatedModules modules_;

private:
    CliRun RunWith(const std::vector<std::string>& args, std::function<bool()> interruptWhen,
                   std::function<int()> terminalWidth, std::function<int()> terminalHeight);

    test::TempFolder temp_folder_{"drovik-cli"};
    win32::FastTestClock clock_;
    win32::ScopedSleepClock clock_scope_{clock_};
};

// Output with what changes from run to run replaced: clock times, ISO times,
// durations, pseudo-terminal paths.
std::string Normalised(std::string text);

// A file's whole text ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// How often what stands in text.
int Occurrences(const std::string& text, const std::string& what);

// The lines of text (without their newlines).
std::vector<std::string> Lines(const std::string& text);

}  // namespace drovik::clitest
