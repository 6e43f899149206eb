// aftermath.cpp - see aftermath.h.
#include "tests/program_harness/aftermath.h"

#include "serial/SerialPort.h"
#include "tests/ui_support/ui_support.h"

#include <gtest/gtest.h>

namespace drovik::harness {

// DownloadAndCount stores a baseline census, runs the download, waits for the counts to reach the
// expected ones and probes the end event and the port. ExpectNothingLeft compares only those
// stored values, so it has to come after. Its thread and descriptor lists are read when a check
// fails, and may differ from the stored counts by then.
void Aftermath::ExpectNothingLeft(bool portGone) const {
    EXPECT_EQ(after.threads, expected.threads) << "before: " << before.Describe() << "\nafter: " << after.Describe()
                                               << "\nthreads now:\n" << ListThreads();
    EXPECT_EQ(after.descriptors, expected.descriptors) << "open now:\n" << ListDescriptors();
    EXPECT_TRUE(endEventGone) << "the end event outlived its run";
    if (portGone) {
        EXPECT_FALSE(portReopened) << "the module took its device away";
    } else {
        EXPECT_TRUE(portReopened) << "the port must open again after the run";
    }
}

namespace {

void ProcessEventsWhile(std::chrono::milliseconds pause) {
    drovik::uitest::ProcessEventsFor(static_cast<int>(pause.count()));
}

}  // namespace

Census TakeSettledBaseline() {
    return TakeSettled(std::chrono::milliseconds(200), std::chrono::milliseconds(3000), ProcessEventsWhile);
}

DownloadOutcome DownloadAndCount(ProgramSession& session, const DownloadPlan& plan, Aftermath* aftermath,
                                 const std::function<void(Census& expected)>& alsoGone) {
    aftermath->before = TakeSettledBaseline();
    DownloadOutcome outcome = session.Download(plan);
    // A copy, so that alsoGone can lower 7 expected threads to 6 while the failure text still
    // shows the 7 counted before.
    aftermath->expected = aftermath->before;
    if (alsoGone) alsoGone(aftermath->expected);
    aftermath->after = SettleTo(aftermath->expected, std::chrono::milliseconds(5000), ProcessEventsWhile);

    HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, "EVENT_COM_THREAD");
    aftermath->endEventGone = event == nullptr;
    if (event != nullptr) CloseHandle(event);

    // Probed after the last census, so nothing the probe opens is in the counts.
    CSerialPort probe;
    aftermath->portReopened = probe.Open(0) == 1;
    probe.Release();
    return outcome;
}

}  // namespace drovik::harness
