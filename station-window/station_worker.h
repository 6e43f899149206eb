// station_worker.h - a station run on a thread of its own, for a window: the
// run blocks until every position has ended, so it cannot run on the
// window's thread. The worker builds the run on its thread, runs it there,
// and hands every event of it over (station_updates.h), ending with RunEnded
// once the run has returned and is gone.
//
// A stop follows the rules of Ctrl-C (station_run.h): waits end at once, a
// transfer within 3 s and without EOT. A position can be switched off alone;
// a request that comes before the run exists is kept and given to it as soon
// as it does.
//
// Thread rules: every member on the window's thread, but the wake callback,
// which is called on the run's thread and must only post to the window (it
// must not block). Failures: Start returns false while a run is going on.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "station-window/station_updates.h"
#include "station/image.h"
#include "station/station_run.h"
#include "station/stop_source.h"

namespace drovik::stationwindow {

class StationWorker {
public:
    explicit StationWorker(std::function<void()> wake);
    // Stops a run going on as Stop does and waits for its thread.
    ~StationWorker();
    StationWorker(const StationWorker&) = delete;
    StationWorker& operator=(const StationWorker&) = delete;

    // Starts a run of these settings; image is settings.image, kept alive
    // until the run is gone. dwTickMs as StationRun::Run takes it.
    bool Start(station::StationSettings settings, std::shared_ptr<const station::Image> image,
               DWORD dwTickMs);
    // Stops the run as Ctrl-C does. Nothing happens without a run.
    void Stop();
    // Switches off the position at this place of the run's settings.
    void StopPosition(int nPlace);
    // A run was started and its end not yet taken by Finish.
    bool Running() const { return m_Thread.joinable(); }
    // Every update since the last call, oldest first.
    std::vector<StationUpdate> TakeUpdates() { return m_Updates.TakeAll(); }
    // Once RunEnded has been taken: waits for the thread (it has nothing left
    // to do) so that Start may come again.
    void Finish();

private:
    void Work(station::StationSettings settings, std::shared_ptr<const station::Image> image, DWORD dwTickMs);
    void Hand(StationUpdate update);

    std::function<void()> m_Wake;
    StationUpdates m_Updates;
    std::unique_ptr<station::StopSource> m_pStop;  // one per run: its first signal is final
    std::mutex m_RunLock;                          // guards the two below
    station::StationRun* m_pRun = nullptr;         // while the run exists
    std::vector<int> m_PendingStops;               // switched off before it did
    std::thread m_Thread;
};

}  // namespace drovik::stationwindow
