// line_forwarder.cpp - see line_forwarder.h.
#include "station/line_forwarder.h"

#include <algorithm>
#include <random>

#include "station/line_db.h"
#include "station/records_store.h"

namespace drovik::station {

namespace {
using Clock = std::chrono::steady_clock;
// Without a Notify, the records file is looked at this often anyway: another
// process may write the same file.
constexpr std::chrono::seconds kIdleLook{30};
// Position events sent in one statement: a station has a handful a shift.
constexpr int kEventBatch = 100;
}  // namespace

const char* LinkName(ForwarderState::Link link) {
    switch (link) {
        case ForwarderState::Link::Connecting:
            return "connecting";
        case ForwarderState::Link::Connected:
            return "connected";
        case ForwarderState::Link::Unreachable:
            return "unreachable";
        case ForwarderState::Link::Refused:
            return "refused";
        case ForwarderState::Link::Misconfigured:
            return "misconfigured";
    }
    return "connecting";
}

LineForwarder::LineForwarder(ForwarderSettings settings) : settings_(std::move(settings)) {}

LineForwarder::~LineForwarder() { Stop(std::chrono::milliseconds(0)); }

bool LineForwarder::Start(std::string& error) {
    store_ = RecordsStore::Open(settings_.recordsPath, error);
    if (!store_) return false;
    state_.nWaiting = store_->CountUnsent(error);
    if (state_.nWaiting > 0) state_.waitingSince = Clock::now();
    error.clear();
    thread_ = std::thread([this] { Work(); });
    return true;
}

void LineForwarder::Notify() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notified_ = true;
        // Counted here, as the run's thread must not wait for the file: the
        // next send (or Stop) puts the file's own count in its place.
        if (state_.nWaiting >= 0) ++state_.nWaiting;
        if (!state_.waitingSince) state_.waitingSince = Clock::now();
    }
    wake_.notify_all();
}

void LineForwarder::NotifyPositionEvent() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notified_ = true;
    }
    wake_.notify_all();
}

ForwarderState LineForwarder::State() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

ForwarderState LineForwarder::Stop(std::chrono::milliseconds drainLimit) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stop_) drain_until_ = Clock::now() + drainLimit;
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (store_) {
        std::string error;
        const int nWaiting = store_->CountUnsent(error);
        // Events are few: the list is their count.
        const auto nEventsWaiting = static_cast<int>(store_->UnsentPositionEvents(1000000, error).size());
        Set([&](ForwarderState& s) {
            s.nWaiting = nWaiting;
            s.nEventsWaiting = nEventsWaiting;
        });
    }
    return State();
}

bool LineForwarder::Stopping() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_ && Clock::now() >= drain_until_;
}

void LineForwarder::Set(const std::function<void(ForwarderState&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(state_);
}

void LineForwarder::Pause(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (limit) {
        // A retry's pause: only a stop shortens it, else every unit ended
        // while the server is away would knock on its door.
        wake_.wait_for(lock, *limit, [this] { return stop_; });
    } else {
        wake_.wait_for(lock, kIdleLook, [this] { return notified_ || stop_; });
        notified_ = false;
    }
}

namespace {

ForwarderState::Link LinkOf(LineDatabaseFailure failure) {
    switch (failure) {
        case LineDatabaseFailure::Misconfigured:
            return ForwarderState::Link::Misconfigured;
        case LineDatabaseFailure::Refused:
            return ForwarderState::Link::Refused;
        case LineDatabaseFailure::None:
        case LineDatabaseFailure::Outage:
            break;
    }
    return ForwarderState::Link::Unreachable;
}

}  // namespace

void LineForwarder::Work() {
    std::unique_ptr<LineDatabase> connection;
    std::chrono::milliseconds retry = settings_.firstRetry;
    std::minstd_rand random(std::random_device{}());
    auto failed = [&](ForwarderState::Link link, const std::string& error) {
        connection.reset();
        Set([&](ForwarderState& s) {
            s.link = link;
            s.lastError = error;
            if (link == ForwarderState::Link::Unreachable && !s.unreachableSince) s.unreachableSince = Clock::now();
            if (link != ForwarderState::Link::Unreachable) s.unreachableSince.reset();
        });
        // What a person must mend is not tried again every few seconds.
        const bool bLong = link != ForwarderState::Link::Unreachable;
        const std::chrono::milliseconds pause = bLong ? settings_.maxRetry : retry;
        std::uniform_int_distribution<long long> jitter(pause.count() / 2, pause.count());
        Pause(std::chrono::milliseconds(jitter(random)));
        retry = std::min(retry * 2, settings_.maxRetry);
    };
    auto stopRequested = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_;
    };
    auto stopping = [this] { return Stopping(); };
    bool bTried = false;
    std::string error;
    while (!Stopping()) {
        if (!connection) {
            // A stop while not connected ends at once once the server has
            // been tried (so the run's end can say why it was not reached):
            // draining needs a server.
            if (bTried && stopRequested()) break;
            bTried = true;
            LineDatabaseFailure failure = LineDatabaseFailure::Outage;
            connection = LineDatabase::Connect(settings_.lineDb, settings_.nConnectTimeoutSeconds, stopping,
                                                 error, &failure);
            if (!connection) {
                failed(LinkOf(failure), error);
                continue;
            }
            if (!connection->LimitStatements(settings_.statementLimit, error)) {
                failed(ForwarderState::Link::Unreachable, error);
                continue;
            }
            const int nVersion = connection->SchemaVersion(error);
            if (nVersion < 0) {
                failed(ForwarderState::Link::Unreachable, error);
                continue;
            }
            if (!connection->CheckSchema(error)) {
                failed(ForwarderState::Link::Refused, error);
                continue;
            }
            retry = settings_.firstRetry;
            Set([](ForwarderState& s) {
                s.link = ForwarderState::Link::Connected;
                s.unreachableSince.reset();
                s.lastError.clear();
            });
        }
        if (!SendPositionEvents(*connection, stopping, error)) {
            failed(LinkOf(connection->Failure()), error);
            continue;
        }
        const std::vector<UnitRecord> batch = store_->Unsent(settings_.nBatch, error);
        if (!error.empty()) {
            // The records file failed to read: the run hears of its own
            // troubles with the file; here it is only tried again.
            Set([&](ForwarderState& s) { s.lastError = error; });
            Pause(retry);
            continue;
        }
        if (batch.empty()) {
            Set([](ForwarderState& s) {
                s.nWaiting = 0;
                s.waitingSince.reset();
            });
            if (stopRequested()) break;
            Pause(std::nullopt);
            continue;
        }
        SendOutcome outcome;
        if (!connection->Send(batch, outcome, stopping, error)) {
            failed(LinkOf(connection->Failure()), error);
            continue;
        }
        std::vector<std::string> conflicts;
        for (const SendOutcome::Conflict& conflict : outcome.conflicts) conflicts.push_back(conflict.id);
        // Were this to fail, the batch is sent again later: the server keeps
        // each record once, and a conflict is found again.
        std::string markError;
        const bool bMarked =
            store_->MarkSent(outcome.sent, markError) && store_->MarkConflicts(conflicts, markError);
        Set([&](ForwarderState& s) {
            s.nSent += static_cast<long long>(outcome.sent.size());
            // Kept here rather than counted in the file after every batch: a
            // count of a long backlog would slow its drain as it grows. A
            // batch found empty sets it to the file's own count, 0.
            s.nWaiting = std::max(0, s.nWaiting - static_cast<int>(batch.size()));
            if (s.nWaiting > 0) s.waitingSince = Clock::now();
            else s.waitingSince.reset();
            if (!outcome.conflicts.empty()) {
                s.nConflicts += static_cast<long long>(outcome.conflicts.size());
                s.lastConflictId = outcome.conflicts.back().id;
                s.lastConflict = outcome.conflicts.back().why;
            }
            s.lastError = bMarked ? std::string() : markError;
        });
        if (!bMarked) Pause(retry);
    }
}

bool LineForwarder::SendPositionEvents(LineDatabase& connection, const std::function<bool()>& bStop,
                                       std::string& error) {
    error.clear();
    const std::vector<PositionEvent> events = store_->UnsentPositionEvents(kEventBatch, error);
    // A records file that fails to read is tried again with the records.
    if (events.empty()) return true;
    SendOutcome outcome;
    if (!connection.SendPositionEvents(events, outcome, bStop, error)) return false;
    std::vector<std::string> conflicts;
    for (const SendOutcome::Conflict& conflict : outcome.conflicts) conflicts.push_back(conflict.id);
    // Were this to fail, the events are sent again later, and the server
    // keeps each once.
    std::string markError;
    const bool bMarked = store_->MarkPositionEventsSent(outcome.sent, markError) &&
                         store_->MarkPositionEventConflicts(conflicts, markError);
    Set([&](ForwarderState& s) {
        s.nEventsSent += static_cast<long long>(outcome.sent.size());
        if (!outcome.conflicts.empty()) {
            s.nEventConflicts += static_cast<long long>(outcome.conflicts.size());
            s.lastEventConflictId = outcome.conflicts.back().id;
            s.lastEventConflict = outcome.conflicts.back().why;
        }
        if (!bMarked) s.lastError = markError;
    });
    return true;
}

}  // namespace drovik::station
