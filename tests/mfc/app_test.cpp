// The layer's start-up: its main finds the one application object, names it
// after the executable (under whatever name it was started), runs
// InitInstance (a modal dialog inside it) and ends when InitInstance returns.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// An exitCode of -1 means that the program could not be started through the pipe or did not exit
// normally.
struct RunResult {
    int exitCode = -1;
    std::map<std::string, std::string> lines;  // "label=value" lines
};

// Runs the program through the shell without a display, drops its stderr and lets timeout end it
// after 20 s, so a dialog that never closes fails the test instead of hanging it.
RunResult RunProgram(const std::string& program) {
    RunResult result;
    const std::string command = "QT_QPA_PLATFORM=offscreen timeout 20 '" + program + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // The split is at the first equals sign, so a value may contain further ones.
        const size_t equals = text.find('=');
        if (equals != std::string::npos) result.lines[text.substr(0, equals)] = text.substr(equals + 1);
    }
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(AppStartupTest, MainRunsInitInstanceAndEndsWhenItReturns) {
    const RunResult r = RunProgram(DROVIK_APP_PROBE);
    EXPECT_EQ(r.exitCode, 0);
    const std::map<std::string, std::string> expected = {
        {"common controls", "1"},
        {"name", "mfc_app_probe"},
        {"key", "Local AppWizard-Generated Applications"},
        {"profile", "mfc_app_probe"},
        {"this app", "1"},
        {"instance", "1"},
        {"dialog", "2"},  // the posted WM_CLOSE clicked Cancel: IDCANCEL
    };
    // Whole maps are compared, so a missing label and an unexpected one both fail.
    EXPECT_EQ(r.lines, expected);
}

TEST(AppStartupTest, TheApplicationIsNamedAfterTheExecutablesFileName) {
    // The process id keeps test programs running at the same time out of each other's folders.
    const fs::path dir = fs::temp_directory_path() / ("drovik-app-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path renamed = dir / "another-loader";
    fs::copy_file(DROVIK_APP_PROBE, renamed, fs::copy_options::overwrite_existing);
    const RunResult r = RunProgram(renamed.string());
    EXPECT_EQ(r.exitCode, 0);
    // at would throw if the probe printed no name; the count check turns that into an ordinary
    // mismatch.
    EXPECT_EQ(r.lines.count("name") ? r.lines.at("name") : "", "another-loader");
    fs::remove_all(dir);
}

}  // namespace
