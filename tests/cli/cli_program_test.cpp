// The drovik-cli program itself, with real signals and real output streams:
// SIGINT and SIGTERM while a port waits for its module end the run cleanly
// with 130 and 143; interrupts sent together (timeout -s INT: the program,
// then its group) count as one; a deliberate second SIGINT ends the transfers
// at once and still writes the table and the summary; a standard output that
// cannot be written ends the run with 7; a records file whose -wal is
// deleted, or which is replaced, in the middle of a shift is a records
// failure, and what is left afterwards is read for what it is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "station/records_store.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/pty_pair.h"
#include "tests/support/test_image.h"

namespace drovik::clitest {
namespace {

struct ProgramOptions {
    std::string program = DROVIK_CLI_PROGRAM;  // what runs: drovik-cli, or what runs it
    std::string stdoutPath;  // "" : standard output on the pipe; else there, and standard error on the pipe
};

// drovik-cli (or a program that runs it) started with a pipe on its
// standard output, in a process group of its own.
class Program {
public:
    explicit Program(std::vector<std::string> args, ProgramOptions options = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            if (options.stdoutPath.empty()) {
                dup2(out[1], 1);
            } else {
                dup2(out[1], 2);
                const int file = open(options.stdoutPath.c_str(), O_WRONLY);
                dup2(file, 1);
            }
            close(out[0]);
            std::vector<char*> argv;
            std::string program = options.program;
            argv.push_back(program.data());
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // Reads standard output until it holds text (false after limitMs).
    bool WaitForOutput(const std::string& text, int limitMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return output_.find(text) != std::string::npos;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    void Signal(int nSignal) const { kill(pid_, nSignal); }
    // True once the program has ended (its status kept for Wait).
    bool Ended() {
        if (status_ >= 0) return true;
        return waitpid(pid_, &status_, WNOHANG) == pid_;
    }
    // The exit code (or -1 when it did not end within limitMs).
    int Wait(int limitMs = 20000) {
        for (int waited = 0; waited < limitMs; waited += 5) {
            if (Ended()) {
                WaitForOutput("\x01", 100);  // the rest of the output
                return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
            }
            usleep(5000);
        }
        return -1;
    }
    const std::string& Output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string output_;
};

class CliProgram : public CliFixture {};

TEST_F(CliProgram, AnInterruptWhileWaitingEndsTheRunWithItsCode) {
    int nUnit = 0;  // the runs share the records: each numbers on from the last
    for (const auto& [nSignal, nCode] : std::vector<std::pair<int, int>>{{SIGINT, 130}, {SIGTERM, 143}}) {
        SCOPED_TRACE(nSignal);
        ++nUnit;
        sim::SimOptions silent = QuickModule();
        silent.reset_on_start = false;
        sim::SimulatedModule& module = AddModule(silent);
        Program program({"flash", WriteImage(test::PatternBytes(5000, 1)), "-p", "W1=" + module.DevicePath()});
        ASSERT_TRUE(program.WaitForOutput("reset the module on W1")) << program.Output();
        program.Signal(nSignal);
        EXPECT_EQ(program.Wait(), nCode) << program.Output();
        EXPECT_NE(program.Output().find("W1    " + std::to_string(nUnit) + "     stopped"), std::string::npos)
            << program.Output();
        EXPECT_EQ(module.Counters().bytes_received, 0);
    }
}

// A second SIGINT counts once the offer to quit has been on the screen for a
// while (the test sends SIGINT until it does): the transfer ends at once,
// without EOT, and the table and the summary are still written.
TEST_F(CliProgram, ASecondInterruptWritesWhatIsKnownAndQuits) {
    sim::SimOptions paced = QuickModule();
    paced.pace = true;  // the first stage alone takes seconds
    sim::SimulatedModule& module = AddModule(paced);
    const std::string summary = TempPath("second-interrupt.json");
    Program program({"flash", WriteImage(test::PatternBytes(5000, 1)), "--summary", summary, "-p",
                     "T1=" + module.DevicePath()});
    ASSERT_TRUE(program.WaitForOutput("module detected")) << program.Output();
    program.Signal(SIGINT);
    ASSERT_TRUE(program.WaitForOutput("interrupt again to quit at once")) << program.Output();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!program.Ended() && std::chrono::steady_clock::now() < deadline) {
        program.Signal(SIGINT);
        program.WaitForOutput("PORT", 100);
    }
    EXPECT_EQ(program.Wait(), 130);
    EXPECT_NE(program.Output().find("T1    1     incomplete"), std::string::npos) << program.Output();
    const auto table = nlohmann::json::parse(ReadFile(summary));
    std::remove(summary.c_str());
    ASSERT_EQ(table["units"].size(), 1u);
    EXPECT_EQ(table["units"][0]["result"], "incomplete");
    EXPECT_EQ(module.Counters().downloads_completed, 0);
}

// A station killed with SIGKILL in the middle of its third unit: the records
// file holds exactly the two units that ended, each as shown, and opens
// cleanly. The test plays the operator: a reset once the port waits for each
// unit; the third is killed in the middle of its first stage.
TEST_F(CliProgram, AKillMidShiftLosesNoUnitThatEnded) {
    const sim::SimOptions options = StationModule();
    sim::SimulatedModule& module = AddModule(options);
    const std::string image = WriteImage(test::PatternBytes(3000, 4));
    const std::string folder = TempPath("kill");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string records = folder + "/records.sqlite";
    const std::string log = folder + "/K1.log";
    Program program({"flash", image, "--loop", "-q", "--records", records, "--station-name", "line9-station1",
                     "--log-dir", folder, "-p", "K1=" + module.DevicePath()});

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    int nReset = 0;
    std::int64_t nBytesAtThird = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (nReset < 3 && text.find("=== unit " + std::to_string(nReset + 1) + " on K1") != std::string::npos) {
            if (nReset == 2) nBytesAtThird = module.Counters().bytes_received;
            module.Reset();
            ++nReset;
        }
        if (nReset == 3 && module.Counters().bytes_received > nBytesAtThird + 10000) break;
        usleep(2000);
    }
    program.Signal(SIGKILL);
    EXPECT_EQ(program.Wait(), 128 + SIGKILL);
    ASSERT_EQ(nReset, 3) << program.Output();
    EXPECT_EQ(module.Counters().downloads_completed, 2);

    std::string error;
    const auto store = station::RecordsStore::OpenForReading(records, error);
    ASSERT_NE(store, nullptr) << error;
    const std::vector<station::UnitRecord> kept = store->Query({}, error);
    ASSERT_EQ(kept.size(), 2u) << "exactly the units that ended";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const station::UnitRecord& record = kept[i];
        EXPECT_EQ(record.unit, 2 - static_cast<int>(i)) << "newest first";
        EXPECT_EQ(record.result, "done");
        EXPECT_EQ(record.station, "line9-station1");
        EXPECT_EQ(record.position, "K1");
        EXPECT_EQ(record.device, module.DevicePath());
        EXPECT_EQ(record.imagePath, image);
        EXPECT_EQ(record.imageBytes, 3000u);
        EXPECT_EQ(record.imageSha256.size(), 64u);
        EXPECT_LE(record.started, record.detected);
        EXPECT_LE(record.detected, record.ended);
        EXPECT_FALSE(record.version.empty());
        EXPECT_EQ(record.id.size(), 36u);
    }
    EXPECT_NE(kept[0].id, kept[1].id);
    // The file opens for writing again, for the next shift.
    EXPECT_NE(station::RecordsStore::Open(records, error), nullptr) << error;
    std::filesystem::remove_all(folder);
}

// The records file's -wal deleted, or the file replaced, after the first
// unit's record, in a --loop shift: the second module that answers is not
// flashed (its record could not be kept), its unit says why, the station
// takes no further module, and once it is killed,
// records says what is left: the first unit (saved into the file when its
// log went), or that what now stands at the path is no records file.
TEST_F(CliProgram, ARecordsFileDeletedOrReplacedMidShiftIsAFailureAndRecordsTellTheTruth) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> act;
        int nRecordsExit;       // of records afterwards
        const char* recordsSaid;  // on its standard output (0) or standard error (2)
    };
    const auto noRecordsTable = [](const std::string& path) {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t (x); DROP TABLE t", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    const std::vector<Case> cases = {
        {"the -wal deleted", [](const std::string& path) { std::filesystem::remove(path + "-wal"); }, 0,
         "line9-station1  D1           1           done"},
        {"the file replaced", noRecordsTable, 2, "holds no records table, so it is damaged or not a records file"},
    };
    const std::string image = WriteImage(test::PatternBytes(3000, 5));
    // Both shifts at once: each unit lasts the 5 s its block takes to program.
    struct Shift {
        const Case& c;
        sim::SimulatedModule& module;
        std::string folder;
        std::string records;
        std::unique_ptr<Program> program;
        int nReset = 0;
        bool bSaid = false;
        int nFramesOfOneUnit = -1;
    };
    std::vector<Shift> shifts;
    for (const Case& c : cases) {
        const std::string folder = TempPath("gone-" + std::to_string(shifts.size()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        shifts.push_back({c, AddModule(StationModule()), folder, folder + "/records.sqlite", nullptr});
        Shift& shift = shifts.back();
        shift.program = std::make_unique<Program>(
            std::vector<std::string>{"flash", image, "--loop", "--records", shift.records, "--station-name",
                                     "line9-station1", "--log-dir", folder, "-p", "D1=" + shift.module.DevicePath()});
    }
    const auto kept = [](const std::string& records) {
        std::string error;
        const auto store = station::RecordsStore::OpenForReading(records, error);
        return store ? store->Query({}, error).size() : 0u;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto said = [](const Shift& shift) { return shift.bSaid; };
    while (!std::ranges::all_of(shifts, said) && std::chrono::steady_clock::now() < deadline) {
        for (Shift& shift : shifts) {
            const std::string log = ReadFile(shift.folder + "/D1.log");
            if (shift.nReset == 0 && log.find("=== unit 1 on D1") != std::string::npos) {
                shift.module.Reset();
                ++shift.nReset;
            } else if (shift.nReset == 1 && log.find("=== unit 2 on D1") != std::string::npos &&
                       kept(shift.records) == 1) {
                shift.nFramesOfOneUnit = shift.module.Counters().loader_frames + shift.module.Counters().image_frames;
                shift.c.act(shift.records);
                shift.module.Reset();
                ++shift.nReset;
            }
            shift.bSaid = shift.bSaid ||
                          shift.program->WaitForOutput("was deleted or replaced while the station ran", 10);
        }
    }
    for (Shift& shift : shifts) {
        SCOPED_TRACE(shift.c.what);
        Program& program = *shift.program;
        ASSERT_TRUE(shift.bSaid) << shift.nReset << " resets\n" << program.Output();
        EXPECT_NE(program.Output().find("The station takes no further module"), std::string::npos)
            << program.Output();
        // The second module answered after the file went: it was not
        // flashed, and its unit says why.
        EXPECT_TRUE(
            program.WaitForOutput("Not flashed: the records file " + shift.records + " was deleted or replaced", 5000))
            << program.Output();
        program.Signal(SIGKILL);
        const int nExit = program.Wait();
        EXPECT_TRUE(nExit == 7 || nExit == 128 + SIGKILL) << nExit;
        EXPECT_EQ(shift.module.Counters().downloads_completed, 1);
        EXPECT_EQ(shift.module.Counters().loader_frames + shift.module.Counters().image_frames, shift.nFramesOfOneUnit)
            << "no frame sent to the second";

        const std::string listing = shift.folder + "/listing.txt";
        std::ofstream(listing).close();
        Program read({"records", "--records", shift.records}, ProgramOptions{DROVIK_CLI_PROGRAM, listing});
        EXPECT_EQ(read.Wait(), shift.c.nRecordsExit) << read.Output();
        const std::string out = ReadFile(listing);
        EXPECT_NE((shift.c.nRecordsExit == 0 ? out : read.Output()).find(shift.c.recordsSaid), std::string::npos)
            << out << read.Output();
        if (shift.c.nRecordsExit == 0) {
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << "the first unit alone";
        }
        EXPECT_EQ(out.find("No records"), std::string::npos) << out;
        std::filesystem::remove_all(shift.folder);
    }
}

// timeout -s INT signals drovik-cli and then its whole process group: two
// interrupts at once, counted as one, so the run ends in order with its table
// and summary, whether the module was still awaited or already taking its
// image.
TEST_F(CliProgram, InterruptsSentTogetherCountAsOne) {
    const std::string timeout = "/usr/bin/timeout";
    if (access(timeout.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << timeout;
    sim::SimOptions paced = QuickModule();
    paced.pace = true;
    sim::SimulatedModule& module = AddModule(paced);
    const std::string summary = TempPath("timeout.json");
    Program program({"-s", "INT", "--preserve-status", "2", DROVIK_CLI_PROGRAM, "flash",
                     WriteImage(test::PatternBytes(5000, 1)), "--summary", summary, "-p", "G1=" + module.DevicePath()},
                    ProgramOptions{timeout, ""});
    EXPECT_EQ(program.Wait(), 130) << program.Output();
    EXPECT_NE(program.Output().find("PORT  UNIT  RESULT"), std::string::npos) << program.Output();
    const auto table = nlohmann::json::parse(ReadFile(summary));
    std::remove(summary.c_str());
    EXPECT_EQ(table["exit_code"], 130);
}

// Standard output on a full device: the failed write is told on standard
// error with its reason, and the exit code is 7.
TEST_F(CliProgram, AFullStandardOutputIsAFailedWrite) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string image = WriteImage(test::PatternBytes(5000, 1));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"check", "--json", image}, {"check", image}, {"flash", "--json", image, "-p", "/nonexistent/tty"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Program program(args, ProgramOptions{DROVIK_CLI_PROGRAM, "/dev/full"});
        EXPECT_EQ(program.Wait(), 7) << program.Output();
        EXPECT_NE(program.Output().find("cannot write"), std::string::npos) << program.Output();
        EXPECT_NE(program.Output().find("No space left on device"), std::string::npos) << program.Output();
    }
}

// A position that fails three units in a row is locked; the station is
// killed with SIGKILL, and the restarted one comes back still locked: a
// module seated there is not flashed. A technician's release, a second
// drovik-cli process, reaches the running station, which says so and takes
// the next module. The test plays the operator: a scan after each failed
// unit seats the next module at once, and a reset starts it.
TEST_F(CliProgram, ALockSurvivesAKillAndAReleaseReachesTheRunningStation) {
    test::PtyPair scanner;
    ASSERT_TRUE(scanner.Ok());
    sim::SimOptions options = StationModule();
    options.faults.refuse = {sim::FramePhase::kImage, 1, 12};  // three units' worth of refusals
    sim::SimulatedModule& module = AddModule(options);
    const std::string folder = TempPath("locks");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string station = folder + "/station.toml";
    std::ofstream(station) << "name = \"line1-station4\"\nimage = \"" << WriteImage(test::PatternBytes(3000, 6))
                           << "\"\nrecords = \"" << folder << "/records.sqlite\"\nscanner = \"" << scanner.SlavePath()
                           << "\"\n[[position]]\nlabel = \"A1\"\ndevice = \"" << module.DevicePath() << "\"\n";
    const std::string log = folder + "/logs/A1.log";
    auto until = [&](const std::function<bool()>& holds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!holds())
            if (std::chrono::steady_clock::now() > deadline) return false;
            else usleep(5000);
        return true;
    };
    auto logged = [&](const std::string& text, int n = 1) { return Occurrences(ReadFile(log), text) >= n; };
    // The scanner's speed as no run sets it: 9600 then says this run's scanner is open.
    auto scannerOpen = [&scanner] {
        const termios line = scanner.SlaveTermios();
        return cfgetispeed(&line) == B9600;
    };
    auto scannerUnset = [&scanner] {
        termios line = scanner.SlaveTermios();
        cfsetspeed(&line, B38400);
        tcsetattr(scanner.SlaveFd(), TCSANOW, &line);
    };
    const std::vector<std::string> flash = {"flash", "--station", station, "--loop", "--log-dir", folder + "/logs"};

    scannerUnset();
    {
        Program program(flash);
        ASSERT_TRUE(until([&] { return scannerOpen() && logged("=== unit 1 on A1"); })) << program.Output();
        for (int n = 1; n <= 3; ++n) {
            module.Reset();
            ASSERT_TRUE(until([&] { return logged("=== A1: failed", n); })) << n << "\n" << program.Output();
            if (n < 3) {
                scanner.WriteMaster("CM0000000" + std::to_string(n) + "\n");
                ASSERT_TRUE(until([&] { return logged("=== unit " + std::to_string(n + 1) + " on A1"); }))
                    << program.Output();
            }
        }
        ASSERT_TRUE(program.WaitForOutput("A1 locked after 3 failures in a row: the cable, the adapter or the "
                                          "fixture needs a technician"))
            << program.Output();
        program.Signal(SIGKILL);
        EXPECT_EQ(program.Wait(), 128 + SIGKILL);
    }

    scannerUnset();
    Program program(flash);
    ASSERT_TRUE(program.WaitForOutput("A1 locked after 3 failures in a row")) << "back locked\n" << program.Output();
    const sim::SimCounters beforeLocked = module.Counters();
    module.Reset();  // a module seated in the locked position
    ASSERT_TRUE(until([&] { return module.Counters().announcements > beforeLocked.announcements; }));
    // The release, by another process, while the station runs.
    Program release({"position", "release", "A1", "--by", "Tech K.", "--reason", "cable replaced", "--station",
                     station});
    EXPECT_EQ(release.Wait(), 0) << release.Output();
    EXPECT_NE(release.Output().find("A1 of line1-station4 released by Tech K."), std::string::npos)
        << release.Output();
    // Noticed within a second; the limit only catches a station that never notices.
    ASSERT_TRUE(program.WaitForOutput("A1 released by Tech K. (cable replaced): it takes modules again", 10000))
        << program.Output();
    EXPECT_EQ(module.Counters().bytes_received, beforeLocked.bytes_received) << "not answered while locked";
    module.Reset();
    // Taken: the first stage goes out (its blocks' pauses are not waited for).
    EXPECT_TRUE(until([&] { return module.Counters().bytes_received > beforeLocked.bytes_received + 10000; }))
        << program.Output();
    program.Signal(SIGINT);
    EXPECT_EQ(program.Wait(), 130) << "a unit cut short\n" << program.Output();
    EXPECT_EQ(module.Counters().downloads_completed, 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace drovik::clitest
