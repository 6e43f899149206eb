// The program as a process: its start with no serial port at all (the
// "COM1 Open Error" box before the main window, then "COM1" selected), its
// name taken from the executable's file name, and a clean end however the
// main window is closed. The driver (program_driver.cpp) is the program's own
// start-up with a simulated user; the last test starts the real `drovik`.
#include "tests/program_harness/main_window_harness.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace drovik::harness;

namespace {

struct ProgramRun {
    int exitCode = -1;
    std::map<std::string, std::string> lines;
};

ProgramRun RunDriver(const std::string& program, const std::string& way) {
    ProgramRun run;
    const std::string command =
        "QT_QPA_PLATFORM=offscreen timeout 30 '" + program + "' " + way + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) run.lines[text.substr(0, equals)] = text.substr(equals + 1);
    }
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::map<std::string, std::string> ExpectedLines(const std::string& name) {
    return {
        {"box", "COM1 Open Error"},
        {"box caption", "Drovik Information"},
        {"main window shown under the box", "0"},
        {"application", "theApp"},
        {"name", name},
        {"key", "Local AppWizard-Generated Applications"},
        {"profile", name},
        {"main window registered", "1"},
        {"selected", "COM1"},
        {"windows left", "0"},
        {"returned", "0"},
    };
}

TEST(ProgramTest, StartsWithTheNoPortMessageAndEndsCleanlyHoweverTheMainWindowIsClosed) {
    ScopedPorts ports;  // no port at all
    for (const char* way : {"exit", "escape", "close", "enter"}) {
        SCOPED_TRACE(way);
        const ProgramRun run = RunDriver(DROVIK_PROGRAM_DRIVER, way);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.lines, ExpectedLines(fs::path(DROVIK_PROGRAM_DRIVER).filename().string()));
    }
}

TEST(ProgramTest, TheApplicationIsNamedAfterTheExecutablesFileName) {
    ScopedPorts ports;
    TempDir dir;
    const fs::path renamed = fs::path(dir.Path()) / "palmor-loader";
    fs::copy_file(DROVIK_PROGRAM_DRIVER, renamed);
    const ProgramRun run = RunDriver(renamed.string(), "exit");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.lines, ExpectedLines("palmor-loader"));
}

// The real program: it comes up and waits in the start-up message (no port
// at all) until it is ended. It traces only where DROVIK_TRACE says: its
// start goes into the named file, and nothing of it to standard error.
TEST(ProgramTest, TheRealProgramStartsAndWaitsInTheStartUpMessage) {
    ScopedPorts ports;
    TempDir dir;
    const std::string traceFile = (fs::path(dir.Path()) / "trace.txt").string();
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(errPipe[1], STDERR_FILENO);
        close(errPipe[0]);
        close(errPipe[1]);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("DROVIK_TRACE", traceFile.c_str(), 1);
        execl(DROVIK_PROGRAM, DROVIK_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(errPipe[1]);
    const std::string trace = "##### CDrovikDlg::OnInitDialog:96 start\n";
    auto traced = [&traceFile] {
        std::ifstream file(traceFile);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (traced().find(trace) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(traced().find(trace), std::string::npos) << traced();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "it waits for the user to answer the message";
    kill(pid, SIGTERM);
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    std::string errors;
    char buffer[512];
    for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
        errors.append(buffer, static_cast<std::size_t>(n));
    close(errPipe[0]);
    EXPECT_EQ(errors.find("#####"), std::string::npos) << errors;
}

}  // namespace
