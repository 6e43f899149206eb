// Port names: parsing, DROVIK_COMn, the COM order read from a fake sysfs tree,
// and the listing of ports with their /dev/serial links and USB devices.
#include "platform/win32/port_listing.h"
#include "platform/win32/port_names.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_testing.h"

#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace drovik::win32 {
namespace {

using drovik::test::ScopedEnv;

TEST(PortNames, Parse) {
    struct Case {
        const char* name;
        int expected;  // 0: not a port name
    };
    const Case cases[] = {
        {"COM1", 1}, {"COM8", 8},  {"com3", 3},    {"Com5", 5},       {"\\\\.\\COM3", 3}, {"\\\\.\\com7", 7},
        {"COM9", 0}, {"COM0", 0},  {"COM10", 0},   {"COM", 0},        {"COM1x", 0},       {"xCOM1", 0},
        {"", 0},     {"COM-1", 0}, {"\\\\.\\", 0}, {"/dev/ttyS0", 0},
    };
    for (const Case& c : cases) {
        const auto number = ParseComPortName(c.name);
        EXPECT_EQ(number.value_or(0), c.expected) << c.name;
    }
    EXPECT_FALSE(ParseComPortName(nullptr).has_value());
}

// A fake /sys/class/tty with every kind of entry a machine may have.
class FakeSysfs : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/drovik-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        classDir_ = root_ + "/class/tty";
        MakeDirs(classDir_);
        SetSysfsRootForTesting(root_.c_str());
        SetDevRootForTesting("/fakedev");
    }
    void TearDown() override {
        SetSysfsRootForTesting(nullptr);
        SetDevRootForTesting(nullptr);
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    static void MakeDirs(const std::string& path) {
        std::string partial;
        std::stringstream parts(path);
        for (std::string part; std::getline(parts, part, '/');) {
            partial += part + "/";
            mkdir(partial.c_str(), 0755);
        }
    }
    void Entry(const std::string& name) { MakeDirs(classDir_ + "/" + name); }
    void Attribute(const std::string& name, const std::string& attribute, const std::string& value) {
        Entry(name);
        std::ofstream(classDir_ + "/" + name + "/" + attribute) << value << "\n";
    }
    void Driver(const std::string& name) { MakeDirs(classDir_ + "/" + name + "/device/driver"); }

    void BuildMachine() {
        for (const char* name : {"ttyUSB10", "ttyUSB1", "ttyUSB0", "ttyUSB2", "ttyACM1", "ttyACM0"}) {
            Entry(name);
        }
        Attribute("ttyS0", "type", "4");   // a real UART, but the console
        Attribute("ttyS1", "type", "0");   // registered by the 8250 driver, no chip
        Attribute("ttyS2", "type", "4");   // real
        Attribute("ttyS10", "type", "4");  // real, and after ttyS2
        Attribute("ttyS3", "type", "0");
        Driver("ttyS3");  // a driver link does not make an empty 8250 slot real
        Entry("ttyAMA0");
        Driver("ttyAMA0");  // a UART of another driver: no "type", but a driver
        Entry("ttyAMA1");   // neither: not there
        for (const char* name : {"rfcomm0", "tty0", "tty1", "tty63", "ttyprintk", "ptmx", "tty", "ttyp0",
                                 "ptyp0", "console", "hvc0", "ttyUSBx"}) {
            Entry(name);
        }
        Attribute("console", "active", "tty0 ttyS0");
    }

    // ---- A machine with USB adapters and /dev/serial links ----------------
    std::string Dev() const { return root_ + "/dev"; }

    // A fake /dev beside the fake sysfs: devices are plain files (the listing
    // opens none), /dev/serial holds relative links as udev makes them.
    void UseFakeDev() {
        MakeDirs(Dev() + "/serial/by-id");
        MakeDirs(Dev() + "/serial/by-path");
        SetDevRootForTesting(Dev().c_str());
    }
    void DevFile(const std::string& name) { std::ofstream(Dev() + "/" + name).put('\n'); }
    void SerialLink(const std::string& folder, const std::string& link, const std::string& device) {
        const std::string path = Dev() + "/serial/" + folder + "/" + link;
        ASSERT_EQ(symlink(("../../" + device).c_str(), path.c_str()), 0);
    }
    void Write(const std::string& path, const std::string& value) { std::ofstream(path) << value << "\n"; }

    struct Usb {
        std::string vendorId, productId, manufacturer, product, serial;  // serial "": no such file
    };
    // An adapter on port usbPort ("1.2") of the fake bus, laid out as sysfs
    // does: the USB device, its interface, for ttyUSB the serial port below
    // the interface, the tty below that; class/tty/<name> links to the tty,
    // whose "device" link goes two levels up.
    void UsbAdapter(const std::string& name, const std::string& usbPort, const Usb& usb) {
        const std::string device = root_ + "/devices/pci0000:00/0000:00:14.0/usb1/1-" + usbPort;
        const std::string interface = device + "/1-" + usbPort + ":1.0";
        const bool bAcm = name.compare(0, 6, "ttyACM") == 0;
        const std::string tty = (bAcm ? interface : interface + "/" + name) + "/tty/" + name;
        MakeDirs(tty);
        Write(device + "/idVendor", usb.vendorId);
        Write(device + "/idProduct", usb.productId);
        Write(device + "/manufacturer", usb.manufacturer);
        Write(device + "/product", usb.product);
        if (!usb.serial.empty()) Write(device + "/serial", usb.serial);
        Write(interface + "/bInterfaceNumber", "00");
        ASSERT_EQ(symlink("../..", (tty + "/device").c_str()), 0);
        ASSERT_EQ(symlink(tty.c_str(), (classDir_ + "/" + name).c_str()), 0);
        DevFile(name);
    }

    static constexpr const char* kByPath1 = "pci-0000:00:14.0-usb-0:1.1:1.0-port0";
    static constexpr const char* kByPath1v2 = "pci-0000:00:14.0-usbv2-0:1.1:1.0-port0";
    static constexpr const char* kByPath2 = "pci-0000:00:14.0-usb-0:1.2:1.0-port0";
    static constexpr const char* kByPath3 = "pci-0000:00:14.0-usb-0:1.3:1.0-port0";
    static constexpr const char* kSharedById = "usb-1a86_USB_Serial-if00-port0";

    // Three USB adapters (two of them alike, sharing one by-id name that
    // only the last one plugged in keeps), an ACM adapter, a PCI UART, the
    // console with a link of its own, and what is never a port.
    void BuildStation() {
        UseFakeDev();
        UsbAdapter("ttyUSB0", "1.1", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"});
        UsbAdapter("ttyUSB1", "1.2", {"1a86", "7523", "QinHeng", "USB Serial", ""});
        UsbAdapter("ttyUSB2", "1.3", {"1a86", "7523", "QinHeng", "USB Serial", ""});
        UsbAdapter("ttyACM0", "2", {"2e8a", "000a", "Acme", "Pico Bridge", "E6614C31"});
        SerialLink("by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
        SerialLink("by-id", kSharedById, "ttyUSB2");
        SerialLink("by-id", "usb-Acme_Pico_Bridge_E6614C31-if00", "ttyACM0");
        SerialLink("by-id", "usb-gone-if00-port0", "ttyUSB9");  // left behind: leads nowhere
        SerialLink("by-path", kByPath1, "ttyUSB0");
        SerialLink("by-path", kByPath1v2, "ttyUSB0");
        SerialLink("by-path", kByPath2, "ttyUSB1");
        SerialLink("by-path", kByPath3, "ttyUSB2");
        SerialLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0", "ttyACM0");

        // A UART on a PCI card: a real one, with no USB device above it.
        const std::string pciUart = root_ + "/devices/pci0000:00/0000:00:16.3";
        MakeDirs(pciUart);
        Write(pciUart + "/vendor", "0x8086");
        Attribute("ttyS4", "type", "4");
        ASSERT_EQ(symlink(pciUart.c_str(), (classDir_ + "/ttyS4/device").c_str()), 0);
        DevFile("ttyS4");

        Attribute("ttyS0", "type", "4");  // real, and the console
        Attribute("ttyS1", "type", "0");  // no chip
        Attribute("console", "active", "tty0 ttyS0");
        DevFile("ttyS0");
        SerialLink("by-path", "pci-0000:00:16.0", "ttyS0");
        for (const char* name : {"rfcomm0", "tty0", "tty1", "ttyprintk", "ptmx"}) Entry(name);
    }

    // One port in one line, for comparing listings whole.
    std::string Described(const SerialPortDescription& port) const {
        std::string text;
        for (const ComPortName& name : port.comNames)
            text += "COM" + std::to_string(name.number) + (name.fromEnvironment ? "* " : " ");
        text += port.device.empty() ? "(none)" : port.device;
        for (const std::string& link : port.byPath) text += " path:" + link.substr(link.rfind('/') + 1);
        for (const std::string& link : port.byId) text += " id:" + link.substr(link.rfind('/') + 1);
        const UsbDescription& usb = port.usb;
        if (!usb.vendorId.empty()) {
            text += " usb:" + usb.vendorId + ":" + usb.productId + "|" + usb.manufacturer + "|" +
                    usb.product + "|" + usb.serial;
        }
        if (port.machinePort) text += " machine";
        if (port.systemConsole) text += " console";
        for (std::size_t at = text.find(Dev()); at != std::string::npos; at = text.find(Dev()))
            text.replace(at, Dev().size(), "DEV");
        return text;
    }
    std::vector<std::string> DescribedListing() const {
        std::vector<std::string> lines;
        for (const SerialPortDescription& port : ListSerialPorts()) lines.push_back(Described(port));
        return lines;
    }

    // No DROVIK_COMn set, whatever the test run set: the machine's order alone.
    void UnsetComVariables() {
        for (int n = 1; n <= 8; ++n) {
            const std::string variable = "DROVIK_COM" + std::to_string(n);
            unset_.push_back(std::make_unique<ScopedEnv>(variable.c_str(), nullptr));
        }
    }

    std::string root_;
    std::string classDir_;
    std::vector<std::unique_ptr<ScopedEnv>> unset_;
};

TEST_F(FakeSysfs, ComOrder) {
    BuildMachine();
    const std::vector<std::string> expected = {
        "/fakedev/ttyUSB0", "/fakedev/ttyUSB1", "/fakedev/ttyUSB2", "/fakedev/ttyUSB10", "/fakedev/ttyACM0",
        "/fakedev/ttyACM1", "/fakedev/ttyS2",   "/fakedev/ttyS10",  "/fakedev/ttyAMA0",
    };
    EXPECT_EQ(ListComPortDevices(), expected);
}

TEST_F(FakeSysfs, ConsoleIsNeverOfferedEvenAsAdapter) {
    Entry("ttyUSB0");
    Entry("ttyUSB1");
    Attribute("console", "active", "ttyUSB0");
    EXPECT_EQ(ListComPortDevices(), std::vector<std::string>{"/fakedev/ttyUSB1"});
}

TEST_F(FakeSysfs, EmptyMachineHasNoPorts) {
    Entry("tty0");
    Entry("rfcomm0");
    EXPECT_TRUE(ListComPortDevices().empty());
    UnsetComVariables();
    EXPECT_TRUE(ListSerialPorts().empty());
    ScopedEnv com1("DROVIK_COM1", nullptr);
    char path[64] = "junk";
    EXPECT_FALSE(QueryComPortDevice("COM1", path, sizeof path));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(path, "");
}

TEST_F(FakeSysfs, NamesResolveThroughTheOrderUnlessTheEnvironmentSaysOtherwise) {
    BuildMachine();
    // Only look-ups here: nothing is opened.
    ScopedEnv com1("DROVIK_COM1", nullptr);
    ScopedEnv com2("DROVIK_COM2", "/tmp/somewhere/else");
    ScopedEnv com3("DROVIK_COM3", nullptr);
    ScopedEnv com7("DROVIK_COM7", nullptr);
    ScopedEnv com8("DROVIK_COM8", "");
    struct Case {
        const char* name;
        const char* expected;  // nullptr: no device
    };
    const Case cases[] = {
        {"COM1", "/fakedev/ttyUSB0"},
        {"COM2", "/tmp/somewhere/else"},  // the environment wins
        {"\\\\.\\COM3", "/fakedev/ttyUSB2"},
        {"com7", "/fakedev/ttyS2"},
        {"COM8", nullptr},  // set but empty: deliberately no device
        {"COM9", nullptr},
        {"LPT1", nullptr},
    };
    for (const Case& c : cases) {
        char path[128] = "junk";
        const BOOL ok = QueryComPortDevice(c.name, path, sizeof path);
        if (c.expected == nullptr) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << c.name;
            EXPECT_STREQ(path, "") << c.name;
        } else {
            EXPECT_TRUE(ok) << c.name;
            EXPECT_STREQ(path, c.expected) << c.name;
        }
    }
    char tiny[4];
    EXPECT_FALSE(QueryComPortDevice("COM1", tiny, sizeof tiny));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FakeSysfs, PortFromTheOrderThatDoesNotExistInDevFailsToOpen) {
    BuildMachine();
    ScopedEnv com1("DROVIK_COM1", nullptr);
    // /fakedev/ttyUSB0 does not exist: the open fails without touching anything real.
    HANDLE h = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A device path in the device namespace opens that device as a port; the
// system console is refused however it is named, while a pseudo-terminal
// that is not the console opens.
TEST_F(FakeSysfs, DevicePathsOpenAsPortsButNeverTheConsole) {
    EXPECT_EQ(ParseDevicePath("\\\\.\\/dev/ttyUSB0").value_or(""), "/dev/ttyUSB0");
    for (const char* name : {"/dev/ttyUSB0", "\\\\.\\COM1", "\\\\.\\dev/x", "", "\\\\.\\"})
        EXPECT_FALSE(ParseDevicePath(name).has_value()) << name;

    test::PtyPair console;
    test::PtyPair other;
    ASSERT_TRUE(console.Ok() && other.Ok());
    // In the fake /dev, "ttyS0" is a link to the first pseudo-terminal, and
    // the fake sysfs names ttyS0 the console.
    MakeDirs(root_ + "/dev");
    SetDevRootForTesting((root_ + "/dev").c_str());
    ASSERT_EQ(symlink(console.SlavePath().c_str(), (root_ + "/dev/ttyS0").c_str()), 0);
    Attribute("console", "active", "tty0 ttyS0");
    EXPECT_TRUE(IsSystemConsole(console.SlavePath()));
    EXPECT_TRUE(IsSystemConsole(root_ + "/dev/ttyS0"));
    EXPECT_FALSE(IsSystemConsole(other.SlavePath()));

    for (const std::string& path : {console.SlavePath(), root_ + "/dev/ttyS0"}) {
        const std::string name = "\\\\.\\" + path;
        EXPECT_EQ(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE)
            << path;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << path;
    }
    ScopedEnv com1("DROVIK_COM1", console.SlavePath().c_str());
    EXPECT_EQ(CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    const std::string otherName = "\\\\.\\" + other.SlavePath();
    HANDLE port = CreateFileA(otherName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << DescribeWin32Error(GetLastError());
    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(port, &dcb)) << "a port, not a plain file";
    EXPECT_TRUE(CloseHandle(port));
    struct stat st;
    if (stat("/dev/console", &st) == 0 && S_ISCHR(st.st_mode)) {
        EXPECT_TRUE(IsSystemConsole("/dev/console"));
    }
}

TEST_F(FakeSysfs, ListingDescribesEachPortWithItsLinksAndUsbDevice) {
    BuildStation();
    UnsetComVariables();
    const std::vector<std::string> expected = {
        "COM1 DEV/ttyUSB0 path:pci-0000:00:14.0-usb-0:1.1:1.0-port0 "
        "path:pci-0000:00:14.0-usbv2-0:1.1:1.0-port0 id:usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 "
        "usb:0403:6001|FTDI|FT232R USB UART|A50285BI machine",
        "COM2 DEV/ttyUSB1 path:pci-0000:00:14.0-usb-0:1.2:1.0-port0 "
        "usb:1a86:7523|QinHeng|USB Serial| machine",
        "COM3 DEV/ttyUSB2 path:pci-0000:00:14.0-usb-0:1.3:1.0-port0 id:usb-1a86_USB_Serial-if00-port0 "
        "usb:1a86:7523|QinHeng|USB Serial| machine",
        "COM4 DEV/ttyACM0 path:pci-0000:00:14.0-usb-0:2:1.0 id:usb-Acme_Pico_Bridge_E6614C31-if00 "
        "usb:2e8a:000a|Acme|Pico Bridge|E6614C31 machine",
        "COM5 DEV/ttyS4 machine",
    };
    EXPECT_EQ(DescribedListing(), expected);

    // The listing and the COM order are one mapping.
    std::vector<std::string> devices;
    for (const SerialPortDescription& port : ListSerialPorts()) devices.push_back(port.device);
    EXPECT_EQ(devices, ListComPortDevices());
    // Links are whole paths under the /dev in use, ready for a -p argument.
    const std::vector<std::string> byPath2 = {Dev() + "/serial/by-path/" + kByPath2};
    EXPECT_EQ(ListSerialPorts().at(1).byPath, byPath2);
}

// Two adapters of one kind without serial numbers: udev gives both the same
// by-id name, which only the last one keeps; USB cannot tell them apart, the
// by-path names (their sockets) can.
TEST_F(FakeSysfs, AlikeAdaptersDifferOnlyByPath) {
    BuildStation();
    UnsetComVariables();
    const std::vector<SerialPortDescription> ports = ListSerialPorts();
    ASSERT_GE(ports.size(), 3u);
    const SerialPortDescription& first = ports[1];
    const SerialPortDescription& second = ports[2];
    EXPECT_EQ(std::tie(first.usb.vendorId, first.usb.productId, first.usb.serial),
              std::tie(second.usb.vendorId, second.usb.productId, second.usb.serial));
    EXPECT_TRUE(first.byId.empty());
    EXPECT_EQ(second.byId, std::vector<std::string>{Dev() + "/serial/by-id/" + kSharedById});
    ASSERT_EQ(first.byPath.size(), 1u);
    ASSERT_EQ(second.byPath.size(), 1u);
    EXPECT_NE(first.byPath, second.byPath);
}

// DROVIK_COMn wins in the listing as in CreateFileA: the overridden port
// keeps no COM name from the order, a path that is a machine port (here by
// its by-id link) is marked on that port, a set-but-empty one stands for no
// device, and a path to the console is shown only to say it is one.
TEST_F(FakeSysfs, ListingFollowsTheEnvironmentAsTheWindowDoes) {
    BuildStation();
    UnsetComVariables();
    test::PtyPair console;
    ASSERT_TRUE(console.Ok());
    const std::string consoleLink = Dev() + "/console-pty";
    ASSERT_EQ(symlink(console.SlavePath().c_str(), consoleLink.c_str()), 0);
    ASSERT_EQ(rename(consoleLink.c_str(), (Dev() + "/ttyS0").c_str()), 0);  // ttyS0 now is a tty: the console

    const std::string byId = Dev() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    ScopedEnv com2("DROVIK_COM2", "/nonexistent/drovik-com2");
    ScopedEnv com3("DROVIK_COM3", byId.c_str());
    ScopedEnv com4("DROVIK_COM4", "");
    ScopedEnv com5("DROVIK_COM5", (Dev() + "/ttyS0").c_str());
    ScopedEnv com6("DROVIK_COM6", "/nonexistent/drovik-com2");
    const std::vector<std::string> listing = DescribedListing();
    const std::vector<std::string> expected = {
        "COM1 COM3* DEV/ttyUSB0",
        "COM2* COM6* /nonexistent/drovik-com2",
        "COM4* (none)",
        "COM5* DEV/ttyS0 path:pci-0000:00:16.0 console",
        "DEV/ttyUSB1",
        "DEV/ttyUSB2",
        "DEV/ttyACM0",
        "DEV/ttyS4",
    };
    ASSERT_EQ(listing.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(listing[i].substr(0, expected[i].size()), expected[i]) << listing[i];
    EXPECT_EQ(listing[7], "DEV/ttyS4 machine");

    // Each COMn of the listing is where QueryComPortDevice (and so CreateFileA) goes.
    const std::vector<SerialPortDescription> ports = ListSerialPorts();
    for (int n = 1; n <= 8; ++n) {
        const std::string name = "COM" + std::to_string(n);
        char path[512];
        const BOOL bFound = QueryComPortDevice(name.c_str(), path, sizeof path);
        const SerialPortDescription* listed = nullptr;
        for (const SerialPortDescription& port : ports)
            for (const ComPortName& com : port.comNames)
                if (com.number == n) listed = &port;
        SCOPED_TRACE(name);
        if (!bFound) {
            EXPECT_TRUE(listed == nullptr || listed->device.empty());
        } else if (n == 3) {
            EXPECT_EQ(std::string(path), byId);
        } else {
            ASSERT_NE(listed, nullptr);
            EXPECT_EQ(listed->device, path);
        }
    }
}

TEST_F(FakeSysfs, ListingOpensNoDevice) {
    BuildStation();
    UnsetComVariables();
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, Dev().c_str(), IN_OPEN), 0);
    EXPECT_EQ(ListSerialPorts().size(), 5u);
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && !(event->mask & IN_ISDIR)) ADD_FAILURE() << "opened " << event->name;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    close(watch);
}

TEST(PortNamesOnThisMachine, TheSystemConsoleIsNeverOffered) {
    std::set<std::string> consoles;
    std::ifstream active("/sys/class/tty/console/active");
    for (std::string word; active >> word;) consoles.insert("/dev/" + word);
    for (const std::string& device : ListComPortDevices()) {
        EXPECT_EQ(consoles.count(device), 0u) << device;
        EXPECT_EQ(device.find("rfcomm"), std::string::npos) << device;
        const std::string base = device.substr(device.rfind('/') + 1);
        const bool virtualConsole = base.size() > 3 && base.compare(0, 3, "tty") == 0 &&
                                    std::isdigit(static_cast<unsigned char>(base[3]));
        EXPECT_FALSE(virtualConsole) << device;
    }
}

}  // namespace
}  // namespace drovik::win32
