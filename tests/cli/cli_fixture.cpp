// cli_fixture.cpp - see cli_fixture.h.
#include "tests/cli/cli_fixture.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "cli/cli.h"

namespace drovik::clitest {

namespace {
// Measured on steady_clock, so a change of the system's time neither shortens nor stretches the
// limit.
constexpr std::chrono::seconds kInterruptWithin{60};
}  // namespace

void CliFixture::SetUp() {
    ASSERT_TRUE(temp_folder_.Ok()) << "no temporary folder";
    // The last argument, 1, replaces the value an earlier test of the same process left behind. It
    // must be set before the first Run, and DefaultRecords builds its path from the same folder.
    setenv("XDG_STATE_HOME", TempPath("state").c_str(), 1);
}

std::string CliFixture::DefaultRecords() const { return TempPath("state") + "/drovik/records.sqlite"; }

// The test's folder goes with the fixture, once every TearDown has run (a
// test may have a disk of its own mounted in it until then).
void CliFixture::TearDown() { test::StopModules(modules_); }

sim::SimulatedModule& CliFixture::AddModule(sim::SimOptions options) {
    std::string error;
    sim::SimulatedModule& module = test::AddModule(modules_, std::move(options), &error);
    EXPECT_EQ(error, "");
    return module;
}

std::string CliFixture::WriteImage(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    std::string error;
    const std::string path = temp_folder_.Write(name, bytes, &error);
    EXPECT_EQ(error, "");
    return path;
}

CliRun CliFixture::Run(const std::vector<std::string>& args, std::function<bool()> interruptWhen) {
    return RunWith(args, std::move(interruptWhen), {}, {});
}

CliRun CliFixture::RunOnTerminal(const std::vector<std::string>& args, int nWidth, int nHeight) {
    return RunWith(args, {}, [nWidth] { return nWidth; }, [nHeight] { return nHeight; });
}

// Runs the program on the calling thread while an optional watcher thread polls interruptWhen.
// Both threads share stop and running, which live in this frame, so the watcher must be joined
// before the function returns.
CliRun CliFixture::RunWith(const std::vector<std::string>& args, std::function<bool()> interruptWhen,
                           std::function<int()> terminalWidth, std::function<int()> terminalHeight) {
    std::vector<const char*> argv = {"drovik-cli"};
    // The pointers refer to the strings in args, which must stay unchanged during the run. No null
    // pointer closes the list; only the count passed to RunCli bounds it.
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out;
    std::ostringstream err;
    cli::StopSource stop;
    std::atomic<bool> running{true};
    std::thread watcher;
    if (interruptWhen) {
        watcher = std::thread([&] {
            // A condition that never comes fails the test with the run's
            // output, well before ctest would stop it without any.
            const auto deadline = std::chrono::steady_clock::now() + kInterruptWithin;
            bool bCame = false;
            // The order of the tests matters: running is read first, so no new poll starts once
            // the run is seen to be over, and the condition is polled before the deadline, so one
            // that holds at the last moment still counts.
            while (running && !(bCame = interruptWhen()) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // A run that ended by itself is no failure here, even if the condition never held; the
            // test has to check the exit code.
            if (!running) return;
            if (!bCame)
                ADD_FAILURE() << "the run's condition to interrupt it did not come within "
                              << kInterruptWithin.count() << " s; interrupted";
            stop.Request(SIGINT);
        });
    }
    CliRun run;
    run.nExitCode = cli::RunCli(static_cast<int>(argv.size()), argv.data(), out, err, stop, std::move(terminalWidth),
                                 std::move(terminalHeight));
    // Cleared before the join; otherwise the watcher would go on polling a finished run until its
    // deadline.
    running = false;
    if (watcher.joinable()) watcher.join();
    run.out = out.str();
    run.err = err.str();
    return run;
}

std::string Normalised(std::string text) {
    static const std::regex kClock(R"(\b\d\d:\d\d:\d\d\b)");
    static const std::regex kIso(R"re("(time|started|ended)":"[0-9T:.\-]+Z")re");
    static const std::regex kSeconds(R"re("(duration_s|waiting_s|transfer_s)":[0-9.]+)re");
    static const std::regex kRunId(R"re("run_id":"[0-9a-f-]{36}")re");
    // A duration and the spaces that pad it to its column.
    static const std::regex kDuration(R"(\b(\d+(\.\d)? s|\d+ min \d\d s)\b +)");
    static const std::regex kPts(R"(/dev/pts/\d+)");
    // An ISO time such as 2024-01-02T10:20:30Z is left whole for kIso: T and 1 are both word
    // characters, so \b does not match between them.
    text = std::regex_replace(text, kClock, "HH:MM:SS");
    text = std::regex_replace(text, kIso, "\"$1\":\"T\"");
    text = std::regex_replace(text, kSeconds, "\"$1\":D");
    text = std::regex_replace(text, kRunId, "\"run_id\":\"RUN\"");
    // "9.5 s   " and "1 min 05 s  " both become "D  ". A duration with no space after it stays as
    // it is.
    text = std::regex_replace(text, kDuration, "D  ");
    text = std::regex_replace(text, kPts, "/dev/pts/N");
    return text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A closing newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int Occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // Searching on from at + 1 counts overlapping matches too: "aa" stands twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace drovik::clitest
