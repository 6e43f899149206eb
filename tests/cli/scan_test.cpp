// Unit ids scanned: a barcode scanner on a pseudo-terminal the test writes
// scans into, held by drovik-cli flash for the whole run; the scans bound to
// positions, refused when they are no module's serial number, a module held
// until its scan, and a scan that takes a new module at once.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "station/records_store.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/pty_pair.h"
#include "tests/support/test_image.h"

namespace drovik::clitest {
namespace {

// The steps of an operator: each acts once its condition holds; the run is
// interrupted once the last has acted.
struct Step {
    std::function<bool()> when;
    std::function<void()> act;
};

std::function<bool()> Operator(std::vector<Step> steps) {
    auto next = std::make_shared<std::size_t>(0);
    return [steps = std::move(steps), next] {
        if (*next < steps.size() && steps[*next].when()) steps[(*next)++].act();
        return *next == steps.size();
    };
}

class Scan : public CliFixture {
protected:
    // A scanner is open (and set to its 9600 baud) before anything is
    // scanned into it: what comes before is purged by the opening.
    static bool Open(const test::PtyPair& scanner) {
        const termios line = scanner.SlaveTermios();
        return cfgetispeed(&line) == B9600;
    }

    std::string Log(const std::string& label) const { return ReadFile(TempPath(logs_ + "/" + label + ".log")); }
    bool Logged(const std::string& label, const std::string& text) const {
        return Log(label).find(text) != std::string::npos;
    }

    std::string StationFile(const std::string& keys, const std::vector<std::string>& positions) {
        const std::string path = TempPath("station.toml");
        std::ofstream file(path);
        file << "image = \"" << WriteImage(test::PatternBytes(2000, 3)) << "\"\n" << keys;
        for (const std::string& position : positions) file << "\n[[position]]\n" << position;
        return path;
    }

    CliRun Flash(const std::string& stationFile, std::function<bool()> interruptWhen, bool bLoop = true) {
        std::vector<std::string> args = {"flash",   "--station", stationFile,  "--log-dir", TempPath(logs_),
                                         "--summary", TempPath("summary.json")};
        if (bLoop) args.push_back("--loop");
        args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
        return Run(args, std::move(interruptWhen));
    }

    // One unit on a position A1 that waits for its scan (unit_id =
    // required): the scans go in once the scanner is open, the module is
    // reset once bound says so, and the run ends with the unit. Each run
    // logs in a folder of its own.
    CliRun ScanAndFlash(const std::string& stationFile, test::PtyPair& scanner, sim::SimulatedModule& module,
                        const std::string& scans, const std::string& bound) {
        logs_ = "logs" + std::to_string(++nRuns_);
        // The scanner's speed as no run sets it: Open then says this run's scanner is open.
        termios line = scanner.SlaveTermios();
        cfsetspeed(&line, B38400);
        tcsetattr(scanner.SlaveFd(), TCSANOW, &line);
        const int nBefore = module.Counters().downloads_completed;
        return Flash(stationFile,
                     Operator({{[&] { return Open(scanner) && Logged("A1", "=== unit "); },
                                [&] { scanner.WriteMaster(scans); }},
                               {[&] { return Logged("A1", bound); }, [&] { module.Reset(); }},
                               {[&] { return module.Counters().downloads_completed > nBefore; }, [] {}}}),
                     false);
    }

    // The records of the file, oldest first.
    std::vector<station::UnitRecord> Records(const std::string& path) const {
        std::string error;
        const auto store = station::RecordsStore::OpenForReading(path, error);
        EXPECT_NE(store, nullptr) << error;
        if (!store) return {};
        std::vector<station::UnitRecord> records = store->Query({}, error);
        return {records.rbegin(), records.rend()};
    }

    std::string logs_ = "logs";
    int nRuns_ = 0;
    std::vector<std::string> extraArgs_;

    // Each unit's port and id, in the summary's order.
    std::vector<std::pair<std::string, std::string>> UnitIds() const {
        std::vector<std::pair<std::string, std::string>> ids;
        const auto summary = nlohmann::json::parse(ReadFile(TempPath("summary.json")));
        for (const auto& unit : summary["units"]) {
            EXPECT_EQ(unit["result"], "done") << unit.dump();
            ids.emplace_back(unit["port"], unit.value("unit_id", ""));
        }
        return ids;
    }
};

std::string Position(const std::string& label, const std::string& device, const std::string& extra = "") {
    return "label = \"" + label + "\"\ndevice = \"" + device + "\"\n" + extra;
}

// One scanner for the station: scans that are no serial number are refused,
// a unit scan while two positions wait binds nowhere, and a position's label
// then its module's serial number bind it there.
TEST_F(Scan, OneScannerSelectsThePositionThenTakesItsUnit) {
    test::PtyPair scanner;
    ASSERT_TRUE(scanner.Ok());
    sim::SimulatedModule& a = AddModule(StationModule());
    sim::SimulatedModule& b = AddModule(StationModule());
    const std::string station =
        StationFile("scanner = \"" + scanner.SlavePath() + "\"\nunit_id = \"required\"\nunit_id_pattern = \"CM[0-9]{8}\"\n",
                    {Position("A1", a.DevicePath()), Position("B1", b.DevicePath())});
    const CliRun run = Flash(station, Operator({
        {[&] { return Open(scanner) && Logged("A1", "=== unit 1 on A1") && Logged("B1", "=== unit 1 on B1"); },
         [&] {
             scanner.WriteMaster("BOX-0042\r\nCM0000\x1b" "0001\r\nCM00000007\r\nB1\r\nCM00000002\r\n");
         }},
        {[&] { return Logged("B1", "B1: CM00000002, reset the module"); }, [&] { b.Reset(); }},
        {[&] { return b.Counters().downloads_completed == 1; },
         [&] { scanner.WriteMaster("A1\nCM00000001\n"); }},
        {[&] { return Logged("A1", "A1: CM00000001, reset the module"); }, [&] { a.Reset(); }},
        {[&] { return a.Counters().downloads_completed == 1; }, [] {}},
    }));
    EXPECT_EQ(run.nExitCode, 0) << run.out << run.err;
    for (const char* said : {"scan 'BOX-0042' refused: it is not a module's serial number (unit_id_pattern CM[0-9]{8})",
                             "scan 'CM0000\\x1B0001' refused: it holds a control character",
                             "scanned CM00000007, but two positions wait: scan the position first",
                             "B1 selected: scan its module", "B1: CM00000002, reset the module",
                             "A1: CM00000001, reset the module"})
        EXPECT_NE(run.out.find(said), std::string::npos) << said << "\n" << run.out;
    EXPECT_EQ(run.out.find(": CM00000007"), std::string::npos) << "bound nowhere";
    using Ids = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(UnitIds(), (Ids{{"A1", "CM00000001"}, {"B1", "CM00000002"}}));
}

// A scanner per position: each scan is its position's, however many wait.
TEST_F(Scan, EachPositionsScannerBindsToItsPosition) {
    test::PtyPair scannerA, scannerB;
    ASSERT_TRUE(scannerA.Ok() && scannerB.Ok());
    sim::SimulatedModule& a = AddModule(StationModule());
    sim::SimulatedModule& b = AddModule(StationModule());
    const std::string station =
        StationFile("unit_id = \"required\"\n",
                    {Position("A1", a.DevicePath(), "scanner = \"" + scannerA.SlavePath() + "\"\n"),
                     Position("B1", b.DevicePath(), "scanner = \"" + scannerB.SlavePath() + "\"\n")});
    const CliRun run = Flash(station, Operator({
        {[&] { return Open(scannerA) && Open(scannerB) && Logged("B1", "=== unit 1 on B1"); },
         [&] { scannerB.WriteMaster("CM00000002\r"); }},
        {[&] { return Logged("B1", "B1: CM00000002, reset the module"); }, [&] { b.Reset(); }},
        {[&] { return b.Counters().downloads_completed == 1; }, [&] { scannerA.WriteMaster("CM00000001\r"); }},
        {[&] { return Logged("A1", "A1: CM00000001, reset the module"); }, [&] { a.Reset(); }},
        {[&] { return a.Counters().downloads_completed == 1; }, [] {}},
    }));
    EXPECT_EQ(run.nExitCode, 0) << run.out << run.err;
    using Ids = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(UnitIds(), (Ids{{"A1", "CM00000001"}, {"B1", "CM00000002"}}));
}

// Required: a module that announces itself before its scan is not flashed;
// the position asks for the scan and takes the module once it comes.
TEST_F(Scan, RequiredHoldsAModuleUntilItsScan) {
    test::PtyPair scanner;
    ASSERT_TRUE(scanner.Ok());
    sim::SimulatedModule& module = AddModule();  // announces at once, again every second
    const std::string station = StationFile("scanner = \"" + scanner.SlavePath() + "\"\nunit_id = \"required\"\n",
                                            {Position("A1", module.DevicePath())});
    bool bFlashedBeforeScan = true;
    const CliRun run = Flash(station,
                             Operator({{[&] { return Open(scanner) && Logged("A1", "scan the module at A1"); },
                                        [&] {
                                            bFlashedBeforeScan = module.Counters().downloads_completed != 0;
                                            scanner.WriteMaster("CM00000001\r\n");
                                        }},
                                       {[&] { return module.Counters().downloads_completed == 1; }, [] {}}}),
                             false);
    EXPECT_EQ(run.nExitCode, 0) << run.out << run.err;
    EXPECT_FALSE(bFlashedBeforeScan);
    EXPECT_EQ(module.Counters().downloads_completed, 1);
    const std::size_t asked = run.out.find("scan the module at A1");
    ASSERT_NE(asked, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("A1: CM00000001, reset the module", asked), std::string::npos) << run.out;
    using Ids = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(UnitIds(), (Ids{{"A1", "CM00000001"}}));
}

// A module that keeps announcing itself after its unit never lets the line
// fall quiet; a scan says a new module is seated, and the position takes it
// at once.
TEST_F(Scan, AScanTakesANewModuleAtOnce) {
    test::PtyPair scanner;
    ASSERT_TRUE(scanner.Ok());
    sim::SimOptions options = QuickModule();
    options.protocol.loop = true;
    options.protocol.announce_every_ms = 300;
    sim::SimulatedModule& module = AddModule(options);
    const std::string station = StationFile("scanner = \"" + scanner.SlavePath() + "\"\n",
                                            {Position("A1", module.DevicePath())});
    const CliRun run = Flash(station, Operator({
        {[&] { return Open(scanner) && Logged("A1", "still in the fixture"); },
         [&] { scanner.WriteMaster("CM00000009\r\n"); }},
        {[&] { return module.Counters().downloads_completed == 2; }, [] {}},
    }));
    EXPECT_EQ(run.nExitCode, 0) << run.out << run.err;
    using Ids = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(UnitIds(), (Ids{{"A1", ""}, {"A1", "CM00000009"}})) << "the first unit had no scan";
}

// Already flashed: a module whose last unit done wrote this image is refused
// at its scan; its rework scan lets it through once, another image is an
// update, and --allow-reflash lets every module through. Each record says
// the module's attempt, the operator and, for an update, the image before.
TEST_F(Scan, AModuleThatHoldsTheImageIsRefusedUnlessReworkedAndAnUpdateGoesAhead) {
    test::PtyPair scanner;
    ASSERT_TRUE(scanner.Ok());
    sim::SimulatedModule& module = AddModule(StationModule());
    const std::string records = TempPath("records.sqlite");
    const std::string keys = "name = \"line1-station2\"\nrecords = \"" + records + "\"\nscanner = \"" +
                             scanner.SlavePath() + "\"\nunit_id = \"required\"\nrework_prefix = \"RW-\"\n" +
                             "operator = \"Dana K.\"\n";
    const std::string station = StationFile(keys, {Position("A1", module.DevicePath())});
    CliRun run = ScanAndFlash(station, scanner, module, "CM00012345\n", "A1: CM00012345, reset the module");
    ASSERT_EQ(run.nExitCode, 0) << run.out << run.err;

    // The same image again: refused, then the rework scan.
    run = ScanAndFlash(station, scanner, module, "CM00012345\nRW-CM00012345\n",
                       "A1: CM00012345 (rework), reset the module");
    ASSERT_EQ(run.nExitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("CM00012345 already holds this image: done at "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" on line1-station2 A1; take it out or allow a rework"), std::string::npos) << run.out;

    // Another image: an update.
    const std::string first = Records(records).front().imageSha256;
    const std::string updated = TempPath("station2.toml");
    {
        std::ofstream file(updated);
        file << "image = \"" << WriteImage(test::PatternBytes(2100, 4), "image2.pmx") << "\"\n"
             << keys << "\n[[position]]\n" << Position("A1", module.DevicePath());
    }
    run = ScanAndFlash(updated, scanner, module, "CM00012345\n", "A1: CM00012345, reset the module");
    ASSERT_EQ(run.nExitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("already holds"), std::string::npos) << run.out;

    // The update's image again, allowed for the whole run.
    extraArgs_ = {"--allow-reflash"};
    run = ScanAndFlash(updated, scanner, module, "CM00012345\n", "A1: CM00012345, reset the module");
    ASSERT_EQ(run.nExitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("already holds"), std::string::npos) << run.out;

    const std::vector<station::UnitRecord> units = Records(records);
    ASSERT_EQ(units.size(), 4u);
    const std::string second = units[2].imageSha256;
    EXPECT_NE(first, second);
    struct Expected {
        int attempt;
        int rework;
        std::string previous;
    };
    const Expected expected[] = {{1, 0, ""}, {2, 1, ""}, {3, 0, first}, {4, 0, ""}};
    for (std::size_t i = 0; i < units.size(); ++i) {
        EXPECT_EQ(units[i].unitId, "CM00012345") << i;
        EXPECT_EQ(units[i].result, "done") << i;
        EXPECT_EQ(units[i].attempt, expected[i].attempt) << i;
        EXPECT_EQ(units[i].rework, expected[i].rework) << i;
        EXPECT_EQ(units[i].previousImageSha256, expected[i].previous) << i;
        EXPECT_EQ(units[i].operatorName, "Dana K.") << i;
        EXPECT_EQ(units[i].lineCheck, "") << "no line set";
    }

    // The module's history, from the records.
    const CliRun history = Run({"records", "--records", records, "--unit-id", "CM0001*", "--json"});
    ASSERT_EQ(history.nExitCode, 0) << history.err;
    const std::vector<std::string> lines = Lines(history.out);
    ASSERT_EQ(lines.size(), 4u) << history.out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(nlohmann::json::parse(lines[i])["attempt"], static_cast<int>(i) + 1) << "in the order they ended";
    EXPECT_EQ(Lines(Run({"records", "--records", records, "--unit-id", "CM0001"}).out).size(), 1u)
        << "an id exactly: the table's header alone";

    // One module, done on its first unit: four units, one module.
    const CliRun yield = Run({"yield", "--records", records});
    EXPECT_NE(yield.out.find("Modules (units with ids): first-pass yield 100.0 %, final yield 100.0 % of 1 ids tried"),
              std::string::npos)
        << yield.out;
}

// A line database that does not answer: the unit goes on, and its record
// says the line was not consulted.
TEST_F(Scan, ALineAwayIsSaidInTheRecord) {
    test::PtyPair scanner;
    ASSERT_TRUE(scanner.Ok());
    sim::SimulatedModule& module = AddModule(StationModule());
    const std::string records = TempPath("records.sqlite");
    const std::string station = StationFile(
        "records = \"" + records + "\"\nline_db = \"postgresql://drovik_station@127.0.0.1:1/drovik\"\nscanner = \"" +
            scanner.SlavePath() + "\"\nunit_id = \"required\"\n",
        {Position("A1", module.DevicePath())});
    const CliRun run = ScanAndFlash(station, scanner, module, "CM00000001\n", "A1: CM00000001, reset the module");
    EXPECT_EQ(run.nExitCode, 0) << run.out << run.err;
    const std::vector<station::UnitRecord> units = Records(records);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].lineCheck, "line not consulted");
    EXPECT_EQ(units[0].attempt, 1);
}

// Already flashed on another station of the line: the line's records refuse
// the module here, whose own records have never seen it.
TEST_F(Scan, AModuleFlashedOnAnotherStationIsRefusedFromTheLine) {
    test::PgCluster cluster;
    std::string error;
    ASSERT_TRUE(cluster.Start(error)) << error;
    ASSERT_EQ(Run({"line", "init", "--line-db", cluster.OwnerUrl()}).nExitCode, 0);
    test::PtyPair scanner;
    ASSERT_TRUE(scanner.Ok());
    sim::SimulatedModule& module = AddModule(StationModule());
    auto stationOf = [&](const std::string& name) {
        return StationFile("name = \"" + name + "\"\nrecords = \"" + TempPath(name + ".sqlite") + "\"\nline_db = \"" +
                               cluster.StationUrl() + "\"\nscanner = \"" + scanner.SlavePath() +
                               "\"\nunit_id = \"required\"\nrework_prefix = \"RW-\"\n",
                           {Position("A1", module.DevicePath())});
    };
    CliRun run = ScanAndFlash(stationOf("line1-station1"), scanner, module, "CM00000005\n",
                              "A1: CM00000005, reset the module");
    ASSERT_EQ(run.nExitCode, 0) << run.out << run.err;
    ASSERT_EQ(run.out.find("still wait for the line"), std::string::npos) << "the record reached the line";

    run = ScanAndFlash(stationOf("line1-station2"), scanner, module, "CM00000005\nRW-CM00000005\n",
                       "A1: CM00000005 (rework), reset the module");
    ASSERT_EQ(run.nExitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("CM00000005 already holds this image: done at "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" on line1-station1 A1; take it out or allow a rework"), std::string::npos) << run.out;
    const std::vector<station::UnitRecord> units = Records(TempPath("line1-station2.sqlite"));
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].attempt, 2) << "the line's unit counts";
    EXPECT_EQ(units[0].lineCheck, "consulted");

    // The module's history on the line: both stations, in order.
    const CliRun history = Run({"records", "--line-db", cluster.StationUrl(), "--unit-id", "CM00000005", "--json"});
    ASSERT_EQ(history.nExitCode, 0) << history.err;
    const std::vector<std::string> lines = Lines(history.out);
    ASSERT_EQ(lines.size(), 2u) << history.out;
    EXPECT_EQ(nlohmann::json::parse(lines[0])["station"], "line1-station1");
    EXPECT_EQ(nlohmann::json::parse(lines[1])["station"], "line1-station2");
}

// A line that takes its whole limit to answer (it accepts the connection and
// says nothing): the lookup of A1's scan waits for it off the run's thread,
// so B1, reset just after the scan, is told detected before A1's scan is
// bound; the record says the line was not consulted.
TEST_F(Scan, ALineThatDoesNotAnswerLeavesTheOtherPositionsMoving) {
    const int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 8), 0);  // connections wait in the backlog, never answered
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    test::PtyPair scanner;
    ASSERT_TRUE(scanner.Ok());
    sim::SimulatedModule& a = AddModule(StationModule());
    sim::SimulatedModule& b = AddModule(StationModule());
    const std::string records = TempPath("records.sqlite");
    const std::string station = StationFile(
        "records = \"" + records + "\"\nline_db = \"postgresql://drovik_station@127.0.0.1:" +
            std::to_string(ntohs(address.sin_port)) + "/drovik\"\nunit_id = \"optional\"\n",
        {Position("A1", a.DevicePath(), "scanner = \"" + scanner.SlavePath() + "\"\n"), Position("B1", b.DevicePath())});
    const CliRun run = Flash(station, Operator({
        {[&] { return Open(scanner) && Logged("A1", "=== unit 1 on A1") && Logged("B1", "=== unit 1 on B1"); },
         [&] {
             scanner.WriteMaster("CM00000001\n");
             b.Reset();
         }},
        {[&] { return Logged("A1", "A1: CM00000001, reset the module"); }, [&] { a.Reset(); }},
        // The line then refuses at once: the end does not wait for it.
        {[&] { return a.Counters().downloads_completed == 1; }, [&] { close(silent); }},
    }));
    EXPECT_EQ(run.nExitCode, 0) << run.out << run.err;
    const std::size_t detected = run.out.find("B1  module detected");
    ASSERT_NE(detected, std::string::npos) << run.out;
    EXPECT_LT(detected, run.out.find("A1: CM00000001, reset the module")) << run.out;
    int nScanned = 0;
    for (const station::UnitRecord& unit : Records(records)) {
        if (unit.unitId.empty()) continue;
        ++nScanned;
        EXPECT_EQ(unit.lineCheck, "line not consulted");
    }
    EXPECT_EQ(nScanned, 1);
}

// Optional ids: a module refused as already flashed is held. It announces
// itself again and again, and is not flashed without an id; a new scan lets
// the position take the next module.
TEST_F(Scan, ARefusedModuleIsHeldUntilANewScan) {
    test::PtyPair scanner;
    ASSERT_TRUE(scanner.Ok());
    sim::SimOptions options = StationModule();
    options.protocol.loop = false;  // silent after its EOT, until reset
    options.protocol.announce_every_ms = 300;
    sim::SimulatedModule& module = AddModule(options);
    const std::string records = TempPath("records.sqlite");
    const std::string station = StationFile("records = \"" + records + "\"\nscanner = \"" + scanner.SlavePath() +
                                                "\"\nunit_id = \"optional\"\n",
                                            {Position("A1", module.DevicePath())});
    int nFlashedWhileHeld = -1;
    logs_ = "held";
    const CliRun run = Flash(station, Operator({
        {[&] { return Open(scanner) && Logged("A1", "=== unit 1 on A1"); },
         [&] { scanner.WriteMaster("CM00000001\n"); }},
        {[&] { return Logged("A1", "A1: CM00000001, reset the module"); }, [&] { module.Reset(); }},
        {[&] { return module.Counters().downloads_completed == 1 && Logged("A1", "=== unit 2 on A1"); },
         [&] { scanner.WriteMaster("CM00000001\n"); }},  // the same module again
        {[&] { return Logged("A1", "CM00000001 already holds this image"); }, [&] { module.Reset(); }},
        {[&] { return Logged("A1", "still in the fixture"); },
         [&] {
             nFlashedWhileHeld = module.Counters().downloads_completed - 1;
             scanner.WriteMaster("CM00000002\n");  // another module seated
         }},
        {[&] { return module.Counters().downloads_completed == 2; }, [] {}},
    }));
    EXPECT_EQ(run.nExitCode, 0) << run.out << run.err;
    EXPECT_EQ(nFlashedWhileHeld, 0);
    using Ids = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(UnitIds(), (Ids{{"A1", "CM00000001"}, {"A1", "CM00000002"}})) << "no unit without an id";
}

// What a station file or the command line says wrong is refused before any
// port is touched.
TEST_F(Scan, UnitIdSettingsAreCheckedBeforeAnyPortIsTouched) {
    sim::SimulatedModule& module = AddModule();
    const std::string device = module.DevicePath();
    struct Case {
        std::string keys;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{
             {"unit_id = \"required\"\n", "unit_id = \"required\" needs a scanner"},
             {"scanner = \"/dev/null\"\nunit_id = \"sometimes\"\n", "write \"off\", \"optional\" or \"required\""},
             {"scanner = \"/dev/null\"\nunit_id = \"off\"\n", "a scanner is set, but unit_id = \"off\""},
             {"scanner = \"/dev/null\"\nunit_id_pattern = \"CM[0-9\"\n", "is no regular expression"},
             {"scanner = \"/dev/null\"\nscanner_line = \"fast\"\n", "write baud,format, for example 9600,8N1"},
             {"scanner = \"" + device + "\"\n", "is position A1's device"},
             {"ask_operator = true\n",
              "the station file asks for the operator (ask_operator = true): give --operator NAME"},
             {"ask_operator = \"yes\"\n", "key 'ask_operator': write true or false"},
         }) {
        const CliRun run = Flash(StationFile(c.keys, {Position("A1", device)}), {}, false);
        EXPECT_EQ(run.nExitCode, 2) << c.keys;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.keys << run.err;
    }
    EXPECT_EQ(module.Counters().downloads_completed, 0);
}

}  // namespace
}  // namespace drovik::clitest
