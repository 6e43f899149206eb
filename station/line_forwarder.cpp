// line_forwarder.cpp - see line_forwarder.h.
#include "station/line_forwarder.h"

#include <algorithm>

#include "station/line_db.h"
#include "station/records_store.h"

namespace drovik::station {

namespace {
using Clock = std::chrono::steady_clock;
// Without a Notify, the records file is looked at this often anyway: another
// process may write the same file.
constexpr std::chrono::seconds kIdleLook{30};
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
    }
    return "connecting";
}

LineForwarder::LineForwarder(ForwarderSettings settings) : settings_(std::move(settings)) {}

LineForwarder::~LineForwarder() { Stop(std::chrono::milliseconds(0)); }

bool LineForwarder::Start(std::string& error) {
    store_ = RecordsStore::Open(settings_.recordsPath, error);
    if (!store_) return false;
    state_.nWaiting = store_->CountUnsent(error);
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
        Set([&](ForwarderState& s) { s.nWaiting = nWaiting; });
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

void LineForwarder::Work() {
    std::unique_ptr<LineConnection> connection;
    std::chrono::milliseconds retry = settings_.firstRetry;
    auto failed = [&](ForwarderState::Link link, const std::string& error) {
        connection.reset();
        Set([&](ForwarderState& s) {
            s.link = link;
            s.lastError = error;
            if (link == ForwarderState::Link::Unreachable && !s.unreachableSince) s.unreachableSince = Clock::now();
            if (link != ForwarderState::Link::Unreachable) s.unreachableSince.reset();
        });
        Pause(retry);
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
            connection =
                LineConnection::Connect(settings_.lineDb, settings_.nConnectTimeoutSeconds, stopping, error);
            if (!connection) {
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
        const std::vector<UnitRecord> batch = store_->Unsent(settings_.nBatch, error);
        if (!error.empty()) {
            // The records file failed to read: the run hears of its own
            // troubles with the file; here it is only tried again.
            Set([&](ForwarderState& s) { s.lastError = error; });
            Pause(retry);
            continue;
        }
        if (batch.empty()) {
            Set([](ForwarderState& s) { s.nWaiting = 0; });
            if (stopRequested()) break;
            Pause(std::nullopt);
            continue;
        }
        if (!connection->Insert(batch, error)) {
            failed(ForwarderState::Link::Unreachable, error);
            continue;
        }
        std::vector<std::string> ids;
        ids.reserve(batch.size());
        for (const UnitRecord& record : batch) ids.push_back(record.id);
        // Were this to fail, the batch is sent again later: the server keeps
        // each record once.
        const bool bMarked = store_->MarkSent(ids, error);
        std::string countError;
        const int nWaiting = store_->CountUnsent(countError);
        Set([&](ForwarderState& s) {
            s.nSent += static_cast<long long>(batch.size());
            s.nWaiting = nWaiting;
            s.lastError = bMarked ? std::string() : error;
        });
        if (!bMarked) Pause(retry);
    }
}

}  // namespace drovik::station
