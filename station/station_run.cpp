// station_run.cpp - see station_run.h.
#include "station/station_run.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "protocol/ProtocolLimits.h"
#include "station/iso_time.h"
#include "station/position_events.h"
#include "station/position_worker.h"
#include "station/record_time.h"
#include "station/unit_scanner.h"

namespace drovik::station {

namespace {

// A release written by another process is noticed within this.
constexpr DWORD kEventsLookMs = 1000;
// A position's progress while its block goes out is shown within this.
constexpr DWORD kProgressShownMs = 1000;

}  // namespace

// Builds one worker and one state for each position, both at the position's index, and starts no
// thread; Run does that. The wake event resets itself after a wait and begins unsignalled. The
// settings are moved into m_Settings, so everything after that reads the member and not the
// parameter.
StationRun::StationRun(StationSettings settings, StationObserver& observer)
    : m_Settings(std::move(settings)),
      m_Observer(observer),
      m_hWake(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_Events(m_hWake),
      m_Locks(m_Settings.locks, [this] {
          std::vector<std::string> labels;
          for (const PortArgument& position : m_Settings.positions) labels.push_back(position.label);
          return labels;
      }()) {
    const std::vector<std::uint8_t>& image = m_Settings.image->bytes;
    // A station of a thousand positions would otherwise move its states
    // (and fault their pages in) ten times over while it grows.
    m_Ports.reserve(m_Settings.positions.size());
    m_Positions.reserve(m_Settings.positions.size());
    for (std::size_t i = 0; i < m_Settings.positions.size(); ++i) {
        const PortArgument& position = m_Settings.positions[i];
        m_Ports.push_back(std::make_unique<PositionWorker>(static_cast<int>(i), position, image,
                                                           m_Settings.dwWaitMs, m_Settings.bLoop, m_Events,
                                                           m_Settings.bKeepTraces));
        // unitsBefore and byPaths may be shorter than the list of positions; those past their end
        // keep the defaults.
        if (i < m_Settings.unitsBefore.size()) m_Ports.back()->NumberAfter(m_Settings.unitsBefore[i]);
        // Holding after a failure applies only in loop mode, whatever bHoldFailures says.
        m_Ports.back()->HoldAfterFailure(m_Settings.bHoldFailures && m_Settings.bLoop);
        PositionState state;
        state.label = position.label;
        state.device = position.device;
        state.shape = m_Settings.image->shape;
        if (i < m_Settings.byPaths.size()) state.byPath = m_Settings.byPaths[i];
        m_Positions.push_back(std::move(state));
    }
    m_Finished.assign(m_Ports.size(), false);
    // With the policy off, m_Binding stays empty. StartScanners then starts nothing and TakeScans
    // throws away what it is handed.
    if (m_Settings.unitIds.rules.policy != UnitIdPolicy::Off) {
        std::vector<std::string> labels;
        for (const PortArgument& position : m_Settings.positions) labels.push_back(position.label);
        std::string error;  // the plan has checked the pattern
        m_Binding = ScanBinding::Make(std::move(labels), m_Settings.unitIds.rules, error);
        for (auto& port : m_Ports) port->TakeUnitIds(m_Settings.unitIds.rules.policy);
    }
    m_Locked.assign(m_Ports.size(), false);
    m_LookingUp.assign(m_Ports.size(), false);
    m_NextLookup.assign(m_Ports.size(), std::nullopt);
    // Atomics can be neither copied nor moved, so assign cannot fill this vector as it does the
    // others. A vector of the right size is built and its storage taken over.
    m_SwitchedOff = std::vector<std::atomic<bool>>(m_Ports.size());
    m_SwitchedOffAt.assign(m_Ports.size(), std::nullopt);
}

// Lookup threads and scanners both signal m_hWake, so they must be gone before the handle is
// closed. After a completed Run the lookups and scanners are already cleared, and these steps find
// nothing to do. A std::thread destroyed while still joinable would end the program.
StationRun::~StationRun() {
    for (auto& [nSeq, lookup] : m_Lookups) lookup.join();
    m_Scanners.clear();  // their threads wake the run
    for (auto& port : m_Ports) port->Release();
    CloseHandle(m_hWake);
}

void StationRun::StartPositions() {
    for (std::size_t i = 0; i < m_Ports.size(); ++i) {
        if (UnitSink* sink = m_Settings.sink; sink != nullptr)
            m_Ports[i]->GateUnits([sink](std::string& error) { return sink->MayBegin(error); });
        if (m_Ports[i]->Start()) continue;
        // Marked finished at once, because a worker without a thread will never report PortDone
        // and Run would wait for it without end.
        m_Finished[i] = true;
        PositionNotSetUp(static_cast<int>(i), "no thread could be started (" + std::string(DescribeWin32Error(GetLastError())) + ")");
    }
}

// The station's own want (threads, descriptors, memory), not the position's:
// no unit, so no record and nothing in the yield; but no success either.
void StationRun::PositionNotSetUp(int nPosition, const std::string& why) {
    PositionState& position = m_Positions[static_cast<std::size_t>(nPosition)];
    position.running = false;
    position.phase = Phase::Ended;
    // ExitCodeAtEnd reads this count, so that a run whose units all passed still does not report
    // success when a position never came up.
    ++m_nPositionsNotSetUp;
    m_Observer.Notice(PositionNotSetUpNotice{nPosition, position.label, why});
}

// Sorts one worker event on the thread that called Run. Ended and PortDone have their own
// handling; the rest update the position's state first, so the observer is told once the state is
// current.
void StationRun::Take(int nPosition, const UnitEvent& event) {
    PositionState& position = m_Positions[static_cast<std::size_t>(nPosition)];
    if (event.kind == UnitEventKind::Ended) {
        // Returns before Follow because UnitEnded builds its own Ended event, which also says
        // whether the unit was recorded.
        UnitEnded(nPosition, event.outcome);
        return;
    }
    if (event.kind == UnitEventKind::PortDone) {
        // The thread's last act was to say so; let it return before its port
        // is released.
        WaitForSingleObject(m_Ports[static_cast<std::size_t>(nPosition)]->Thread(), INFINITE);
        m_Finished[static_cast<std::size_t>(nPosition)] = true;
        return;
    }
    position.Follow(event);
    if (event.kind == UnitEventKind::Began) position.blocks = m_Settings.image->shape.blocks;
    // The sink hears of a unit when its module is detected, not at Began: until then the position
    // may only be waiting for one.
    if (event.kind == UnitEventKind::Step && event.step.kind == DownloadStepKind::ModuleDetected) UnitBegan(event.outcome);
    if (event.kind == UnitEventKind::ModuleLeft) {
        m_Observer.Notice(RemoveModuleNotice{nPosition, event.time});
        return;
    }
    if (event.kind == UnitEventKind::ScanAwaited) {
        ScanNotice notice;
        notice.event = ScanEvent::ScanAwaited;
        notice.nPosition = nPosition;
        notice.label = position.label;
        notice.time = event.time;
        m_Observer.Notice(notice);
        return;
    }
    m_Observer.PositionEvent(nPosition, event);
}

// Does nothing without a sink or once the records have failed, so no trace is begun for a unit
// whose record would not be kept.
void StationRun::UnitBegan(const UnitOutcome& unit) {
    if (m_Settings.sink == nullptr || m_bRecordsFailed) return;
    // A trace that cannot be written (a full disk, the file gone) fails no
    // unit by itself: the module is flashed, and its record at the end says
    // whether the records work (if not, the station takes no new module).
    std::string error;
    static_cast<void>(m_Settings.sink->Begin(unit, error));
}

// Takes every ending, whether the worker reported it or EndByForce made it up. A station fault and
// a wait without a unit leave early; a real unit is recorded, counted towards a lock, followed,
// stored and only then shown to the observer.
void StationRun::UnitEnded(int nPosition, const UnitOutcome& outcome) {
    if (outcome.stationFault) {
        PositionNotSetUp(nPosition, outcome.reason);
        return;
    }
    PositionState& position = m_Positions[static_cast<std::size_t>(nPosition)];
    // In station mode a position whose wait for its next module ended (a stop,
    // a lost port) had no unit to speak of.
    if (!IsUnit(outcome, m_Settings.bLoop)) {
        position.running = false;
        // A missing port stays visible as such instead of being covered by the plain Ended phase.
        if (position.phase != Phase::PortMissing) position.phase = Phase::Ended;
        return;
    }
    UnitOutcome kept = outcome;
    if (m_Settings.sink != nullptr && !m_bRecordsFailed) {
        std::string error;
        if (!m_Settings.sink->Keep(outcome, error)) {
            // Set once and never cleared here, so the notice goes out and the workers are drained
            // a single time, at the first record that cannot be kept.
            m_bRecordsFailed = true;
            m_Observer.Notice(RecordFailedNotice{outcome.label, outcome.unit, error});
            for (auto& port : m_Ports) port->Drain();
        }
    }
    // Every unit from the failure on is in memory only, and says so.
    kept.notRecorded = m_Settings.sink != nullptr && m_bRecordsFailed;
    // Runs before the observer hears of the unit, so if this failure locks the position, the lock
    // notice arrives ahead of the unit's ending.
    CountFailure(static_cast<std::size_t>(nPosition), outcome);
    UnitEvent ended;
    ended.time = kept.ended;
    ended.nPosition = nPosition;
    ended.kind = UnitEventKind::Ended;
    ended.outcome = kept;
    position.Follow(ended);
    // Held in the order the units ended. Outcomes sorts a copy, and LookUp counts earlier units of
    // an id here when no history is set.
    m_Outcomes.push_back(kept);
    m_Observer.UnitEnded(nPosition, kept);
}

void StationRun::EndRestByForce() {
    // m_Finished is read afresh for each position, since EndByForce empties the shared queue and
    // may thereby mark others finished.
    for (std::size_t i = 0; i < m_Ports.size(); ++i)
        if (!m_Finished[i]) EndByForce(i);
}

// Ends the worker first, so it can add nothing more, then handles what is queued. If its own Ended
// event was among that, running is already false and no second outcome is made. Otherwise an
// outcome is put together from the position's state.
void StationRun::EndByForce(std::size_t i) {
    m_Ports[i]->EndByForce();
    m_Finished[i] = true;
    for (const UnitEvent& event : m_Events.Take()) Take(event.nPosition, event);  // what it said before it ended
    const PositionState& position = m_Positions[i];
    if (!position.running) return;
    // The same rule as a unit that ends by itself after a stop.
    CTransferFailure stopped;
    stopped.cause = FailureCause::Stopped;
    // Whether a module had been detected is part of the result, so a stop during the wait for a
    // module can be told from one that cut a unit short.
    UnitOutcome outcome = EndedOutcome(ResultOf(stopped.cause, position.detected), stopped);
    outcome.label = position.label;
    outcome.device = position.device;
    outcome.unit = position.units;
    outcome.started = position.started;
    outcome.detected = position.detectedTime;
    outcome.ended = WallClock::now();
    // Measured on the steady clock, so a change of the wall clock during the unit does not distort
    // its length.
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - position.startedClock).count();
    outcome.resends = position.resends;
    // Goes the same way as a reported ending, so the forced unit is also recorded and counted.
    UnitEnded(static_cast<int>(i), outcome);
}

// The order of the first calls matters. The position events come before the earlier units, which
// are filtered by the last lock or release, and both come before the workers start, so a locked
// position is locked from its first moment. After that one thread runs the loop until each
// position is finished, and the return value is the exit code.
int StationRun::Run(StopSource& stop, DWORD dwTickMs) {
    StartScanners();
    TakePositionEvents();  // a restarted station comes back with its locks
    CountEarlierUnits();
    StartPositions();
    stop.Attach(m_hWake);
    m_Observer.Tick();

    // Wait for the positions, reporting what they say as it comes. After a
    // stop, wait at most the window's limit in all, then end the rest.
    bool bStopping = false;
    DWORD dwStopStarted = 0;
    for (;;) {
        for (const UnitEvent& event : m_Events.Take()) Take(event.nPosition, event);
        TakeScans();
        TakeLookups();
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 gives 0x200, or 512 ms.
        if (m_Settings.events != nullptr && GetTickCount() - m_dwEventsLooked >= kEventsLookMs) TakePositionEvents();
        // Tested after the queues are emptied, so the events that came before the last PortDone
        // have been handled by then.
        if (std::find(m_Finished.begin(), m_Finished.end(), false) == m_Finished.end()) break;

        // bStopping lets this block run once; later turns only measure how long the stop has
        // lasted.
        if (stop.Signal() != 0 && !bStopping) {
            bStopping = true;
            dwStopStarted = GetTickCount();
            m_Observer.Notice(InterruptNotice{std::chrono::milliseconds(kWorkerEndLimitMs)});
            stop.OfferQuit();
            for (auto& port : m_Ports) port->Quit();
        }
        DWORD dwWait = dwTickMs;
        if (bStopping) {
            const DWORD dwElapsed = GetTickCount() - dwStopStarted;
            // Past the limit, or when the user hurries the stop, the remaining workers are ended
            // by force. The next turn then finds all positions finished and leaves the loop.
            if (dwElapsed >= kWorkerEndLimitMs || stop.Hurried()) {
                EndRestByForce();
                continue;
            }
            // The elapsed time is below the limit here, so the subtraction cannot wrap.
            dwWait = std::min(dwWait, kWorkerEndLimitMs - dwElapsed);
        }
        // INFINITE is the largest DWORD, so with no position switched off the minimum leaves
        // dwWait as it was; 0 makes the wait below return at once.
        dwWait = std::min(dwWait, EndSwitchedOffInTime());
        if (m_Settings.events != nullptr) dwWait = std::min(dwWait, kEventsLookMs);
        if (AnyBlockGoingOut()) dwWait = std::min(dwWait, kProgressShownMs);
        // A signal set after the queues were read stays set until this wait, which then returns at
        // once, so no word is missed between the two.
        WaitForSingleObject(m_hWake, dwWait);
        m_Observer.Tick();
    }
    // The stop source belongs to the caller and may outlive this run, whose handle is closed in
    // the destructor.
    stop.Attach(nullptr);
    for (auto& [nSeq, lookup] : m_Lookups) lookup.join();
    m_Lookups.clear();
    m_Scanners.clear();
    for (auto& port : m_Ports) port->Release();
    return ExitCodeAtEnd(stop.Signal());
}

// ---- Unit ids ----------------------------------------------------------------

void StationRun::StartScanners() {
    if (!m_Binding) return;
    // Position -1 stands for the shared scanner; any other number ties the scanner to that one
    // position.
    auto start = [this](const ScannerPlan& plan, int nPosition) {
        m_Scanners.push_back(std::make_unique<UnitScanner>(
            plan, [this, nPosition](UnitScanner::Event event, const std::string& text) {
                // Bound here means only that a text was read. TakeScans lets m_Binding decide
                // whether it really binds to a position.
                const ScanEvent kind = event == UnitScanner::Event::Scan   ? ScanEvent::Bound
                                       : event == UnitScanner::Event::Lost ? ScanEvent::ScannerLost
                                                                           : ScanEvent::ScannerBack;
                Heard(ScannerWord{nPosition, kind, text});
            }));
        m_Scanners.back()->Start();
    };
    if (m_Settings.unitIds.scanner) start(*m_Settings.unitIds.scanner, -1);
    for (std::size_t i = 0; i < m_Settings.unitIds.positionScanners.size(); ++i)
        if (m_Settings.unitIds.positionScanners[i]) start(*m_Settings.unitIds.positionScanners[i], static_cast<int>(i));
}

// Puts a text into the same queue as a scanner's, so both are judged by the same rules.
void StationRun::Scan(const std::string& text, int nPosition) { Heard(ScannerWord{nPosition, ScanEvent::Bound, text}); }

// Only the queue is touched, under its lock, so other threads may call this. The lock is let go
// before the wake is signalled, so the woken thread need not wait for it.
void StationRun::Heard(ScannerWord word) {
    {
        std::lock_guard<std::mutex> lock(m_ScanLock);
        m_Heard.push_back(std::move(word));
    }
    SetEvent(m_hWake);
}

// Swaps the queue out under the lock and works on it afterwards, so a scanner is not held up while
// the words are handled.
void StationRun::TakeScans() {
    std::vector<ScannerWord> heard;
    {
        std::lock_guard<std::mutex> lock(m_ScanLock);
        heard.swap(m_Heard);
    }
    // Tested after the swap, so words that arrive with unit ids off are dropped and do not pile
    // up.
    if (!m_Binding) return;
    for (ScannerWord& word : heard) {
        // A position number out of range is treated like the shared scanner, -1, and so never used
        // as an index.
        const bool bOwn = word.nPosition >= 0 && static_cast<std::size_t>(word.nPosition) < m_Ports.size();
        if (word.event != ScanEvent::Bound) {
            ScanNotice notice;
            notice.event = word.event;
            notice.nPosition = bOwn ? word.nPosition : -1;
            if (bOwn) notice.label = m_Positions[static_cast<std::size_t>(word.nPosition)].label;
            notice.reason = word.text;
            notice.time = WallClock::now();
            m_Observer.Notice(notice);
            continue;
        }
        // Built anew for each word, because an earlier word in the same batch may have bound an id
        // and changed which positions wait.
        std::vector<bool> waiting, busy;
        for (std::size_t i = 0; i < m_Ports.size(); ++i) {
            // A position that is finished or switched off takes no id, and after a records failure
            // none does.
            waiting.push_back(!m_Finished[i] && !m_SwitchedOff[i].load() && !m_bRecordsFailed &&
                              m_Ports[i]->WaitsForUnitId());
            busy.push_back(m_Ports[i]->Flashing());
        }
        ScanNotice notice = m_Binding->Take(word.text, bOwn ? word.nPosition : -1, waiting, busy);
        if (notice.event == ScanEvent::Bound) {
            LookUp(std::move(notice));  // told once its history is known
            continue;
        }
        m_Observer.Notice(notice);
    }
}

// Runs at most one lookup for each position. If A is being looked up when B and then C are scanned
// there, C replaces B in m_NextLookup, and C is looked up once A's answer is in.
void StationRun::LookUp(ScanNotice notice) {
    const std::size_t i = static_cast<std::size_t>(notice.nPosition);
    m_Ports[i]->PendUnitId();
    if (m_LookingUp[i]) {
        m_NextLookup[i] = std::move(notice);
        return;
    }
    m_LookingUp[i] = true;
    Lookup lookup{std::move(notice), ++m_nLookups, {}};
    if (!m_Settings.history) {
        // This run's units, in memory: no wait.
        lookup.history.nUnits = static_cast<int>(std::count_if(
            m_Outcomes.begin(), m_Outcomes.end(),
            [&](const UnitOutcome& o) { return o.identity.unitId == lookup.notice.unitId; }));
        // Queued like the answer from a thread, so TakeLookups handles both kinds the same way.
        std::lock_guard<std::mutex> lock(m_ScanLock);
        m_Answers.push_back(std::move(lookup));
        return;
    }
    auto look = [this](Lookup looked) {
        // The history is asked on the lookup's own thread, and lookups for different positions can
        // overlap, so the function in the settings must bear calls from several threads at once.
        looked.history = m_Settings.history(looked.notice.unitId);
        {
            std::lock_guard<std::mutex> lock(m_ScanLock);
            m_Answers.push_back(std::move(looked));
        }
        SetEvent(m_hWake);
    };
    const long long nSeq = lookup.nSeq;
    try {
        // The thread gets a copy of lookup, because the handler below still needs the original if
        // no thread can be made.
        m_Lookups.emplace_back(nSeq, std::thread(look, lookup));
    } catch (const std::system_error&) {
        look(std::move(lookup));  // no thread to be had: the run waits for it instead
    }
}

void StationRun::TakeLookups() {
    std::vector<Lookup> answers;
    {
        std::lock_guard<std::mutex> lock(m_ScanLock);
        answers.swap(m_Answers);
    }
    for (Lookup& answer : answers) {
        // Its thread has handed it on and is ending.
        const auto done = std::find_if(m_Lookups.begin(), m_Lookups.end(),
                                       [&answer](const auto& lookup) { return lookup.first == answer.nSeq; });
        // An answer made without a thread has no entry here, so finding none is normal.
        if (done != m_Lookups.end()) {
            done->second.join();
            m_Lookups.erase(done);
        }
        const std::size_t i = static_cast<std::size_t>(answer.notice.nPosition);
        m_LookingUp[i] = false;
        UnitIdentity identity;
        // A newer scan makes this answer out of date: its notice still goes out, but the worker
        // neither gets the id nor is told to hold.
        const bool bNext = m_NextLookup[i].has_value();
        // Identify may also change the notice to AlreadyFlashed, so the notice is sent only after
        // this call.
        if (Identify(answer.notice, identity, answer.history)) {
            if (!bNext) {
                m_Positions[i].unitId = answer.notice.unitId;
                m_Ports[i]->GiveUnitId(std::move(identity));
            }
        } else if (!bNext) {
            m_Ports[i]->HoldRefused();
        }
        answer.notice.time = WallClock::now();
        m_Observer.Notice(answer.notice);
        if (bNext) {
            ScanNotice next = std::move(*m_NextLookup[i]);
            m_NextLookup[i].reset();
            // m_LookingUp was cleared above, so this call starts the lookup instead of putting the
            // scan aside again.
            LookUp(std::move(next));
        }
    }
}

// Returns false only when the last finished unit carried this same image and neither the rework
// mark nor bAllowReflash permits another pass. A different image counts as an update and is let
// through, with the earlier hash noted.
bool StationRun::Identify(ScanNotice& notice, UnitIdentity& identity, const IdHistory& history) {
    identity.unitId = notice.unitId;
    identity.bRework = notice.bRework;
    // Counts this unit as well: with two earlier units under the id, this is attempt 3.
    identity.attempt = history.nUnits + 1;
    identity.lineCheck = history.lineCheck;
    if (!history.lastDone) return true;
    const UnitRecord& done = *history.lastDone;
    if (done.imageSha256 != m_Settings.image->sha256) {
        identity.previousImageSha256 = done.imageSha256;  // an update
        return true;
    }
    if (notice.bRework || m_Settings.unitIds.bAllowReflash) return true;
    notice.event = ScanEvent::AlreadyFlashed;
    notice.reason = "done at " + RecordTimeOfDay(done.ended) + " on " + done.station + " " + done.position;
    return false;
}

// ---- Position locks ------------------------------------------------------------

void StationRun::TakePositionEvents() {
    m_dwEventsLooked = GetTickCount();
    if (m_Settings.events == nullptr) return;
    std::string error;
    for (const PositionEvent& event : m_Settings.events->Since(m_nEventSeq, m_Settings.stationName, error)) {
        m_nEventSeq = event.seq;
        // Kept even for an event that changes nothing below, since CountEarlierUnits needs the
        // time of the last one.
        m_LastLockEvent[event.position] = event.time;
        for (std::size_t i = 0; i < m_Positions.size(); ++i) {
            if (m_Positions[i].label != event.position) continue;
            const bool bLocked = event.event == kPositionLocked;
            // A lock that CountFailure stored itself comes back here on a later look. The state
            // already agrees, so no second notice is sent.
            if (bLocked == m_Locked[i]) continue;
            PositionLockNotice notice{static_cast<int>(i), event.position, bLocked, event.rule,
                                      event.by,            event.reason,   WallClock::now()};
            SetLocked(i, bLocked, notice);
        }
    }
}

// Feeds the units since local midnight to the lock rules, so a restart during the day does not
// forget failures already seen.
void StationRun::CountEarlierUnits() {
    if (m_Settings.events == nullptr || !m_Settings.unitsSince) return;
    const WallClock::time_point now = WallClock::now();
    const std::string today = LocalDate(now);
    for (const UnitRecord& record : m_Settings.unitsSince(IsoTime(LocalDayStart(now)))) {
        // What ended before a position's last lock or release was dealt with then.
        const auto last = m_LastLockEvent.find(record.position);
        // A record that ended at the very time of the last event is passed over too.
        if (last != m_LastLockEvent.end() && record.ended <= last->second) continue;
        m_Locks.CountEarlier(record.position, record.result, record.code, today);
    }
}

// The one place where a lock changes. It keeps m_Locked, the worker and the shown state in step,
// and restarts the failure count on a lock and on a release alike, so old failures do not weigh on
// a released position.
void StationRun::SetLocked(std::size_t i, bool bLocked, const PositionLockNotice& notice) {
    m_Locked[i] = bLocked;
    m_Locks.StartAgain(i);
    m_Ports[i]->SetLocked(bLocked);
    m_Positions[i].locked = bLocked;
    m_Observer.Notice(notice);
}

// Without a store for position events nothing is counted, so no position locks itself. A position
// already locked is passed over, which keeps a unit ending there from locking it twice.
void StationRun::CountFailure(std::size_t i, const UnitOutcome& outcome) {
    if (m_Settings.events == nullptr || m_Locked[i]) return;
    const std::string rule = m_Locks.Ended(i, outcome);
    // An empty rule means that this ending does not call for a lock.
    if (rule.empty()) return;
    PositionEvent event;
    event.time = IsoTime(WallClock::now());
    event.station = m_Settings.stationName;
    event.position = m_Positions[i].label;
    event.event = kPositionLocked;
    event.rule = rule;
    std::string error;
    // Locked here even when the file refuses it: the position needs a technician either way.
    if (!m_Settings.events->Append(event, error)) event.rule += " (not kept in the records: " + error + ")";
    SetLocked(i, true, PositionLockNotice{static_cast<int>(i), event.position, true, event.rule, "", "",
                                          WallClock::now()});
}

// Run asks this to shorten its wait while a block is being sent, so the observer gets its Tick
// often enough to show progress.
bool StationRun::AnyBlockGoingOut() const {
    return std::any_of(m_Positions.begin(), m_Positions.end(), [](const PositionState& position) {
        return position.phase == Phase::Block && !position.programming;
    });
}

// ---- Positions switched off alone -------------------------------------------

void StationRun::StopPosition(int nPosition) {
    if (nPosition < 0 || static_cast<std::size_t>(nPosition) >= m_Ports.size()) return;
    m_SwitchedOff[static_cast<std::size_t>(nPosition)] = true;
    m_Ports[static_cast<std::size_t>(nPosition)]->Quit();
    SetEvent(m_hWake);
}

void StationRun::Acknowledge(int nPosition) {
    if (nPosition < 0 || static_cast<std::size_t>(nPosition) >= m_Ports.size()) return;
    m_Ports[static_cast<std::size_t>(nPosition)]->Acknowledge();
}

// Returns how long Run may wait before the next switched-off position is due, or INFINITE when
// there is none. If the limit were 5000 ms, a position timed for 2000 ms would give 3000.
DWORD StationRun::EndSwitchedOffInTime() {
    DWORD dwNext = INFINITE;
    for (std::size_t i = 0; i < m_Ports.size(); ++i) {
        if (m_Finished[i] || !m_SwitchedOff[i].load()) continue;
        // Timed from the wake the request made, a moment after it.
        if (!m_SwitchedOffAt[i]) m_SwitchedOffAt[i] = GetTickCount();
        const DWORD dwElapsed = GetTickCount() - *m_SwitchedOffAt[i];
        if (dwElapsed >= kWorkerEndLimitMs) {
            EndByForce(i);
            // Stays 0 through the later minimums, whatever time the other positions have left.
            dwNext = 0;  // look at the positions again before any wait
            continue;
        }
        dwNext = std::min(dwNext, kWorkerEndLimitMs - dwElapsed);
    }
    return dwNext;
}

// Gives the outcomes by position, in the order of the settings, and within a position in the order
// they ended. If A2, A1 and A2 end in turn, the result is A1 and then both A2 units, the earlier
// first. The stable sort is what keeps that inner order.
std::vector<UnitOutcome> StationRun::Outcomes() const {
    std::vector<UnitOutcome> outcomes = m_Outcomes;
    // Each label's place looked up once: a station of a thousand ports asks
    // for the outcomes after every unit.
    std::unordered_map<std::string, std::size_t> places;
    for (std::size_t i = 0; i < m_Positions.size(); ++i) places.emplace(m_Positions[i].label, i);
    auto place = [this, &places](const UnitOutcome& o) {
        const auto found = places.find(o.label);
        // A label that belongs to no position sorts behind all the others.
        return found != places.end() ? found->second : m_Positions.size();
    };
    std::stable_sort(outcomes.begin(), outcomes.end(),
                     [&place](const UnitOutcome& a, const UnitOutcome& b) { return place(a) < place(b); });
    return outcomes;
}

// The first rule that applies wins: failed records, then a position that was not set up, then a
// stop before any unit, and last the units' own results.
int StationRun::ExitCodeAtEnd(int nSignal) const {
    if (m_bRecordsFailed) return kExitRecords;
    // A position that could not be set up was never ready for a module.
    if (m_nPositionsNotSetUp > 0 && (m_Outcomes.empty() || ExitCode(Outcomes(), 0) == 0) && nSignal == 0)
        return kExitPort;
    // A run stopped before any unit did nothing: that is no success.
    if (m_Outcomes.empty() && nSignal != 0) return 128 + nSignal;
    // In station mode a stop is how every shift ends: it counts only when it
    // cut a unit short.
    const bool bIncomplete = std::any_of(m_Outcomes.begin(), m_Outcomes.end(),
                                         [](const UnitOutcome& o) { return o.result == UnitResult::Incomplete; });
    // In loop mode the signal is passed on only if some unit ended incomplete; outside it, the
    // signal is always passed.
    return ExitCode(Outcomes(), m_Settings.bLoop && !bIncomplete ? 0 : nSignal);
}

}  // namespace drovik::station
