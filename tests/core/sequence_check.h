// sequence_check.h - the check of one whole download of an image of a given
// length against the simulated module: block sizes, control lines, pauses,
// counters, steps and the image that arrives. The test is defined once and
// instantiated with quick lengths in one program and with the longest ones
// (seconds of real reply time) in the long-running program.
// Thread rules and failures as for DownloadFixture: the test's main thread;
// every mismatch is a test failure.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "tests/core/download_fixture.h"

namespace drovik::coretest {

struct SequenceCase {
    const char* pszName;
    std::size_t nLength;
};

inline void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.nLength << " bytes"; }

class DownloadSequence : public DownloadFixture, public ::testing::WithParamInterface<SequenceCase> {};

// Names the instantiated tests after their cases.
std::string SequenceCaseName(const ::testing::TestParamInfo<SequenceCase>& info);

}  // namespace drovik::coretest
