// line_forwarder.h - sends a station's records to the line's database
// (line_db.h), each once, in the order the station kept them, on a thread of
// its own that the station's run never waits for.
//
// Principles of operation:
// - The station's records file is the record of truth. The forwarder opens
//   its own connection to it (WAL lets it read while the run writes) and
//   takes the records not yet marked as sent, oldest first, a batch at a
//   time.
// - A batch goes to the server in one statement of
//   INSERT ... ON CONFLICT (id) DO NOTHING. Only after the server has
//   committed it are its records marked as sent here; a batch whose answer
//   is lost is sent again and the server keeps each record once. A record
//   the server already holds with other content (or refuses as invalid) is
//   a conflict: marked so here, never as sent, counted and named in the
//   state.
// - The station's position events (a position locked, a technician's
//   release) go the same way, each once and marked as sent only after the
//   server's commit: those waiting are sent first on every pass (they are
//   few, and a lock matters to the line at once), then a batch of records.
//   NotifyPositionEvent wakes it for one without counting a record.
// - Notify (the unit sink calls it after each record is committed) wakes it
//   at once. While the server cannot be reached it tries again after about
//   1 s, then 2, 4, ... up to 60 s, each pause shortened by a random part of
//   up to half, so that stations that lost one server do not come back in
//   step; a record that ends meanwhile waits for that try. A server that
//   refuses this station (a newer schema, no privilege) or a connection
//   misconfigured (a password, TLS, a name) is tried again at the long
//   interval only, and the state says why at once; the records stay here.
// - Every statement of the station's session is bounded (statement_timeout
//   on the server, a somewhat longer wait here): a server that takes the
//   connection and then does not answer is dropped and tried again.
// - Stop lets it finish draining for up to a limit while the server answers
//   (and, within that limit, make its first try if it has not yet), then
//   ends the thread: a statement still in flight when the limit passes is
//   cancelled and its connection dropped, so Stop returns within the limit
//   (and a fraction of a second) whatever the server does; whatever is left
//   is sent by the next run.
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

class LineDatabase;
class RecordsStore;

struct ForwarderSettings {
    std::string recordsPath;
    std::string lineDb;  // libpq connection string or URI, without a password
    int nBatch = 200;    // records per transaction
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds maxRetry{60000};
    int nConnectTimeoutSeconds = 10;
    // The server ends a statement of the station's that runs longer (a lock
    // held elsewhere); the station gives up on its answer a little later.
    std::chrono::milliseconds statementLimit{30000};
};

struct ForwarderState {
    enum class Link { Connecting, Connected, Unreachable, Refused, Misconfigured };
    Link link = Link::Connecting;
    int nWaiting = 0;  // records not yet sent (-1 while unknown)
    long long nSent = 0;  // records sent by this forwarder
    // Since when the server has not been reached (steady clock), unset while
    // it is, or before the first try has failed.
    std::optional<std::chrono::steady_clock::time_point> unreachableSince;
    // Since when records have waited with none taken by the server (steady
    // clock): set when a record starts to wait, moved on by every batch the
    // server takes, unset while nothing waits. A watcher warns once it is
    // older than its limit, whatever the cause (a server away, one that
    // refuses, one that takes the connection and never answers).
    std::optional<std::chrono::steady_clock::time_point> waitingSince;
    long long nEventsSent = 0;  // position events sent by this forwarder
    int nEventsWaiting = 0;     // position events not yet sent, as Stop found them (0 before)
    // Position events the server holds otherwise under their ids: kept here
    // as conflicts, never sent again; the last of them in words.
    long long nEventConflicts = 0;
    std::string lastEventConflictId;
    std::string lastEventConflict;
    long long nConflicts = 0;  // records kept here as conflicts by this forwarder
    std::string lastConflictId;  // the id of the last of them, "" when none
    std::string lastConflict;    // why it is one, one line
    std::string lastError;  // "" when none; never holds a password
};

// "connecting", "connected", "unreachable", "refused", "misconfigured": the
// words of the JSON event and the live row.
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
    // A position event was written to the records file (by this station or
    // by a release command): look for it now.
    void NotifyPositionEvent();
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
    // Sends the position events waiting; false (the connection to be dropped
    // and tried again) with error set when the server could not take them.
    bool SendPositionEvents(LineDatabase& connection, const std::function<bool()>& bStop, std::string& error);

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
