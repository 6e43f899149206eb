// diagnosis_check.h - the check of how a download that fails at one frame is
// diagnosed: a module that restarts, answers for another frame, garbles its
// replies or falls silent, each at the second frame of the second image
// block. The test is defined once and instantiated with the quick faults in
// one program and with silence (four reply waits of 3 s) in the
// long-running program.
// Thread rules and failures as for DownloadFixture: the test's main thread;
// every mismatch is a test failure.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/core/download_fixture.h"

namespace drovik::coretest {

struct DiagnosisCase {
    const char* pszName;
    std::function<void(sim::FaultOptions&)> inject;  // aims at image frame 33: frame 2 of block 2
    FailureCause cause;
    const char* pszCode;   // CTransferFailure::Code()
    const char* pszWords;  // what the message says happened
    std::vector<std::string> resends;  // StepName of the resend steps
};

inline void PrintTo(const DiagnosisCase& c, std::ostream* os) { *os << c.pszName; }

class FailureDiagnosis : public DownloadFixture, public ::testing::WithParamInterface<DiagnosisCase> {};

// Names the instantiated tests after their cases.
std::string DiagnosisCaseName(const ::testing::TestParamInfo<DiagnosisCase>& info);

}  // namespace drovik::coretest
