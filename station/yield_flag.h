// yield_flag.h - the yield's flag of a position: whether it fails more often
// than the other positions of its station, by the rule yield_stats.h states
// (Fisher's exact test, one-sided, against the station's other positions,
// Bonferroni over the positions tested). The yield report flags positions by
// it, and a running station locks a position by it on today's units
// (position_lock.h): one rule, so a position the station locks is one that
// yield flags.
//
// Pure; any thread (as FisherGreaterP: lgamma).
#pragma once

#include "station/yield_stats.h"

namespace drovik::station {

// A position is tested when it has at least rules.minUnits units and its
// station (station: all its positions together, this one too) has units
// elsewhere to compare with.
bool FlagTested(const YieldCount& position, const YieldCount& station, const YieldRules& rules);

// The p-value below which a tested position is flagged, nTested positions of
// its station being tested (0 when none is).
double FlagThreshold(int nTested, const YieldRules& rules);

struct YieldFlag {
    double p = 1;  // the one-sided p-value
    bool flagged = false;
};

// A tested position's p-value, and whether it is flagged: its failure rate
// above the others' and p below threshold.
YieldFlag FlagOf(const YieldCount& position, const YieldCount& station, double threshold);

}  // namespace drovik::station
