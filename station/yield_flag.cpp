// yield_flag.cpp - see yield_flag.h.
#include "station/yield_flag.h"

namespace drovik::station {

// The station's counts must include the position's own, since the others' are got by subtraction.
bool FlagTested(const YieldCount& position, const YieldCount& station, const YieldRules& rules) {
    const int nFailedElsewhere = station.failed - position.failed;
    const int nDoneElsewhere = station.done - position.done;
    return position.Units() >= rules.minUnits && nFailedElsewhere + nDoneElsewhere > 0;
}

// Eight tested positions at alpha 0.01 give 0.00125 each. With none tested the 0 flags nothing, as
// no p lies below it.
double FlagThreshold(int nTested, const YieldRules& rules) { return nTested > 0 ? rules.alpha / nTested : 0; }

// The rates are compared by cross-multiplying in 64 bits: 3 failed of 10 against 2 of 40 gives 3 *
// 40 = 120 above 2 * 10 = 20.
YieldFlag FlagOf(const YieldCount& position, const YieldCount& station, double threshold) {
    const int nFailedElsewhere = station.failed - position.failed;
    const int nDoneElsewhere = station.done - position.done;
    const int nUnitsElsewhere = station.Units() - position.Units();
    YieldFlag flag;
    flag.p = FisherGreaterP(position.failed, position.done, nFailedElsewhere, nDoneElsewhere);
    // failed / units above the others', compared without division.
    const bool bAbove = static_cast<long long>(position.failed) * nUnitsElsewhere >
                        static_cast<long long>(nFailedElsewhere) * position.Units();
    flag.flagged = bAbove && flag.p < threshold;
    return flag;
}

}  // namespace drovik::station
