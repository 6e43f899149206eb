// line_forwarder.h - sends a station's records to the line's database
// (line_db.h), each once, in the order the station kept them, on a thread of
// its own that the station's run never waits for.
//
// Principles of operation:
// - The station's records file is the record of truth. The forwarder opens
//   its own connection to it (WAL lets it read while the run writes) and
//   takes the records not yet marked as sent, oldest first, a batch at a
//   time.
// - A batch goes to the server in one transaction of
//   INSERT ... ON CONFLICT (id) DO NOTHING. Only after the server's COMMIT
//   are its records marked as sent here; a batch whose COMMIT answer is lost
//   is sent again and the server keeps each record once.
// - Notify (the unit sink calls it after each record is committed) wakes it
//   at once. While the server cannot be reached it tries again after 1 s,
//   then 2, 4, ... up to 60 s; a record that ends meanwhile waits for that
//   try. A server whose schema is newer than this program's is sent nothing
//   (the state says why); the records stay here for a newer drovik.
// - Stop lets it finish draining for up to a limit while the server answers
//   (and, within that limit, make its first try if it has not yet), then
//   ends the thread; whatever is left is sent by the next run.
//
// Thread rules: Start, Stop and the destructor on one thread (the owner's);
// Notify and State from any thread. Failures: Start returns false when the
// records file cannot be opened; everything after that is in State.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace drovik::station {

class RecordsStore;

struct ForwarderSettings {
    std::string recordsPath;
    std::string lineDb;  // libpq connection string or URI, without a password
    int nBatch = 200;    // records per transaction
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds maxRetry{60000};
    int nConnectTimeoutSeconds = 10;
};

struct ForwarderState {
    enum class Link { Connecting, Connected, Unreachable, Refused };
    Link link = Link::Connecting;
    int nWaiting = 0;  // records not yet sent (-1 while unknown)
    long long nSent = 0;  // records sent by this forwarder
    // Since when the server has not been reached (steady clock), unset while
    // it is, or before the first try has failed.
    std::optional<std::chrono::steady_clock::time_point> unreachableSince;
    std::string lastError;  // "" when none; never holds a password
};

// "connecting", "connected", "unreachable", "refused": the words of the JSON
// event and the live row.
const char* LinkName(ForwarderState::Link link);

class LineForwarder {
public:
    explicit LineForwarder(ForwarderSettings settings);
    ~LineForwarder();  // Stop with no draining
    LineForwarder(const LineForwarder&) = delete;
    LineForwarder& operator=(const LineForwarder&) = delete;

    bool Start(std::string& error);
    // A record was committed to the records file: look for it now.
    void Notify();
    ForwarderState State() const;
    // Ends the thread, after draining for up to drainLimit while the server
    // answers. Returns the state at the end (records still waiting).
    ForwarderState Stop(std::chrono::milliseconds drainLimit);

private:
    void Work();
    // Waits until notified or stopped, or for the given time.
    void Pause(std::optional<std::chrono::milliseconds> limit);
    bool Stopping() const;
    void Set(const std::function<void(ForwarderState&)>& change);

    ForwarderSettings settings_;
    std::unique_ptr<RecordsStore> store_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool notified_ = false;
    bool stop_ = false;
    std::chrono::steady_clock::time_point drain_until_{};
    ForwarderState state_;
};

}  // namespace drovik::station
