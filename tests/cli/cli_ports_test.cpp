// drovik-cli ports on a fake machine (sysfs and /dev in a temporary folder):
// the table word for word (golden/ports.txt), the JSON document, the hint when there is no
// port, and usage errors; and what a -p argument may name.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_fixture.h"
#include "station/port_argument.h"
#include "support/pty_pair.h"  // ScopedEnv

namespace drovik::clitest {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// The fake machine's folder has a name of fixed length, so the table keeps
// its columns when the name is replaced by this.
constexpr const char* kRootShown = "/tmp/drovik-ports-XXXXXX";

class CliPorts : public CliFixture {
public:
    void SetUp() override {
        char pattern[] = "/tmp/drovik-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/sys/class/tty");
        fs::create_directories(root_ + "/dev/serial/by-id");
        fs::create_directories(root_ + "/dev/serial/by-path");
        win32::SetSysfsRootForTesting((root_ + "/sys").c_str());
        win32::SetDevRootForTesting((root_ + "/dev").c_str());
        for (int n = 1; n <= 8; ++n)
            env_.push_back(std::make_unique<ScopedEnv>(("DROVIK_COM" + std::to_string(n)).c_str(), nullptr));
    }
    void TearDown() override {
        win32::SetSysfsRootForTesting(nullptr);
        win32::SetDevRootForTesting(nullptr);
        fs::remove_all(root_);
        CliFixture::TearDown();
    }

    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text << '\n'; }

    // A USB adapter as sysfs lays it out (device, interface, the tty below),
    // and its device file.
    void Adapter(const std::string& name, const std::string& usbPort, const std::vector<std::string>& ids) {
        const fs::path device = root_ + "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + usbPort;
        const fs::path port = device / ("1-" + usbPort + ":1.0") / name;
        fs::create_directories(port / "tty" / name);
        const char* files[] = {"idVendor", "idProduct", "manufacturer", "product", "serial"};
        for (std::size_t i = 0; i < ids.size(); ++i) Write(device / files[i], ids[i]);
        fs::create_directory_symlink("../..", port / "tty" / name / "device");
        fs::create_directory_symlink(port / "tty" / name, root_ + "/sys/class/tty/" + name);
        Write(root_ + "/dev/" + name, "");
    }
    void Link(const std::string& folder, const std::string& link, const std::string& device) {
        fs::create_symlink("../../" + device, root_ + "/dev/serial/" + folder + "/" + link);
    }

    // Three adapters, two of them alike with one by-id name between them; an
    // adapter whose product name holds an escape sequence; the console.
    void BuildStation() {
        Adapter("ttyUSB0", "1.1", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"});
        Adapter("ttyUSB1", "1.2", {"1a86", "7523", "QinHeng", "USB Serial"});
        Adapter("ttyUSB2", "1.3", {"1a86", "7523", "QinHeng", "USB Serial"});
        Adapter("ttyACM0", "2", {"2e8a", "000a", "Acme", "Pico\x1b[2J Bridge"});
        Link("by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
        Link("by-id", "usb-1a86_USB_Serial-if00-port0", "ttyUSB2");
        Link("by-path", "pci-0000:00:14.0-usb-0:1.1:1.0-port0", "ttyUSB0");
        Link("by-path", "pci-0000:00:14.0-usbv2-0:1.1:1.0-port0", "ttyUSB0");
        Link("by-path", "pci-0000:00:14.0-usb-0:1.2:1.0-port0", "ttyUSB1");
        Link("by-path", "pci-0000:00:14.0-usb-0:1.3:1.0-port0", "ttyUSB2");
        fs::create_directories(root_ + "/sys/class/tty/ttyS0");
        Write(root_ + "/sys/class/tty/ttyS0/type", "4");
        fs::create_directories(root_ + "/sys/class/tty/console");
        Write(root_ + "/sys/class/tty/console/active", "tty0 ttyS0");
        Write(root_ + "/dev/ttyS0", "");
        Link("by-path", "pci-0000:00:16.0", "ttyS0");
    }

    static std::string ReadGolden(const std::string& name) {
        std::ifstream in(std::string(DROVIK_CLI_GOLDEN_DIR) + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The output with the fake machine's folder named kRootShown.
    std::string Shown(std::string text) const {
        for (std::size_t at = text.find(root_); at != std::string::npos; at = text.find(root_, at + 1))
            text.replace(at, root_.size(), kRootShown);
        return text;
    }

    std::string root_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

TEST_F(CliPorts, TableOfTheStation) {
    BuildStation();
    ScopedEnv com2("DROVIK_COM2", "/nonexistent/drovik-com2");
    const CliRun run = Run({"ports"});
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Shown(run.out), ReadGolden("ports.txt"));
    EXPECT_EQ(run.out.find("ttyS0"), std::string::npos) << "the console is never offered";
}

TEST_F(CliPorts, JsonHasEveryField) {
    BuildStation();
    ScopedEnv com2("DROVIK_COM2", "/nonexistent/drovik-com2");
    const CliRun run = Run({"ports", "--json"});
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(Lines(run.out).size(), 1u) << "one document";
    const auto document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["schema"], 1);
    const auto& ports = document["ports"];
    ASSERT_EQ(ports.size(), 5u);
    const std::string dev = root_ + "/dev";
    EXPECT_EQ(ports[0], nlohmann::json::parse(R"({
        "com": [{"name": "COM1", "from_environment": false}],
        "device": ")" + dev + R"(/ttyUSB0",
        "by_path": [")" + dev + R"(/serial/by-path/pci-0000:00:14.0-usb-0:1.1:1.0-port0",
                    ")" + dev + R"(/serial/by-path/pci-0000:00:14.0-usbv2-0:1.1:1.0-port0"],
        "by_id": [")" + dev + R"(/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"],
        "usb": {"vendor_id": "0403", "product_id": "6001", "manufacturer": "FTDI",
                "product": "FT232R USB UART", "serial": "A50285BI"},
        "machine_port": true,
        "system_console": false})"));
    EXPECT_EQ(ports[1]["com"], nlohmann::json::parse(R"([{"name": "COM2", "from_environment": true}])"));
    EXPECT_EQ(ports[1]["device"], "/nonexistent/drovik-com2");
    EXPECT_EQ(ports[1]["usb"], nullptr);
    EXPECT_EQ(ports[1]["machine_port"], false);
    EXPECT_EQ(ports[3]["usb"]["product"], "Pico\x1b[2J Bridge") << "JSON keeps the device's text, escaped";
    EXPECT_EQ(ports[4]["com"].size(), 0u);
    EXPECT_EQ(ports[4]["by_id"].size(), 0u)
        << "the by-id name both alike adapters would have went to the other";
    EXPECT_EQ(ports[4]["by_path"][0], dev + "/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0");
    EXPECT_EQ(run.out.find("ttyS0"), std::string::npos) << "the console is never offered";
}

TEST_F(CliPorts, NoPortSaysWhatToCheck) {
    const std::string hint =
        "no serial ports found; check that the adapter is plugged in (lsusb lists it) and that its driver is "
        "loaded (dmesg names a ttyUSB or ttyACM device when it is plugged in)";
    CliRun run = Run({"ports"});
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(run.out, hint + "\n");

    run = Run({"ports", "--json"});
    EXPECT_EQ(run.nExitCode, 0);
    EXPECT_EQ(run.out, "{\"schema\":1,\"ports\":[]}\n");
    EXPECT_EQ(run.err, "drovik-cli: " + hint + "\n");

    // The window's COM1 set elsewhere is listed, but it is no port of the machine.
    ScopedEnv com1("DROVIK_COM1", "/nonexistent/drovik-com1");
    run = Run({"ports"});
    EXPECT_EQ(run.out,
              "COM    DEVICE                    BY-PATH  BY-ID  USB\n"
              "COM1*  /nonexistent/drovik-com1  -        -      -\n"
              "* set by DROVIK_COMn in the environment: the window's COMn opens that path\n" +
                  hint + "\n");
}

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

TEST(PortArgument, NamesAPathALinkOrComOneToEightWithAnOptionalLabel) {
    ScopedEnv com3("DROVIK_COM3", "/nonexistent/drovik-com3");
    struct Case {
        const char* argument;
        const char* label;   // nullptr: refused
        const char* device;
    };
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
