// download_fixture.h - a download engine with its port open on a
// pseudo-terminal (the simulated module's, or a bare pair where the test plays
// the module), its image file, the fast sleep clock and the trace capture; and
// a worker thread that runs the protocol operations. No window and no Qt.
//
// The fixture opens the port (index 0, "COM1", pointed at the device through
// DROVIK_COM1, as the download window would) and the file itself, written
// into a folder of the test's own; the module, the port and the folder are
// those of tests/support. Every status text, progress position and step the
// engine reports is recorded in order.
//
// Thread rules: the fixture's members run on the test's main thread; the
// worker body runs on a thread of the Win32 layer and touches only the
// engine. Failures are test failures (ASSERT / ADD_FAILURE); WaitForWorker
// returns false on time-out.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/win32_testing.h"
#include "sim/simulated_module.h"
#include "tests/core/recording_engine.h"
#include "tests/support/com_port.h"
#include "tests/support/module_presets.h"
#include "tests/support/pty_pair.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_image.h"
#include "tests/support/wait.h"

namespace drovik::coretest {

using drovik::test::PadToFrames;
using drovik::test::PatternBytes;
using drovik::test::PromptModule;

// The fast clock, with one chosen pause held until a condition holds: a fault
// of the module that must land inside that pause waits there for the test,
// however late the module's thread runs. The condition is asked on the
// sleeping thread (the engine's), every millisecond, for at most 10 s; a
// condition that never holds is a test failure and lets the pause pass.
class GatedTestClock : public win32::FastTestClock {
public:
    // The nth pause (1-based) of exactly ms waits for condition() first.
    void HoldPauseUntil(DWORD ms, int nth, std::function<bool()> condition);
    void Sleep(DWORD ms) override;

private:
    std::mutex gate_mutex_;
    DWORD gate_ms_ = 0;
    int gate_left_ = 0;
    std::function<bool()> condition_;
};

// A step in a few words ("block 2 of 3", "resend frame 4 of block 1 (refused)",
// "failed: frame-refused"), for comparing lists of steps.
std::string StepName(const CDownloadStep& step);

class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the simulated module and opens the port on it. The module boots
    // (and announces "ROM-DN") when the worker starts, as the technician resets
    // it once the download has begun; with bReset false it stays silent until
    // the test resets it.
    void StartModule(sim::SimOptions options, bool bReset = true);
    // Opens the port on a bare pseudo-terminal pair; the test plays the module
    // on pty_->MasterFd().
    void StartPtyPair();
    // Writes the image file (at ImagePath(), in the test's own folder) and
    // opens it for reading as m_pFile.
    void UseImage(const std::vector<std::uint8_t>& bytes);
    std::string ImagePath() const { return folder_.Join("image.pmx"); }
    // Sleep uses the real clock from here on (the fast one is the default).
    void UseRealClock();

    // Runs body(engine_) on a worker thread made with CreateThread.
    void StartWorker(std::function<int(CDownloadEngine&)> body);
    // Waits until the worker has ended; false on time-out.
    bool WaitForWorker(int nTimeoutMs);
    int WorkerResult() const { return worker_result_.load(); }
    // DetectModule and, once it has answered, RunDownload, on the worker.
    // The worker's result is RunDownload's, or -1 when DetectModule did not answer.
    void StartDetectAndDownload();
    // The same, and waits for it: the worker's result.
    int RunDetectAndDownload(int nTimeoutMs = 30000);

    // What the status line and the bar were told, and the steps, in order.
    std::vector<std::string> StatusTexts() const;
    std::vector<int> Positions() const;
    std::vector<CDownloadStep> Steps() const { return engine_.Steps(); }
    // The "Downloading %d %% ..." texts as their numbers.
    std::vector<int> DownloadPercents() const;
    // The captured debugger output, and its lines (with their "\n") that start with prefix.
    std::string Trace() const { return capture_->Text(); }
    std::vector<std::string> TraceLines(const std::string& prefix) const;
    // The module's events of one kind, without a trailing "(after a pause of ...)".
    std::vector<std::string> ModuleEvents(sim::EventKind kind) const;
    // The whole transcript, for failure messages.
    std::string Transcript() const;

    RecordingEngine engine_;
    CFile file_;
    std::string image_path_;
    GatedTestClock clock_;
    std::unique_ptr<sim::SimulatedModule> module_;
    std::unique_ptr<test::PtyPair> pty_;
    // Called on the module's thread for every event; set before StartModule.
    std::function<void(const sim::TranscriptEvent&)> on_module_event_;

private:
    static DWORD WorkerMain(LPVOID pParameter);
    void OpenPort(const std::string& devicePath);

    test::TempFolder folder_{"drovik-core"};
    std::unique_ptr<win32::ScopedSleepClock> clock_scope_;
    std::unique_ptr<win32::DebugOutputCapture> capture_;
    std::unique_ptr<test::ScopedComPort> port_env_;
    std::function<int(CDownloadEngine&)> worker_body_;
    std::atomic<int> worker_result_{-1};
    bool reset_with_worker_ = false;
    HANDLE worker_ = nullptr;
};

}  // namespace drovik::coretest
