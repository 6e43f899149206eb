// position_lock.cpp - see position_lock.h.
#include "station/position_lock.h"

namespace drovik::station {

// Result and code come as text, so a record read back and a unit just ended go through the same
// rule. Whatever is neither Done nor a Failed without the port-lost code falls through to Stopped.
Counted LockCountOf(const std::string& result, const std::string& code) {
    if (result == ResultName(UnitResult::Done)) return Counted::Done;
    if (result == ResultName(UnitResult::Failed) && code != "port-lost") return Counted::Failed;
    return Counted::Stopped;
}

PositionLocks::PositionLocks(LockRules rules, std::vector<std::string> labels)
    : m_Rules(rules), m_Labels(std::move(labels)), m_FailuresInRow(m_Labels.size(), 0) {}

// Days are compared as text, so they must sort in date order. A Stopped unit returns first and so
// never starts a new day.
void PositionLocks::Count(const std::string& label, Counted counted, const std::string& day) {
    if (counted == Counted::Stopped) return;
    if (day != m_Day) {
        if (day < m_Day) return;  // a unit of an earlier day
        m_Day = day;
        m_Today.clear();
    }
    m_Today[label].Add(counted);
}

void PositionLocks::CountEarlier(const std::string& label, const std::string& result, const std::string& code,
                                 const std::string& day) {
    Count(label, LockCountOf(result, code), day);
}

std::string PositionLocks::Ended(std::size_t i, const UnitOutcome& outcome) {
    const Counted counted = LockCountOf(ResultName(outcome.result), outcome.code);
    Count(m_Labels[i], counted, LocalDate(outcome.ended));
    // A Stopped unit leaves the run of failures as it is: failed, failed, stopped, failed reaches
    // 3 and locks under the default rule.
    if (counted == Counted::Done) m_FailuresInRow[i] = 0;
    if (counted != Counted::Failed) return "";
    ++m_FailuresInRow[i];
    if (m_Rules.nFailuresInRow > 0 && m_FailuresInRow[i] >= m_Rules.nFailuresInRow)
        return std::to_string(m_Rules.nFailuresInRow) + " failures in a row";
    if (!m_Rules.bOnYieldFlag) return "";
    const YieldRules rules;  // yield's own
    YieldCount station;
    for (const auto& [label, count] : m_Today) {
        station.done += count.done;
        station.failed += count.failed;
    }
    int nTested = 0;
    for (const auto& [label, count] : m_Today) nTested += FlagTested(count, station, rules) ? 1 : 0;
    // If Count dropped this unit as an earlier day's, the position may have no entry here; the
    // lookup then makes one instead of failing.
    const YieldCount& here = m_Today[m_Labels[i]];
    if (!FlagTested(here, station, rules)) return "";
    const YieldFlag flag = FlagOf(here, station, FlagThreshold(nTested, rules));
    if (!flag.flagged) return "";
    char p[32];
    // Three decimals would print a small p as 0.000, so 0.0004 is written 4.0e-04, while 0.0123
    // becomes 0.012.
    std::snprintf(p, sizeof p, flag.p >= 0.001 ? "%.3f" : "%.1e", flag.p);
    return "the yield flag fired on today's units (" + std::to_string(here.failed) + " of " +
           std::to_string(here.Units()) + " failed, p = " + p + ")";
}

void PositionLocks::StartAgain(std::size_t i) {
    m_FailuresInRow[i] = 0;
    // Its units leave the station's totals too, since Ended sums those from m_Today.
    m_Today.erase(m_Labels[i]);
}

}  // namespace drovik::station
