// download_fixture.cpp - see download_fixture.h.
#include "tests/core/download_fixture.h"

#include <chrono>
#include <cstdio>

#include "tests/support/simulated_modules.h"

namespace drovik::coretest {

// Runs a download engine against a simulated module or a bare pseudo-terminal pair and turns what
// both report into values a test can compare. A test starts the module or the pair, which opens
// the port, then gives the image, then starts the worker, whose result counts once the wait for it
// has succeeded. Engine, file and module are members shared with the worker thread, so TearDown
// deals with the worker before it closes them. The gated clock lets a test stretch one engine
// pause until something has happened in the module.
void GatedTestClock::HoldPauseUntil(DWORD ms, int nth, std::function<bool()> condition) {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    gate_ms_ = ms;
    gate_left_ = nth;
    condition_ = std::move(condition);
}

void GatedTestClock::Sleep(DWORD ms) {
    std::function<bool()> condition;
    {
        // The lock covers only the count and the taking of the condition; the wait below runs
        // without it, so HoldPauseUntil is not blocked meanwhile.
        std::lock_guard<std::mutex> lock(gate_mutex_);
        // Only pauses of exactly gate_ms_ count. With nth 2, the first takes gate_left_ from 2 to
        // 1, the second to 0 and moves the condition out; at 0 the gate stays open until
        // HoldPauseUntil is called again.
        if (gate_left_ > 0 && ms == gate_ms_ && --gate_left_ == 0) condition = std::move(condition_);
    }
    if (condition) {
        // The limit is measured in real time, whatever the replaced sleep clock does.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the condition of the held " << ms << " ms pause never held";
                break;
            }
            win32::PauseInterruptibly(std::chrono::milliseconds(1));
        }
    }
    // The pause itself still follows, whether the condition came true or the time ran out.
    FastTestClock::Sleep(ms);
}

std::string StepName(const CDownloadStep& step) {
    // Indexed by the numeric value of step.reason, so the order here must follow that enum, and a
    // new reason needs its own entry.
    static const char* const kReasons[] = {"refused", "wrong reply", "no reply"};
    switch (step.kind) {
        case DownloadStepKind::WaitingForModule:
            return "waiting";
        case DownloadStepKind::ModuleDetected:
            return "detected";
        case DownloadStepKind::FirstStageSent:
            return "first stage";
        case DownloadStepKind::BlockProgrammed:
            return "block " + std::to_string(step.nBlock) + " of " + std::to_string(step.nBlocks);
        case DownloadStepKind::Resend:
            return "resend frame " + std::to_string(step.nFrame) + " of block " + std::to_string(step.nBlock) + " (" +
                   kReasons[static_cast<int>(step.reason)] + ")";
        case DownloadStepKind::Completed:
            return "completed";
        case DownloadStepKind::Failed:
            return std::string("failed: ") + step.failure.Code();
        case DownloadStepKind::ModuleLine:
            return "module line \"" + step.text + "\"";
        case DownloadStepKind::ChunkBegun:
            return "chunk " + std::to_string(step.nChunk) + ": " + std::to_string(step.nBytes) + " bytes";
        case DownloadStepKind::BlockBegun:
            return "block " + std::to_string(step.nBlock) + " of " + std::to_string(step.nBlocks) + ": " +
                   std::to_string(step.nBytes) + " bytes";
        case DownloadStepKind::FrameSent:
            return "frame " + std::to_string(step.nFrame) + " of block " + std::to_string(step.nBlock) +
                   " sent";
        case DownloadStepKind::SubEndSent:
            return "SUB_END";
        case DownloadStepKind::ProgSent:
            return "PROG " + std::to_string(step.nBlock);
    }
    // The switch has no default; a kind without a case of its own ends up here.
    return "?";
}

void DownloadFixture::SetUp() {
    test::NameComPorts();
    ASSERT_TRUE(folder_.Ok()) << "no temporary folder";
    clock_scope_ = std::make_unique<win32::ScopedSleepClock>(clock_);
    capture_ = std::make_unique<win32::DebugOutputCapture>();

    engine_.m_nStartBlock = 4;
    engine_.m_nSent = 0;
    engine_.m_nTotal = 0;
    engine_.m_bStop = 0;
}

void DownloadFixture::TearDown() {
    // WaitForWorker clears worker_ once it has seen the thread end, so this is entered only for a
    // worker nobody has waited out.
    if (worker_ != nullptr) {
        // A test that failed half-way: end the worker as the Cancel path would.
        engine_.RequestStop();
        if (!WaitForWorker(3000)) TerminateThread(worker_, 0);
        CloseHandle(worker_);
        worker_ = nullptr;
    }
    // The engine's port is released before the module or the pair whose device it has open goes
    // away.
    engine_.m_Serial.Release();
    // A test that never called UseImage has no open file to close.
    if (file_.m_hFile != CFile::hFileNull) file_.Close();
    if (module_) module_->Stop();
    pty_.reset();
    port_env_.reset();
    capture_.reset();
    // Already empty after UseRealClock; resetting it again does nothing.
    clock_scope_.reset();
}

void DownloadFixture::OpenPort(const std::string& devicePath) {
    // Kept in a member so that the port's mapping to the device lasts until TearDown, not just for
    // this call.
    port_env_ = std::make_unique<test::ScopedComPort>(1, devicePath);
    ASSERT_TRUE(test::OpenComPortAsDrovik(engine_.m_Serial, 1)) << devicePath;
}

void DownloadFixture::StartModule(sim::SimOptions options, bool bReset) {
    options.reset_on_start = false;  // the first reset comes once the port is open
    std::string error;
    module_ = test::StartModule(std::move(options), &error, on_module_event_);
    ASSERT_EQ(error, "");
    OpenPort(module_->DevicePath());
    // Only noted here; StartWorker does the reset.
    reset_with_worker_ = bReset;
}

void DownloadFixture::StartPtyPair() {
    pty_ = std::make_unique<test::PtyPair>();
    ASSERT_TRUE(pty_->Ok());
    OpenPort(pty_->SlavePath());
}

void DownloadFixture::UseImage(const std::vector<std::uint8_t>& bytes) {
    image_path_ = ImagePath();
    std::string error;
    ASSERT_TRUE(test::WriteFileBytes(image_path_, bytes, &error)) << error;
    ASSERT_TRUE(file_.Open(image_path_.c_str(), CFile::modeRead)) << image_path_;
    // The engine gets a pointer to the fixture's own file_, which therefore has to stay open while
    // the worker runs.
    engine_.m_pFile = &file_;
}

// A pause chosen with HoldPauseUntil is no longer held after this, as Sleep does not reach clock_
// any more.
void DownloadFixture::UseRealClock() { clock_scope_.reset(); }

DWORD DownloadFixture::WorkerMain(LPVOID pParameter) {
    auto* self = static_cast<DownloadFixture*>(pParameter);
    // The body's result travels through the atomic member; the thread's exit code is 0 whatever
    // happened.
    self->worker_result_ = self->worker_body_(self->engine_);
    return 0;
}

void DownloadFixture::StartWorker(std::function<int(CDownloadEngine&)> body) {
    ASSERT_EQ(worker_, nullptr) << "one worker at a time";
    worker_body_ = std::move(body);
    // Also the value for a module that did not answer, so it says nothing until WaitForWorker has
    // returned true.
    worker_result_ = -1;
    // The body is stored and the module reset before the thread exists. The flag is then cleared,
    // so a second worker meets the module as the first one left it.
    if (module_ && reset_with_worker_) module_->Reset();
    reset_with_worker_ = false;
    worker_ = CreateThread(nullptr, 0, &DownloadFixture::WorkerMain, this, 0, nullptr);
    ASSERT_NE(worker_, nullptr);
}

bool DownloadFixture::WaitForWorker(int nTimeoutMs) {
    if (worker_ == nullptr) return true;
    // On time-out the handle is kept, so the wait can be repeated or TearDown can end the thread.
    if (WaitForSingleObject(worker_, static_cast<DWORD>(nTimeoutMs)) != WAIT_OBJECT_0) return false;
    CloseHandle(worker_);
    worker_ = nullptr;
    return true;
}

void DownloadFixture::StartDetectAndDownload() {
    StartWorker([](CDownloadEngine& engine) {
        if (engine.DetectModule() != 1) return -1;
        return engine.RunDownload();
    });
}

int DownloadFixture::RunDetectAndDownload(int nTimeoutMs) {
    StartDetectAndDownload();
    if (!WaitForWorker(nTimeoutMs)) {
        ADD_FAILURE() << "the download did not end within " << nTimeoutMs << " ms\n" << Transcript();
        // -2 tells a time-out from the -1 of a failed detection; the worker is still running and
        // is left to TearDown.
        return -2;
    }
    return WorkerResult();
}

std::vector<std::string> DownloadFixture::StatusTexts() const {
    std::vector<std::string> texts;
    for (const ControlMessage& m : engine_.Messages())
        if (m.bStatus) texts.push_back(m.text);
    return texts;
}

std::vector<int> DownloadFixture::Positions() const {
    std::vector<int> positions;
    for (const ControlMessage& m : engine_.Messages())
        if (!m.bStatus) positions.push_back(m.nPosition);
    return positions;
}

std::vector<int> DownloadFixture::DownloadPercents() const {
    std::vector<int> percents;
    for (const std::string& text : StatusTexts()) {
        int nPercent = -1;
        char tail[8] = {};
        // The scan finds the number and the rebuilt text checks the exact spelling: "Downloading 7
        // % ..." gives 7, while "Downloading 07 % ..." scans as well but is left out. %7s leaves
        // room for the NUL in tail.
        if (std::sscanf(text.c_str(), "Downloading %d %% %7s", &nPercent, tail) == 2 &&
            text == "Downloading " + std::to_string(nPercent) + " % ...")
            percents.push_back(nPercent);
    }
    return percents;
}

std::vector<std::string> DownloadFixture::TraceLines(const std::string& prefix) const {
    std::vector<std::string> lines;
    const std::string text = Trace();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // One past the newline, so the line keeps it: "ab\ncd" gives "ab\n" and then "cd", which
        // ends with the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
        start = end;
    }
    return lines;
}

std::vector<std::string> DownloadFixture::ModuleEvents(sim::EventKind kind) const {
    std::vector<std::string> texts;
    if (!module_) return texts;
    for (const sim::TranscriptEvent& event : module_->TranscriptEvents()) {
        if (event.kind != kind) continue;
        std::string text = event.text;
        // The length of a pause depends on timing; cutting from here to the end lets tests compare
        // the texts whole.
        const std::size_t pause = text.find(" (after a pause of ");
        if (pause != std::string::npos) text.erase(pause);
        texts.push_back(text);
    }
    return texts;
}

std::string DownloadFixture::Transcript() const {
    if (!module_) return "(no module)\n";
    // The last events tell what went wrong; a long download has thousands.
    constexpr std::size_t kShown = 80;
    const std::vector<sim::TranscriptEvent> events = module_->TranscriptEvents();
    // With 200 events this is 120, so 120 to 199 are shown. The comparison also keeps the unsigned
    // subtraction from wrapping for a short transcript.
    const std::size_t nFirst = events.size() > kShown ? events.size() - kShown : 0;
    std::string out = "module transcript (" + std::to_string(events.size()) + " events, the last " +
                      std::to_string(events.size() - nFirst) + " shown):\n";
    for (std::size_t i = nFirst; i < events.size(); ++i) out += sim::FormatEvent(events[i]) + "\n";
    return out;
}

}  // namespace drovik::coretest
