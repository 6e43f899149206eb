// The engine on its own, as a front end without a window uses it: a port
// opened by its device path, an image in memory, two downloads of one image
// at once in one process, each on its own thread with its own module, and
// the line settings its port gets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win32_testing.h"
#include "protocol/ProtocolLimits.h"
#include "serial/PortNames.h"
#include "serial/SerialPort.h"
#include "sim/line_settings.h"
#include "sim/simulated_module.h"
#include "tests/core/engine_output.h"
#include "tests/core/recording_engine.h"
#include "tests/support/module_presets.h"
#include "tests/support/pty_pair.h"
#include "tests/support/test_image.h"

namespace drovik::coretest {
namespace {

using std::chrono::milliseconds;

// One unit: a module, an engine with its port open on the module's device by
// path, and the worker thread that runs the download.
struct Unit {
    explicit Unit(sim::SimOptions options) : module(std::move(options)) {}

    sim::SimulatedModule module;
    RecordingEngine engine{false};  // traces stay with their engine
    std::unique_ptr<CMemFile> image;
    HANDLE worker = nullptr;
    std::atomic<int> result{-1};

    static DWORD Run(LPVOID p) {
        Unit* unit = static_cast<Unit*>(p);
        unit->engine.m_nStartBlock = kStartBlock;
        unit->result = unit->engine.DetectModule() == 1 ? unit->engine.RunDownload() : -1;
        return 0;
    }
};

sim::SimOptions QuietModule() {
    sim::SimOptions options = test::PromptModule();
    options.reset_on_start = false;  // reset once the port is open
    return options;
}

class Engine : public ::testing::Test {
protected:
    void Start(Unit& unit, const std::vector<std::uint8_t>& bytes) {
        std::string error;
        ASSERT_TRUE(unit.module.Start(&error)) << error;
        ASSERT_EQ(unit.engine.m_Serial.OpenDevice(unit.module.DevicePath().c_str()), 1)
            << unit.module.DevicePath() << ": " << DescribeWin32Error(GetLastError());
        unit.image = std::make_unique<CMemFile>(bytes.data(), static_cast<UINT>(bytes.size()));
        unit.engine.m_pFile = unit.image.get();
        unit.module.Reset();
        unit.worker = CreateThread(nullptr, 0, &Unit::Run, &unit, 0, nullptr);
        ASSERT_NE(unit.worker, nullptr);
    }

    static void Finish(Unit& unit) {
        EXPECT_EQ(WaitForSingleObject(unit.worker, 60000), WAIT_OBJECT_0);
        CloseHandle(unit.worker);
        unit.engine.m_Serial.Release();
    }

    win32::FastTestClock clock_;
    win32::ScopedSleepClock clock_scope_{clock_};
};

TEST_F(Engine, DownloadsThroughAPortOpenedByItsDevicePath) {
    const std::vector<std::uint8_t> bytes = test::PatternBytes(2 * 65536 + 300, 7);
    Unit unit(QuietModule());
    Start(unit, bytes);
    Finish(unit);
    EXPECT_EQ(unit.result.load(), 1);
    ASSERT_TRUE(unit.module.WaitForEot(milliseconds(3000)));
    EXPECT_EQ(unit.module.ReceivedImage(), test::PadToFrames(bytes));
    EXPECT_EQ(unit.module.Counters().blocks_programmed, 3);
    EXPECT_EQ(StepNames(unit.engine.Steps()),
              (std::vector<std::string>{"waiting", "detected", "first stage", "block 1 of 3", "block 2 of 3",
                                        "block 3 of 3", "completed"}));
}

// Both units send the same bytes from one buffer. The second module refuses
// one frame once: its unit sends that frame again, and only its steps say so.
TEST_F(Engine, TwoDownloadsOfOneImageAtOnceStayApart) {
    const std::vector<std::uint8_t> bytes = test::PatternBytes(3 * 65536 + 5000, 11);
    Unit first(QuietModule());
    sim::SimOptions refusing = QuietModule();
    refusing.faults.refuse.frame = 40;
    Unit second(refusing);
    Start(first, bytes);
    Start(second, bytes);
    Finish(first);
    Finish(second);

    const std::vector<std::string> cleanSteps = {"waiting",      "detected",     "first stage",
                                                 "block 1 of 4", "block 2 of 4", "block 3 of 4",
                                                 "block 4 of 4", "completed"};
    for (Unit* unit : {&first, &second}) {
        SCOPED_TRACE(unit == &first ? "first" : "second");
        EXPECT_EQ(unit->result.load(), 1);
        ASSERT_TRUE(unit->module.WaitForEot(milliseconds(3000)));
        EXPECT_EQ(unit->module.ReceivedImage(), test::PadToFrames(bytes));
        const sim::SimCounters counters = unit->module.Counters();
        EXPECT_EQ(counters.downloads_completed, 1);
        EXPECT_EQ(counters.blocks_programmed, 4);
        EXPECT_EQ(counters.loader_frames, 18);
        // 99 image frames; the refused one once more.
        EXPECT_EQ(counters.image_frames, 3 * 32 + 3 + (unit == &second ? 1 : 0));
        // Image frame 40 is the 9th frame of block 2: its resend comes before block 2 is done.
        std::vector<std::string> steps = cleanSteps;
        if (unit == &second) steps.insert(steps.begin() + 4, "resend frame 9 of block 2 (refused)");
        EXPECT_EQ(StepNames(unit->engine.Steps()), steps);
    }
}

// The line CSerialPort::Open leaves is the one the module checks for, from a
// line that starts wrong in every setting the module looks at, echo as well.
TEST(LineSettings, WhatOpenSetsIsWhatTheModuleWants) {
    test::PtyPair line;
    ASSERT_TRUE(line.Ok());
    termios spoilt = line.SlaveTermios();
    sim::SpoilLineSettings(spoilt);
    spoilt.c_lflag |= ECHO;
    ASSERT_EQ(tcsetattr(line.SlaveFd(), TCSANOW, &spoilt), 0);
    ASSERT_NE(sim::WrongLineSettings(line.SlaveTermios()).find("not raw: echo on"), std::string::npos);

    test::ScopedEnv com1("DROVIK_COM1", line.SlavePath().c_str());
    g_PortNames[0] = "COM1";
    CSerialPort port;
    ASSERT_EQ(port.Open(0), 1) << DescribeWin32Error(GetLastError());
    EXPECT_EQ(sim::WrongLineSettings(line.SlaveTermios()), "");
    port.Release();
}

}  // namespace
}  // namespace drovik::coretest
