// Port names: parsing, DROVIK_COMn, and the COM order read from a fake sysfs tree.
#include "win32/port_names.h"
#include "win32/win32.h"
#include "win32/win32_testing.h"

#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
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

    std::string root_;
    std::string classDir_;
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
