// A station session under the faults the core knows, heard by an observer
// that keeps what it hears: an interrupt, a port lost, a record that cannot
// be kept (a disk that fills), a line server that refuses the station. Each
// comes as its kind with its fields; nothing here reads a message's words to
// learn what happened. Simulated modules on pseudo-terminals, real records
// files, the throwaway PostgreSQL.
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/win32/win32_testing.h"
#include "station/line_db.h"
#include "station/station_session.h"
#include "tests/support/module_presets.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/simulated_modules.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_image.h"
#include "tests/support/wait.h"

namespace drovik::sessiontest {
namespace {

using station::StationNotice;
using station::UnitEvent;
using station::UnitEventKind;

// Keeps everything a session tells, as it told it.
class Heard : public station::SessionObserver {
public:
    void PositionEvent(int nPosition, const UnitEvent& event) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (event.kind == UnitEventKind::Trace) return;
        m_Events.emplace_back(nPosition, event);
        m_Heard.push_back(station::WallClock::now());
    }
    void UnitEnded(int, const station::UnitOutcome& outcome) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Ended.push_back(outcome);
    }
    void Notice(const StationNotice& notice) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Notices.push_back(notice);
    }
    void Tick() override {}
    void RunEnded(int, const std::vector<station::UnitOutcome>& outcomes) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_EndCode) m_AtRunEnd = outcomes;  // heard before the end, or not at all
    }
    void Ended(int nExitCode) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_EndCode = nExitCode;
    }

    // Every notice of this kind heard so far.
    template <class Kind>
    std::vector<Kind> Notices() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<Kind> kinds;
        for (const StationNotice& notice : m_Notices)
            if (const Kind* kind = std::get_if<Kind>(&notice)) kinds.push_back(*kind);
        return kinds;
    }
    std::vector<UnitEvent> Events(UnitEventKind kind) const {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<UnitEvent> events;
        for (const auto& [nPosition, event] : m_Events)
            if (event.kind == kind) events.push_back(event);
        return events;
    }
    // When each event of this kind (or each step of this kind) was heard.
    std::vector<station::WallClock::time_point> HeardAt(UnitEventKind kind,
                                                        std::optional<DownloadStepKind> step = {}) const {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<station::WallClock::time_point> times;
        for (std::size_t i = 0; i < m_Events.size(); ++i) {
            const UnitEvent& event = m_Events[i].second;
            if (event.kind == kind && (!step || event.step.kind == *step)) times.push_back(m_Heard[i]);
        }
        return times;
    }
    bool Waiting() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return !m_Events.empty() && m_Events.back().second.kind == UnitEventKind::Step &&
               m_Events.back().second.step.kind == DownloadStepKind::WaitingForModule;
    }
    std::size_t UnitsEnded() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Ended.size();
    }
    std::optional<int> EndCode() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_EndCode;
    }
    // The units RunEnded gave, before Ended.
    std::vector<station::UnitOutcome> AtRunEnd() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_AtRunEnd;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::pair<int, UnitEvent>> m_Events;
    std::vector<station::WallClock::time_point> m_Heard;  // when each of m_Events came
    std::vector<station::UnitOutcome> m_Ended;
    std::vector<StationNotice> m_Notices;
    std::optional<int> m_EndCode;
    std::vector<station::UnitOutcome> m_AtRunEnd;
};

class Session : public ::testing::Test {
protected:
    void TearDown() override { test::StopModules(modules_); }

    sim::SimulatedModule& AddModule(const sim::SimOptions& options) {
        std::string error;
        sim::SimulatedModule& module = test::AddModule(modules_, options, &error);
        EXPECT_EQ(error, "");
        return module;
    }
    // A session on one position (this device), its records in records ("":
    // none), forwarding to lineDb ("": nowhere).
    std::unique_ptr<station::StationSession> Open(const std::string& device, bool bLoop,
                                                  const std::string& records, const std::string& lineDb = "") {
        station::StationChoices choices;
        choices.image = folder_.Write("camera.pmx", test::PatternBytes(imageBytes_, 8));
        choices.ports = {"P1=" + device};
        choices.name = "session-1";
        if (records.empty()) choices.noRecords = true;
        else choices.records = records;
        if (!lineDb.empty()) choices.lineDb = lineDb;
        std::string error;
        std::optional<station::StationPlan> plan = station::PlanStation(choices, error);
        EXPECT_TRUE(plan) << error;
        if (!plan) return nullptr;
        station::SessionSettings settings;
        settings.plan = std::move(*plan);
        settings.bLoop = bLoop;
        settings.dwTickMs = tickMs_;
        settings.forwarderDrain = std::chrono::milliseconds(2000);
        settings.bHoldFailures = holdFailures_;
        auto session = station::StationSession::Open(std::move(settings), error);
        EXPECT_NE(session, nullptr) << error;
        return session;
    }

    bool holdFailures_ = false;  // the sessions Open makes hold failed units
    DWORD tickMs_ = 100;         // their observer's Tick without events
    int imageBytes_ = 9000;      // their image's size
    // The programming pauses of the units pass at once.
    win32::FastTestClock clock_;
    win32::ScopedSleepClock clockScope_{clock_};
    test::TempFolder folder_{"drovik-session"};
    test::SimulatedModules modules_;
    Heard heard_;
    station::StopSource stop_;
};

// An interrupt while the position waits: the interrupt as its kind, with the
// limit a transfer has to end in; the run ends with the signal's code.
TEST_F(Session, AnInterruptIsHeardWithItsLimit) {
    sim::SimOptions options = test::OneUnitModule();
    options.reset_on_start = false;  // it never announces itself
    auto session = Open(AddModule(options).DevicePath(), false, "");
    ASSERT_NE(session, nullptr);
    session->Start(heard_, stop_);
    ASSERT_TRUE(test::WaitUntil([&] { return heard_.Waiting(); }));
    stop_.Request(SIGINT);
    EXPECT_EQ(session->Wait(), 128 + SIGINT);
    const auto interrupts = heard_.Notices<station::InterruptNotice>();
    ASSERT_EQ(interrupts.size(), 1u);
    EXPECT_EQ(interrupts[0].endLimit, std::chrono::milliseconds(3000));
    EXPECT_EQ(heard_.EndCode(), 128 + SIGINT) << "Ended is the last word";
    EXPECT_TRUE(heard_.Notices<station::RecordFailedNotice>().empty());
}

// Progress within a block comes to the run quietly, yet is shown within a
// second when nothing else wakes the run: here the module falls silent in
// the middle of the block, and the first resend comes only once the reply's
// 3 s limit has passed. Without that bound the progress of the first ten
// frames would be heard together with the resend.
TEST_F(Session, ProgressIsShownWithinASecondWhenNothingElseWakesTheRun) {
    sim::SimOptions options = test::QuickModule();
    options.faults.silent_from = {sim::FramePhase::kImage, 10, 1};
    tickMs_ = INFINITE;
    imageBytes_ = 20 * 2048;  // one block of 20 frames
    auto session = Open(AddModule(options).DevicePath(), false, "");
    ASSERT_NE(session, nullptr);
    session->Start(heard_, stop_);
    ASSERT_TRUE(test::WaitUntil([&] { return !heard_.HeardAt(UnitEventKind::Step, DownloadStepKind::Resend).empty(); }));
    stop_.Request(SIGINT);
    session->Wait();
    int nFrames = 0;
    for (const UnitEvent& progress : heard_.Events(UnitEventKind::Progress)) nFrames += progress.nFrames;
    EXPECT_EQ(nFrames, 10) << "every frame the module confirmed is told";
    const auto progress = heard_.HeardAt(UnitEventKind::Progress);
    ASSERT_FALSE(progress.empty());
    const auto resend = heard_.HeardAt(UnitEventKind::Step, DownloadStepKind::Resend).front();
    EXPECT_GT(resend - progress.back(), std::chrono::milliseconds(1500))
        << "the last progress came with the resend, not within a second";
}

// The adapter pulled while the position waits: the port lost, with the
// reason, as an event of its position; back once it is plugged in again.
TEST_F(Session, ALostPortIsHeardWithItsReason) {
    sim::SimOptions options = test::OneUnitModule();
    options.reset_on_start = false;
    options.protocol.loop = true;
    options.link_path = folder_.Join("usb-0:1.1:1.0-port0");
    AddModule(options);
    auto session = Open(options.link_path, true, "");
    ASSERT_NE(session, nullptr);
    session->Start(heard_, stop_);
    ASSERT_TRUE(test::WaitUntil([&] { return heard_.Waiting(); }));
    modules_[0]->Stop();
    ASSERT_TRUE(test::WaitUntil([&] { return !heard_.Events(UnitEventKind::PortLost).empty(); }, 10000));
    EXPECT_NE(heard_.Events(UnitEventKind::PortLost)[0].reason, "");
    AddModule(options);
    EXPECT_TRUE(test::WaitUntil([&] { return !heard_.Events(UnitEventKind::PortBack).empty(); }, 10000));
    stop_.Request(SIGINT);
    EXPECT_EQ(session->Wait(), 128 + SIGINT) << "a run stopped before any unit did nothing";
}

// A position that holds its failures: the failed module restarts by itself
// (its watchdog, after the 2 s of quiet that used to free the position) and
// is not flashed again; once the failure is acknowledged and the line has
// been quiet, the module's next reset starts the next unit.
TEST_F(Session, AFailureHeldTakesNoModuleUntilAcknowledged) {
    sim::SimOptions options = test::QuickModule();
    options.protocol.watchdog_ms = 2500;
    options.protocol.announce_every_ms = 0;  // once per reset, and once after its watchdog
    options.faults.refuse = {sim::FramePhase::kImage, 2, 4};
    sim::SimulatedModule& module = AddModule(options);
    holdFailures_ = true;
    auto session = Open(module.DevicePath(), true, "");
    ASSERT_NE(session, nullptr);
    session->Start(heard_, stop_);
    const int nAnnounced = module.Counters().announcements;
    ASSERT_TRUE(test::WaitUntil([&] { return heard_.UnitsEnded() == 1; }));
    // The watchdog's announcement comes 2.5 s after the failure; a position
    // that took it would begin its unit at once.
    ASSERT_TRUE(test::WaitUntil([&] { return module.Counters().announcements > nAnnounced; }, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(heard_.Events(UnitEventKind::Began).size(), 1u) << "the failed module was taken again";
    EXPECT_EQ(heard_.UnitsEnded(), 1u);

    session->Acknowledge(0);
    ASSERT_TRUE(test::WaitUntil([&] { return heard_.Events(UnitEventKind::Began).size() == 2; }, 10000));
    ASSERT_TRUE(test::WaitUntil([&] { return heard_.Waiting(); }));
    module.Reset();
    ASSERT_TRUE(test::WaitUntil([&] { return heard_.UnitsEnded() == 2; }, 10000));
    stop_.Request(SIGINT);
    session->Wait();
    const std::vector<station::UnitOutcome> outcomes = session->Outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].result, station::UnitResult::Failed);
    EXPECT_EQ(outcomes[1].result, station::UnitResult::Done);
}

// The records' disk fills mid-shift: the unit that was not kept is named
// with the records' reason; the station takes no further module and ends
// with 7 by itself.
TEST_F(Session, ARecordThatCannotBeKeptIsHeardWithItsUnitAndReason) {
    const test::SmallDisk small(folder_.Join("disk"), "size=2m");
    if (!small.Mounted()) GTEST_SKIP() << small.Error();
    const std::string& disk = small.Path();
    sim::SimulatedModule& module = AddModule(test::StationModule());
    auto session = Open(module.DevicePath(), true, disk + "/records.sqlite");
    ASSERT_NE(session, nullptr);
    session->Start(heard_, stop_);
    ASSERT_TRUE(test::WaitUntil([&] { return heard_.Waiting(); }));
    module.Reset();
    ASSERT_TRUE(test::WaitUntil([&] { return heard_.UnitsEnded() == 1; }, 20000));
    small.Fill();
    ASSERT_TRUE(test::WaitUntil([&] { return heard_.Waiting(); }, 20000));
    module.Reset();
    EXPECT_EQ(session->Wait(), station::kExitRecords);
    const auto failed = heard_.Notices<station::RecordFailedNotice>();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].label, "P1");
    EXPECT_EQ(failed[0].unit, 2);
    EXPECT_NE(failed[0].reason, "");
    // The units, before the end: the second in memory only, and marked so.
    const std::vector<station::UnitOutcome> units = heard_.AtRunEnd();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_FALSE(units[0].notRecorded);
    EXPECT_TRUE(units[1].notRecorded);
}

// A line server of a newer schema refuses the station: the refusal with the
// server's reason, the forwarder's state refused with the record waiting,
// and the record still waiting at the end.
TEST_F(Session, AServerThatRefusesIsHeardWithItsReason) {
    test::PgCluster cluster;
    std::string error;
    ASSERT_TRUE(cluster.Start(error)) << error;
    {
        const auto owner = station::LineDatabase::Connect(cluster.OwnerUrl(), 10, {}, error);
        ASSERT_NE(owner, nullptr) << error;
        ASSERT_TRUE(owner->InitSchema(error)) << error;
    }
    ASSERT_TRUE(cluster.Sql("UPDATE drovik_schema_version SET version = 99", error)) << error;
    sim::SimulatedModule& module = AddModule(test::OneUnitModule());
    auto session = Open(module.DevicePath(), false, folder_.Join("records.sqlite"), cluster.StationUrl());
    ASSERT_NE(session, nullptr);
    session->Start(heard_, stop_);
    EXPECT_EQ(session->Wait(), station::kExitDone);
    const auto refusals = heard_.Notices<station::ForwarderRefusedNotice>();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].reason.find("newer schema (version 99"), std::string::npos) << refusals[0].reason;
    const auto states = heard_.Notices<station::ForwarderStateNotice>();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().link, station::ForwarderState::Link::Refused);
    EXPECT_EQ(states.back().nWaiting, 1);
    EXPECT_EQ(session->ForwarderAtEnd().nWaiting, 1);
    EXPECT_TRUE(heard_.Notices<station::ForwarderUnreachableNotice>().empty());
}

}  // namespace
}  // namespace drovik::sessiontest
