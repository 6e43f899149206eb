// drovik-cli ports on a fake machine (sysfs and /dev in a temporary folder):
// the table word for word (golden/ports.txt), the JSON document, the hint when there is no
// port, and usage errors; and what a -p argument may name.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "station/port_argument.h"
#include "station/station_file.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/pty_pair.h"  // ScopedEnv

namespace drovik::clitest {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// The fake machine's folder has a name of fixed length, so the table keeps
// its columns when the name is replaced by this.
constexpr const char* kRootShown = "/tmp/drovik-ports-XXXXXX";

// What the latency warning says after the ports it names.
constexpr const char* kLatencyAdvice =
    ", so each reply of the module can wait that long in the adapter; the udev rule in the README (Stations) "
    "sets 1 ms at plug-in";

// A machine that starts with no ports: SetUp makes empty sysfs and /dev trees and points the
// program at them, then each test adds adapters and links before it calls Run. The two roots are
// process-wide settings, so TearDown has to put them back.
class CliPorts : public CliFixture {
public:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the six X, so this must be a writable array
        // and not a pointer to a literal. The name keeps the length of kRootShown.
        char pattern[] = "/tmp/drovik-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/sys/class/tty");
        // Link puts its symlinks straight into these two folders and does not create them itself.
        fs::create_directories(root_ + "/dev/serial/by-id");
        fs::create_directories(root_ + "/dev/serial/by-path");
        win32::SetSysfsRootForTesting((root_ + "/sys").c_str());
        win32::SetDevRootForTesting((root_ + "/dev").c_str());
        // Variables from the shell that started the tests must not add ports:
        // NoPortSaysWhatToCheck expects an empty list. The objects stay in env_ so that they last
        // as long as the fixture.
        for (int n = 1; n <= 8; ++n)
            env_.push_back(std::make_unique<ScopedEnv>(("DROVIK_COM" + std::to_string(n)).c_str(), nullptr));
    }
    void TearDown() override {
        // The roots are reset before the folder is removed, so they never name a tree that is
        // gone. remove_all deletes the symlinks themselves and does not follow them.
        win32::SetSysfsRootForTesting(nullptr);
        win32::SetDevRootForTesting(nullptr);
        fs::remove_all(root_);
        CliFixture::TearDown();
    }

    // Ends the text with a newline, as sysfs attributes do. An existing file is replaced; a
    // missing parent folder makes the write fail without a word, so the folders must be created
    // first.
    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text << '\n'; }

    // A USB adapter as sysfs lays it out (device, interface, the usb-serial
    // port with the tty below it), and its device file. latencyTimer: the
    // port's latency_timer (FTDI's driver has one), nullptr for none.
    void Adapter(const std::string& name, const std::string& usbPort, const std::vector<std::string>& ids,
                 const char* latencyTimer = nullptr) {
        // For ttyUSB0 on "1.1" the device is usb1/1-1.1, its port is 1-1.1/1-1.1:1.0/ttyUSB0, and
        // the tty lies below that in tty/ttyUSB0.
        const fs::path device = root_ + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + usbPort;
        const fs::path port = device / ("1-" + usbPort + ":1.0") / name;
        fs::create_directories(port / "tty" / name);
        const char* files[] = {"idVendor", "idProduct", "manufacturer", "product", "serial"};
        // Values pair with file names by position, so ids may hold at most five. A shorter list
        // leaves the last files out: four values make an adapter without a serial number.
        for (std::size_t i = 0; i < ids.size(); ++i) Write(device / files[i], ids[i]);
        if (latencyTimer != nullptr) Write(port / "latency_timer", latencyTimer);
        // A relative link counts from the folder it stands in: from port/tty/ttyUSB0, "../.." is
        // the port folder. That makes latency_timer reachable as device/latency_timer from the
        // class entry.
        fs::create_directory_symlink("../..", port / "tty" / name / "device");
        fs::create_directory_symlink(port / "tty" / name, root_ + "/sys/class/tty/" + name);
        // A plain file stands in for the device node, so the path exists but no serial port is
        // behind it.
        Write(root_ + "/dev/" + name, "");
    }
    // The target is relative to dev/serial/by-id or by-path, two levels below dev, so device is a
    // bare name such as "ttyUSB0".
    void Link(const std::string& folder, const std::string& link, const std::string& device) {
        fs::create_symlink("../../" + device, root_ + "/dev/serial/" + folder + "/" + link);
    }

    // Three adapters, two of them alike with one by-id name between them; an
    // adapter whose product name holds an escape sequence; the console.
    void BuildStation() {
        // The only adapter here with a latency_timer file, hence the only one JsonHasEveryField
        // expects in the warning.
        Adapter("ttyUSB0", "1.1", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}, "16");
        Adapter("ttyUSB1", "1.2", {"1a86", "7523", "QinHeng", "USB Serial"});
        Adapter("ttyUSB2", "1.3", {"1a86", "7523", "QinHeng", "USB Serial"});
        Adapter("ttyACM0", "2", {"2e8a", "000a", "Acme", "Pico\x1b[2J Bridge"});
        Link("by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
        // ttyUSB1 and ttyUSB2 would have this same by-id name, and a link has one target. It goes
        // to ttyUSB2, so ttyUSB1 is left with its by-path name alone.
        Link("by-id", "usb-1a86_USB_Serial-if00-port0", "ttyUSB2");
        Link("by-path", "pci-0000:00:14.0-usb-0:1.1:1.0-port0", "ttyUSB0");
        // A second by-path name for the same device: the JSON lists both, while the station file
        // uses the one with "usb-".
        Link("by-path", "pci-0000:00:14.0-usbv2-0:1.1:1.0-port0", "ttyUSB0");
        Link("by-path", "pci-0000:00:14.0-usb-0:1.2:1.0-port0", "ttyUSB1");
        Link("by-path", "pci-0000:00:14.0-usb-0:1.3:1.0-port0", "ttyUSB2");
        fs::create_directories(root_ + "/sys/class/tty/ttyS0");
        Write(root_ + "/sys/class/tty/ttyS0/type", "4");
        fs::create_directories(root_ + "/sys/class/tty/console");
        // ttyS0 has a type, a device file and a by-path link like a port that could be offered;
        // this file names it as an active console, and the tests expect it to be left out.
        Write(root_ + "/sys/class/tty/console/active", "tty0 ttyS0");
        Write(root_ + "/dev/ttyS0", "");
        Link("by-path", "pci-0000:00:16.0", "ttyS0");
    }

    static std::string ReadGolden(const std::string& name) {
        // The folder comes from a macro the build must define. A file that cannot be read gives
        // "", which then fails the comparison with the table.
        std::ifstream in(std::string(DROVIK_CLI_GOLDEN_DIR) + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The output with the fake machine's folder named kRootShown.
    std::string Shown(std::string text) const {
        // The replacement is as long as the name it replaces, so columns stay aligned. Going on
        // from at + 1 moves forward on each pass, so the loop ends whatever the text holds.
        for (std::size_t at = text.find(root_); at != std::string::npos; at = text.find(root_, at + 1))
            text.replace(at, root_.size(), kRootShown);
        return text;
    }

    std::string root_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The station file `ports --station-file` prints reads back as a station file:
// one position per adapter of the machine, by-path names first, then by-id
// names, then bare devices; never the console, never a DROVIK_COMn path.
TEST_F(CliPorts, AStationFileForTheAdaptersReadsBack) {
    BuildStation();
    // `ports` lists this path as COM2, but the station file must leave it out since it is no
    // adapter of the machine.
    ScopedEnv com2("DROVIK_COM2", "/nonexistent/drovik-com2");
    const CliRun run = Run({"ports", "--station-file"});
    EXPECT_EQ(run.nExitCode, 0) << run.err;
    const std::string path = root_ + "/station.toml";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // LoadStationFile opens it.
    std::ofstream(path) << run.out;
    std::string error;
    const std::optional<station::StationFile> file = station::LoadStationFile(path, error);
    ASSERT_TRUE(file.has_value()) << error << "\n" << run.out;
    std::vector<std::string> devices;
    for (const station::StationFilePosition& position : file->positions) devices.push_back(Shown(position.device));
    const std::string dev = std::string(kRootShown) + "/dev/";
    // ttyUSB2 has both kinds of link and is named by path, which tells it from its twin. ttyACM0
    // has no link, so its bare device comes last.
    EXPECT_EQ(devices, (std::vector<std::string>{dev + "serial/by-path/pci-0000:00:14.0-usb-0:1.1:1.0-port0",
                                                 dev + "serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0",
                                                 dev + "serial/by-path/pci-0000:00:14.0-usb-0:1.3:1.0-port0",
                                                 dev + "ttyACM0"}));
    EXPECT_EQ(file->positions.front().label, "A1");
    EXPECT_EQ(file->positions.back().label, "A4");
    EXPECT_FALSE(file->lineDb.has_value());

    // The line's database is offered as a comment that, uncommented, is read.
    std::string withLine = run.out;
    const std::size_t at = withLine.find("# line_db = ");
    ASSERT_NE(at, std::string::npos) << run.out;
    // Removes just the "# ", so "# line_db = ..." becomes a live setting and the rest of the file
    // stays as printed.
    withLine.erase(at, 2);
    std::ofstream(path) << withLine;
    const std::optional<station::StationFile> lined = station::LoadStationFile(path, error);
    ASSERT_TRUE(lined.has_value()) << error << "\n" << withLine;
    EXPECT_EQ(lined->lineDb, "postgresql://drovik_station@line-server/drovik");
    // Turning on line_db must not turn on the lock, whose settings are still comments at this
    // point.
    EXPECT_FALSE(lined->lockAfter.has_value());

    // So are the lock's rules.
    for (const char* key : {"# lock_after = ", "# lock_on_yield_flag = "}) {
        // Each pass edits the same text, so the file loaded below has line_db and both lock
        // settings live at once.
        const std::size_t keyAt = withLine.find(key);
        ASSERT_NE(keyAt, std::string::npos) << key << "\n" << run.out;
        withLine.erase(keyAt, 2);
    }
    std::ofstream(path) << withLine;
    const std::optional<station::StationFile> locking = station::LoadStationFile(path, error);
    ASSERT_TRUE(locking.has_value()) << error << "\n" << withLine;
    EXPECT_EQ(locking->lockAfter, 3);
    EXPECT_EQ(locking->lockOnYieldFlag, true);
}

TEST_F(CliPorts, TableOfTheStation) {
    BuildStation();
    ScopedEnv com2("DROVIK_COM2", "/nonexistent/drovik-com2");
    const CliRun run = Run({"ports"});
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Shown(run.out), ReadGolden("ports.txt"));
    // Checked apart from the golden file, so a golden file that listed the console by mistake
    // would not let it through.
    EXPECT_EQ(run.out.find("ttyS0"), std::string::npos) << "the console is never offered";
}

TEST_F(CliPorts, JsonHasEveryField) {
    BuildStation();
    ScopedEnv com2("DROVIK_COM2", "/nonexistent/drovik-com2");
    const CliRun run = Run({"ports", "--json"});
    EXPECT_EQ(run.nExitCode, 0);
    // With --json the warning goes to standard error, so that standard output holds nothing but
    // the document.
    EXPECT_EQ(run.err, "drovik-cli: " + root_ + "/dev/ttyUSB0 (16 ms): latency timer above 1 ms" + kLatencyAdvice +
                           "\n")
        << "the warning goes where the human text goes";
    ASSERT_EQ(Lines(run.out).size(), 1u) << "one document";
    const auto document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["schema"], 1);
    const auto& ports = document["ports"];
    // Four adapters and the DROVIK_COM2 path; the console is not counted. The order expected below
    // is ttyUSB0, the COM2 path, ttyUSB2, ttyACM0, ttyUSB1.
    ASSERT_EQ(ports.size(), 5u);
    const std::string dev = root_ + "/dev";
    // Compares the whole object, so a field added, dropped or renamed in the output fails here.
    // The order of the keys does not matter, but the order of by_path does. The other ports are
    // checked only in the fields where they differ.
    EXPECT_EQ(ports[0], nlohmann::json::parse(R"({
        "com": [{"name": "COM1", "from_environment": false}],
        "device": ")" + dev + R"(/ttyUSB0",
        "exists": true,
        "by_path": [")" + dev + R"(/serial/by-path/pci-0000:00:14.0-usb-0:1.1:1.0-port0",
                    ")" + dev + R"(/serial/by-path/pci-0000:00:14.0-usbv2-0:1.1:1.0-port0"],
        "by_id": [")" + dev + R"(/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"],
        "usb": {"vendor_id": "0403", "product_id": "6001", "manufacturer": "FTDI",
                "product": "FT232R USB UART", "serial": "A50285BI"},
        "latency_timer_ms": 16,
        "machine_port": true,
        "system_console": false})"));
    EXPECT_EQ(ports[1]["com"], nlohmann::json::parse(R"([{"name": "COM2", "from_environment": true}])"));
    EXPECT_EQ(ports[1]["device"], "/nonexistent/drovik-com2");
    EXPECT_EQ(ports[1]["exists"], false);
    // What does not apply is null, not a missing key or an empty object.
    EXPECT_EQ(ports[1]["usb"], nullptr);
    EXPECT_EQ(ports[1]["latency_timer_ms"], nullptr);
    EXPECT_EQ(ports[1]["machine_port"], false);
    EXPECT_EQ(ports[2]["latency_timer_ms"], nullptr) << "a driver without a latency timer";
    EXPECT_EQ(ports[3]["usb"]["product"], "Pico\x1b[2J Bridge") << "JSON keeps the device's text, escaped";
    // ttyUSB1 has no COM name, which shows as an empty list and not as null.
    EXPECT_EQ(ports[4]["com"].size(), 0u);
    EXPECT_EQ(ports[4]["by_id"].size(), 0u)
        << "the by-id name both alike adapters would have went to the other";
    EXPECT_EQ(ports[4]["by_path"][0], dev + "/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0");
    EXPECT_EQ(run.out.find("ttyS0"), std::string::npos) << "the console is never offered";
}

TEST_F(CliPorts, NoPortSaysWhatToCheck) {
    const std::string check =
        "check that the adapter is plugged in (lsusb lists it) and that its driver is loaded (dmesg names a "
        "ttyUSB or ttyACM device when it is plugged in)";
    CliRun run = Run({"ports"});
    // Finding no port is an answer and not an error, so the exit code stays 0.
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(run.out, "no serial ports found; " + check + "\n");

    run = Run({"ports", "--json"});
    EXPECT_EQ(run.nExitCode, 0);
    // Compared as text and not parsed, so the order of the keys, the lack of spaces and the
    // closing newline are fixed too.
    EXPECT_EQ(run.out, "{\"schema\":1,\"ports\":[]}\n");
    EXPECT_EQ(run.err, "drovik-cli: no serial ports found; " + check + "\n");

    // The window's COMn set elsewhere are listed, each marked when its path
    // does not exist, but none is a port of the machine: the last line says
    // that the listed paths are all there is.
    const std::string file = root_ + "/a-file";
    Write(file, "");
    std::vector<std::unique_ptr<ScopedEnv>> overrides;
    for (int n = 1; n <= 8; ++n) {
        // Only COM5 gets a path that exists, so one row must come without "(missing)".
        const std::string path = n == 5 ? file : "/nonexistent/drovik-com" + std::to_string(n);
        // Held by a local vector, so these settings end with the test body, before the fixture's
        // own env_ goes.
        overrides.push_back(std::make_unique<ScopedEnv>(("DROVIK_COM" + std::to_string(n)).c_str(), path.c_str()));
    }
    run = Run({"ports"});
    // The longest DEVICE cell has 34 characters and two spaces follow it, so the next column
    // starts 36 characters after DEVICE does. The COM5 path has 31 and gets five spaces; this
    // holds for the real folder name as well, since it is as long as the shown one.
    const std::string expected =
        "COM    DEVICE                              BY-PATH  BY-ID  LATENCY  USB\n"
        "COM1*  /nonexistent/drovik-com1 (missing)  -        -      -        -\n"
        "COM2*  /nonexistent/drovik-com2 (missing)  -        -      -        -\n"
        "COM3*  /nonexistent/drovik-com3 (missing)  -        -      -        -\n"
        "COM4*  /nonexistent/drovik-com4 (missing)  -        -      -        -\n"
        "COM5*  /tmp/drovik-ports-XXXXXX/a-file     -        -      -        -\n"
        "COM6*  /nonexistent/drovik-com6 (missing)  -        -      -        -\n"
        "COM7*  /nonexistent/drovik-com7 (missing)  -        -      -        -\n"
        "COM8*  /nonexistent/drovik-com8 (missing)  -        -      -        -\n"
        "* set by DROVIK_COMn in the environment: the window's COMn opens that path\n"
        "(missing): no file by that path, so nothing can open it\n"
        "no serial ports found besides the DROVIK_COMn paths listed; " +
        check + "\n";
    EXPECT_EQ(Shown(run.out), expected);

    run = Run({"ports", "--json"});
    const auto ports = nlohmann::json::parse(run.out)["ports"];
    ASSERT_EQ(ports.size(), 8u);
    // Index 4 is COM5, the one path that was created.
    for (std::size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(ports[i]["exists"], i == 4) << i;
    EXPECT_EQ(run.err, "drovik-cli: no serial ports found besides the DROVIK_COMn paths listed; " + check + "\n");
}

// The latency timer of a USB adapter's driver, read from the fake sysfs: in
// the table and the JSON, and a warning above 1 ms.
TEST_F(CliPorts, LatencyTimerIsShownAndWarnedAboveOneMillisecond) {
    Adapter("ttyUSB0", "1.1", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}, "1");
    // Leads through the class link and then the device link to the port folder, so it is the same
    // file that Adapter wrote.
    const fs::path timer = root_ + "/sys/class/tty/ttyUSB0/device/latency_timer";
    // One content of latency_timer and what each output must make of it: cell is the text in the
    // table, json the value of latency_timer_ms, warned whether the warning appears.
    struct Case {
        const char* file;  // nullptr: the driver has none
        const char* cell;
        nlohmann::json json;
        bool warned;
    };
    // 1 and 2 stand on either side of the warning limit. 0 is a real reading and is shown as "0
    // ms", while text that is no number counts as no timer at all, just like a missing file.
    const Case cases[] = {
        {.file = "1", .cell = "1 ms", .json = 1, .warned = false},
        {.file = "2", .cell = "2 ms", .json = 2, .warned = true},
        {.file = "16", .cell = "16 ms", .json = 16, .warned = true},
        {.file = "255", .cell = "255 ms", .json = 255, .warned = true},
        {.file = "0", .cell = "0 ms", .json = 0, .warned = false},
        {.file = "sixteen", .cell = "-", .json = nullptr, .warned = false},
        {.file = nullptr, .cell = "-", .json = nullptr, .warned = false},
    };
    const std::string device = root_ + "/dev/ttyUSB0";
    for (const Case& c : cases) {
        // Clears what the case before wrote, so that the nullptr case really has no file. Removing
        // a file that is not there is no error.
        fs::remove(timer);
        if (c.file != nullptr) Write(timer, c.file);
        const CliRun table = Run({"ports"});
        const std::vector<std::string> lines = Lines(table.out);
        ASSERT_GE(lines.size(), 2u);
        const std::size_t column = lines[0].find("LATENCY");
        ASSERT_NE(column, std::string::npos);
        // The heading gives the offset at which the row's cell must start. The two spaces after it
        // are the gap to the next column, so a cell with more text behind the expected value
        // fails.
        EXPECT_EQ(lines[1].compare(column, std::strlen(c.cell) + 2, std::string(c.cell) + "  "), 0) << lines[1];
        const std::string warning =
            device + " (" + c.cell + "): latency timer above 1 ms" + kLatencyAdvice + "\n";
        // The table carries its warning on standard output, unlike the JSON run below, which has
        // it on standard error behind the program's name.
        EXPECT_EQ(table.out.find(warning) != std::string::npos, c.warned) << table.out;

        const CliRun json = Run({"ports", "--json"});
        EXPECT_EQ(nlohmann::json::parse(json.out)["ports"][0]["latency_timer_ms"], c.json) << c.cell;
        // An exact match: a case without a warning must leave standard error empty.
        EXPECT_EQ(json.err, c.warned ? "drovik-cli: " + warning : "") << c.cell;
    }
}

// An unknown option and an argument that `ports` does not take must both end with code 2, a
// message on standard error and nothing on standard output.
TEST_F(CliPorts, UsageErrorsAreCodeTwo) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ports", "--bogus"}, {"ports", "COM1"}}) {
        const CliRun run = Run(args);
        EXPECT_EQ(run.nExitCode, 2) << args[1];
        EXPECT_NE(run.err.find("drovik-cli: "), std::string::npos) << args[1];
        EXPECT_EQ(run.out, "") << args[1];
    }
    EXPECT_NE(Run({"--help"}).out.find("ports"), std::string::npos);
}

// Calls the parser directly, without the fixture or its fake machine. DROVIK_COM3 is set so that
// COM3 leads to a known path; that path does not exist, so parsing must not depend on the device
// being there.
TEST(PortArgument, NamesAPathALinkOrComOneToEightWithAnOptionalLabel) {
    ScopedEnv com3("DROVIK_COM3", "/nonexistent/drovik-com3");
    struct Case {
        const char* argument;
        const char* label;   // nullptr: refused
        const char* device;
    };
    // A label ends at "=", but an argument that starts as a path is taken whole: "/dev/odd=name"
    // has no label "/dev/odd". Without a label the argument itself serves as one. COM names match
    // in either case and stop at 8; a bare "ttyUSB0", an empty label and an empty device are
    // refused.
    const Case cases[] = {
        {.argument = "/dev/ttyUSB0", .label = "/dev/ttyUSB0", .device = "/dev/ttyUSB0"},
        {.argument = "A1=/dev/serial/by-path/pci-0:1.2", .label = "A1", .device = "/dev/serial/by-path/pci-0:1.2"},
        {.argument = "/dev/odd=name", .label = "/dev/odd=name", .device = "/dev/odd=name"},
        {.argument = "COM3", .label = "COM3", .device = "/nonexistent/drovik-com3"},
        {.argument = "B2=com3", .label = "B2", .device = "/nonexistent/drovik-com3"},
        {.argument = "COM9", .label = nullptr, .device = ""},
        {.argument = "COM10", .label = nullptr, .device = ""},
        {.argument = "ttyUSB0", .label = nullptr, .device = ""},
        {.argument = "=/dev/ttyUSB0", .label = nullptr, .device = ""},
        {.argument = "A1=", .label = nullptr, .device = ""},
        {.argument = "", .label = nullptr, .device = ""},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<station::PortArgument> port = station::ParsePortArgument(c.argument, error);
        if (c.label == nullptr) {
            EXPECT_FALSE(port.has_value()) << c.argument;
            // A refusal must also say why, since the caller has nothing else to show.
            EXPECT_FALSE(error.empty()) << c.argument;
            continue;
        }
        ASSERT_TRUE(port.has_value()) << c.argument << ": " << error;
        EXPECT_EQ(port->label, c.label) << c.argument;
        EXPECT_EQ(port->device, c.device) << c.argument;
    }
}

}  // namespace
}  // namespace drovik::clitest
