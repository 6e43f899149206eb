// flash keeps a record of every unit (a kill mid-shift: cli_program_test); a file
// that cannot keep records stops the run before any port is touched, and one
// that fails mid-shift stops the station taking modules (exit 7) without
// losing a result. The station file's errors name their line.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "station/records_store.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/test_image.h"

namespace drovik::clitest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::vector<station::UnitRecord> ReadRecords(const std::string& path) {
    std::string error;
    const auto store = station::RecordsStore::OpenForReading(path, error);
    EXPECT_NE(store, nullptr) << error;
    if (!store) return {};
    std::vector<station::UnitRecord> records = store->Query({}, error);
    EXPECT_EQ(error, "");
    return records;
}

void Sql(const std::string& path, const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

class Records : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        folder_ = TempPath("records-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
        CliFixture::TearDown();
        fs::remove_all(folder_);
    }
    // A small disk of its own; false (and the test skipped) where none can be mounted.
    bool MountSmallDisk(const char* size) {
        disk_ = folder_ + "/disk";
        fs::create_directories(disk_);
        if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, size) != 0) return false;
        mounted_ = true;
        return true;
    }
    // Fills the small disk to its last byte.
    void FillDisk() {
        std::ofstream filler(disk_ + "/filler", std::ios::binary);
        const std::string block(65536, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
        filler.clear();
        for (int i = 0; i < 65536 && filler.put('x'); ++i) {
        }
    }

    std::string folder_;
    std::string disk_;
    bool mounted_ = false;
};

// Each file the station cannot keep its records in stops the run before any
// port is touched: exit 2, the reason on stderr, the module never spoken to.
TEST_F(Records, AFileThatCannotKeepRecordsIsRefusedBeforeAnyPortIsTouched) {
    struct Case {
        const char* what;
        std::function<std::string()> make;  // returns the records path
        const char* said;                   // a piece of the message
    };
    const bool bDisk = MountSmallDisk("size=512k");
    const std::vector<Case> cases = {
        {"a file that is not a database",
         [&] {
             std::ofstream(folder_ + "/notes.sqlite") << "shift notes, not records\n";
             return folder_ + "/notes.sqlite";
         },
         "notes.sqlite"},
        {"a newer schema",
         [&] {
             const std::string path = folder_ + "/newer.sqlite";
             std::string error;
             EXPECT_NE(station::RecordsStore::Open(path, error), nullptr) << error;
             Sql(path, "PRAGMA user_version = 999");
             return path;
         },
         "newer"},
        {"a folder that cannot be made",
         [&] {
             std::ofstream(folder_ + "/plain-file") << "x";
             return folder_ + "/plain-file/records.sqlite";
         },
         "plain-file"},
        {"a full disk", [&] { return disk_ + "/records.sqlite"; }, "records.sqlite"},
    };
    for (const Case& c : cases) {
        if (std::string(c.what) == "a full disk" && !bDisk) continue;
        SCOPED_TRACE(c.what);
        sim::SimulatedModule& module = AddModule();
        const std::string path = c.make();
        const std::string before = ReadFile(path);
        const CliRun run = Run({"flash", WriteImage(test::PatternBytes(3000, 2)), "--records", path, "-p",
                                "R1=" + module.DevicePath()});
        EXPECT_EQ(run.nExitCode, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(module.Counters().bytes_received, 0) << "no port touched";
        EXPECT_EQ(ReadFile(path), before) << "the file is left as it was";
    }
}

// The disk fills up in the middle of a shift: the unit that ended then is
// still shown and summarised, the station takes no further module, and the
// run ends with 7; the records of the units before are kept.
TEST_F(Records, ADiskThatFillsMidShiftEndsWithSevenAndLosesNoResult) {
    if (!MountSmallDisk("size=2m")) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const sim::SimOptions options = StationModule();
    sim::SimulatedModule& module = AddModule(options);
    const std::string records = disk_ + "/records.sqlite";
    const std::string summary = folder_ + "/summary.json";
    int nReset = 0;
    const CliRun run = Run({"flash", WriteImage(test::PatternBytes(9000, 8)), "--loop", "--json", "--records",
                            records, "--summary", summary, "--log-dir", folder_, "-p", "F1=" + module.DevicePath()},
                           [&] {
                               const std::string log = ReadFile(folder_ + "/F1.log");
                               if (nReset < 2 && log.find("=== unit " + std::to_string(nReset + 1) + " on F1") !=
                                                     std::string::npos) {
                                   if (nReset == 1) FillDisk();  // after the first unit's record
                                   module.Reset();
                                   ++nReset;
                               }
                               return false;  // the run ends by itself
                           });
    EXPECT_EQ(run.nExitCode, 7) << run.err;
    EXPECT_NE(run.err.find("the records could not be written"), std::string::npos) << run.err;
    EXPECT_EQ(module.Counters().downloads_completed, 2);
    const auto table = nlohmann::json::parse(ReadFile(summary));
    ASSERT_EQ(table["units"].size(), 2u) << table.dump();
    EXPECT_EQ(table["exit_code"], 7);
    EXPECT_EQ(Occurrences(run.out, "\"event\":\"completed\""), 2) << "the unit that could not be recorded is still shown";
    std::remove((disk_ + "/filler").c_str());
    const std::vector<station::UnitRecord> kept = ReadRecords(records);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].unit, 1);
}

// The disk fills while four positions are busy: each of the four units in
// progress ends "done, not recorded" in every output (its result line, its
// JSON event, the table, the summary), the failure is a JSON event with its
// reason before any of them, and the units recorded before are kept.
TEST_F(Records, FourUnitsInProgressWhenTheDiskFillsAreShownNotRecorded) {
    if (!MountSmallDisk("size=2m")) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    sim::SimOptions options = StationModule();
    options.protocol.turnaround_ms = 20;  // a transfer lasts while the others end
    std::vector<sim::SimulatedModule*> modules;
    std::vector<std::string> args = {"flash", WriteImage(test::PatternBytes(9000, 8)), "--loop", "--json",
                                     "--records", disk_ + "/records.sqlite", "--summary", folder_ + "/summary.json",
                                     "--log-dir", folder_};
    for (int i = 1; i <= 4; ++i) {
        modules.push_back(&AddModule(options));
        args.insert(args.end(), {"-p", "F" + std::to_string(i) + "=" + modules.back()->DevicePath()});
    }
    // Every position waits for this unit (its log opened its section).
    auto allWaitFor = [&](int nUnit) {
        for (int i = 1; i <= 4; ++i)
            if (ReadFile(folder_ + "/F" + std::to_string(i) + ".log")
                    .find("=== unit " + std::to_string(nUnit) + " on F" + std::to_string(i)) == std::string::npos)
                return false;
        return true;
    };
    int nRound = 0;
    const CliRun run = Run(args, [&] {
        if (nRound < 2 && allWaitFor(nRound + 1)) {
            if (nRound == 1) FillDisk();  // after the first round's records
            for (sim::SimulatedModule* module : modules) module->Reset();
            ++nRound;
        }
        return false;  // the run ends by itself
    });
    EXPECT_EQ(run.nExitCode, 7) << run.err;

    int nFailedAt = -1;
    int nUnrecorded = 0;
    const std::vector<std::string> lines = Lines(run.out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto event = nlohmann::json::parse(lines[i]);
        if (event["event"] == "records-failed") {
            EXPECT_EQ(nFailedAt, -1) << "one failure";
            nFailedAt = static_cast<int>(i);
            EXPECT_NE(event["reason"].get<std::string>(), "") << lines[i];
            EXPECT_EQ(event["unit"], 2) << lines[i];
        }
        if (event["event"] != "completed") continue;
        const bool bRecorded = event.value("recorded", true);
        EXPECT_EQ(bRecorded, event["unit"] == 1) << lines[i];
        if (!bRecorded) {
            ++nUnrecorded;
            EXPECT_GT(static_cast<int>(i), nFailedAt) << "told after the failure, and marked";
        }
    }
    EXPECT_NE(nFailedAt, -1) << run.out;
    EXPECT_EQ(nUnrecorded, 4) << run.out;
    EXPECT_EQ(Occurrences(run.err, "done, not recorded: the module holds the whole image"), 4) << run.err;

    const auto summary = nlohmann::json::parse(ReadFile(folder_ + "/summary.json"));
    ASSERT_EQ(summary["units"].size(), 8u) << summary.dump();
    for (const auto& unit : summary["units"]) {
        EXPECT_EQ(unit["result"], "done");
        EXPECT_EQ(unit.value("recorded", true), unit["unit"] == 1) << unit.dump();
    }
    // The table (the human text goes to stderr under --json).
    int nTableRows = 0;
    for (const std::string& line : Lines(run.err))
        if (line.rfind("F", 0) == 0 && line.find("  2     done, not recorded  ") != std::string::npos) ++nTableRows;
    EXPECT_EQ(nTableRows, 4) << run.err;

    std::remove((disk_ + "/filler").c_str());
    const std::vector<station::UnitRecord> kept = ReadRecords(disk_ + "/records.sqlite");
    EXPECT_EQ(kept.size(), 4u);
    for (const station::UnitRecord& record : kept) EXPECT_EQ(record.unit, 1);
}

// Each run numbers a position's units on from its records (per station and
// label), and carries an id of its own: in each record and in the summary.
TEST_F(Records, UnitNumbersGoOnFromTheRecordsAndEachRunHasItsId) {
    const std::string records = folder_ + "/records.sqlite";
    const std::string absoluteImage = WriteImage(test::PatternBytes(3000, 2));
    // As a person types it: the record keeps it absolute all the same.
    const std::string image = fs::relative(absoluteImage).string();
    ASSERT_FALSE(fs::path(image).is_absolute());
    struct Case {
        const char* station;
        const char* label;
        int unit;  // the unit number the run gives
    };
    const Case cases[] = {{"s1", "A1", 1}, {"s1", "A1", 2}, {"s1", "A2", 1}, {"s2", "A1", 1}, {"s1", "A1", 3}};
    std::vector<std::string> runIds;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.station) + " " + c.label);
        sim::SimulatedModule& module = AddModule();
        const std::string summary = folder_ + "/summary.json";
        const CliRun run = Run({"flash", image, "--records", records, "--station-name", c.station, "--summary",
                                summary, "-p", std::string(c.label) + "=" + module.DevicePath()});
        ASSERT_EQ(run.nExitCode, 0) << run.err;
        const auto table = nlohmann::json::parse(ReadFile(summary));
        EXPECT_EQ(table["units"][0]["unit"], c.unit);
        runIds.push_back(table["run_id"]);
        EXPECT_EQ(runIds.back().size(), 36u) << runIds.back();
        const std::vector<station::UnitRecord> kept = ReadRecords(records);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept[0].unit, c.unit) << "the newest record";
        EXPECT_EQ(kept[0].runId, runIds.back());
        EXPECT_EQ(kept[0].imagePath, fs::path(absoluteImage).lexically_normal().string());
    }
    std::sort(runIds.begin(), runIds.end());
    EXPECT_EQ(std::unique(runIds.begin(), runIds.end()), runIds.end()) << "every run its own id";
}

// A station file names the station, the image, the records and the positions;
// the command line wins over it; its errors name the file, the line and the key.
TEST_F(Records, AStationFileRunsTheStationAndItsErrorsNameTheirLine) {
    sim::SimulatedModule& module = AddModule();
    const std::vector<std::uint8_t> bytes = test::PatternBytes(5000, 9);
    {
        std::ofstream(folder_ + "/camera.pmx", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::ofstream file(folder_ + "/station.toml");
        file << "name = \"line2-station3\"\n"
             << "image = \"camera.pmx\"\n"
             << "records = \"records.sqlite\"\n"
             << "[[position]]\nlabel = \"S1\"\ndevice = \"" << module.DevicePath() << "\"\n";
    }
    const CliRun run = Run({"flash", "--station", folder_ + "/station.toml"});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    const std::vector<station::UnitRecord> kept = ReadRecords(folder_ + "/records.sqlite");
    ASSERT_EQ(kept.size(), 1u) << "records named by the file, beside it";
    EXPECT_EQ(kept[0].station, "line2-station3");
    EXPECT_EQ(kept[0].position, "S1");
    EXPECT_EQ(kept[0].imagePath, folder_ + "/camera.pmx");

    struct Case {
        const char* text;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"name = \"a\"\nimgae = \"x.pmx\"\n", ":2: key 'imgae': unknown"},
        {"name = 3\n", ":1: key 'name': write a text in double quotes"},
        {"sha256 = \"abc\"\n", ":1: key 'sha256': write the image's SHA-256 as 64 hexadecimal digits"},
        {"records = true\n", ":1: key 'records': write a file name, or false"},
        {"[[position]]\nlabel = \"A1\"\n", ":1: key 'device': position A1 needs a device"},
        {"[[position]]\nlabel = \"A1\"\ndevice = \"/x\"\n[[position]]\nlabel = \"A1\"\ndevice = \"/y\"\n",
         ":4: key 'label': label A1 is given twice"},
        {"name = \"unterminated\n", ":1: "},
        {"lock_after = -1\n", ":1: key 'lock_after': write the failed units in a row that lock a position, from 1 to"},
        {"lock_after = \"3\"\n", ":1: key 'lock_after': write the failed units"},
        {"lock_on_yield_flag = 1\n", ":1: key 'lock_on_yield_flag': write true or false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = folder_ + "/bad.toml";
        std::ofstream(path) << c.text;
        const CliRun bad = Run({"flash", "--station", path});
        EXPECT_EQ(bad.nExitCode, 2);
        EXPECT_NE(bad.err.find(path + c.said), std::string::npos) << bad.err;
    }
    // An option on the command line wins over the file.
    const CliRun named = Run({"flash", "--station", folder_ + "/station.toml", "--station-name", "override", "-p",
                              "T1=" + AddModule().DevicePath()});
    EXPECT_EQ(named.nExitCode, 0) << named.err;
    const std::vector<station::UnitRecord> after = ReadRecords(folder_ + "/records.sqlite");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].station, "override");
    EXPECT_EQ(after[0].position, "T1");
}

}  // namespace
}  // namespace drovik::clitest
