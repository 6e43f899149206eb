// forwarder_watch.h - what a station's line forwarder does, told to the
// station's observer as notices (station_notice.h): its state when it
// changes (records waiting, the server's link), a warning once the server
// has been unreachable for longer than the limit or records have waited that
// long whatever the cause (a server that takes the connection but answers
// nothing), another when it is back (reached, and taking the records), one
// whenever the server refuses this station (or the connection is
// misconfigured) for a new reason, and one for each new conflict (of
// records, and of position events).
//
// It stands between the run and the front end's observer: every event of
// the run passes through unchanged, and each wake of the run (a tick, a unit
// that ended) is a look at the forwarder, so its state shows without waiting
// for a unit.
//
// Thread rules: the station run's thread (Look also after the run, on the
// thread that ended it). The forwarder's State may be read from any thread.
// Nothing fails.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "station/line_forwarder.h"
#include "station/station_run.h"

namespace drovik::station {

class ForwarderWatch : public StationObserver {
public:
    // shownUrl: the line database as it may be shown (no password).
    ForwarderWatch(StationObserver& observer, const LineForwarder& forwarder, std::string shownUrl,
                   std::chrono::steady_clock::duration warnAfter);

    void PositionEvent(int nPosition, const UnitEvent& event) override;
    void UnitEnded(int nPosition, const UnitOutcome& outcome) override;
    void Notice(const StationNotice& notice) override { m_Observer.Notice(notice); }
    void Tick() override;
    // Looks at the forwarder now and tells what changed.
    void Look();

private:
    StationObserver& m_Observer;
    const LineForwarder& m_Forwarder;
    const std::string m_ShownUrl;
    const std::chrono::steady_clock::duration m_WarnAfter;
    int m_nWaiting = -2;  // none told yet
    ForwarderState::Link m_Link = ForwarderState::Link::Connecting;
    bool m_bWarned = false;
    // Since when records have waited without the server taking one: set when
    // the waiting count rises above 0 and again each time a record goes.
    std::optional<std::chrono::steady_clock::time_point> m_StalledSince;
    long long m_nSent = 0;
    long long m_nSentAtWarning = 0;
    std::string m_Refusal;
    long long m_nConflicts = 0;       // told as conflict notices
    long long m_nShownConflicts = 0;  // told in the state
    long long m_nEventConflicts = 0;  // told as position event conflict notices
};

}  // namespace drovik::station
