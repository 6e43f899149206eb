// aftermath.h - one download counted: the process's threads and descriptors
// before it and once it has ended, whether the port opens again, and whether
// the end event "EVENT_COM_THREAD" is gone. After every run of the download
// window nothing of the run may be left.
//
// Thread rules: the user-interface thread, inside a ProgramSession body.
// Failures: reported through GoogleTest by ExpectNothingLeft.
#pragma once

#include "tests/program_harness/process_census.h"
#include "tests/program_harness/program_session.h"

#include <functional>

namespace drovik::harness {

struct Aftermath {
    Census before;
    Census expected;  // before, less what else went away on purpose (a module that hung up)
    Census after;
    bool portReopened = false;
    bool endEventGone = false;

    // Threads and descriptors as expected, the event gone, and the port open
    // again (or, when the module took its device away, not).
    void ExpectNothingLeft(bool portGone = false) const;
};

// Counts, runs the download, lets alsoGone take from the expected census what
// leaves on purpose (it may wait for it), waits for the counts to settle,
// counts again and probes COM1.
// The baseline census of the user-interface thread: settled, with events
// processed while it waits.
Census TakeSettledBaseline();

DownloadOutcome DownloadAndCount(ProgramSession& session, const DownloadPlan& plan, Aftermath* aftermath,
                                 const std::function<void(Census& expected)>& alsoGone = {});

}  // namespace drovik::harness
