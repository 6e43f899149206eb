// station_records_view.cpp - see station_records_view.h.
#include "station_records_view.h"

#include <ctime>

namespace drovik::stationwindow {

using station::UnitResult;

namespace {

// The local calendar day of a time, as one number.
int LocalDay(station::WallClock::time_point time) {
    const std::time_t t = station::WallClock::to_time_t(time);
    const std::tm* local = std::localtime(&t);
    return (local->tm_year + 1900) * 1000 + local->tm_yday;
}

void Count(UnitCounts& counts, const station::UnitOutcome& unit) {
    if (unit.result == UnitResult::Done) {
        ++counts.done;
    } else if (unit.result != UnitResult::Stopped) {
        ++counts.failed;
    }
}

}  // namespace

std::optional<double> UnitCounts::YieldPercent() const {
    const int nUnits = done + failed;
    if (nUnits == 0) return std::nullopt;
    return 100.0 * done / nUnits;
}

void StationRecordsView::Open(std::vector<std::string> labels, std::optional<std::string> recordsFile) {
    m_Labels = std::move(labels);
    m_RecordsFile = std::move(recordsFile);
    m_Units.clear();
}

void StationRecordsView::Add(const station::UnitOutcome& outcome) { m_Units.push_back(outcome); }

UnitCounts StationRecordsView::Today(const std::string& label) const {
    const int nToday = LocalDay(station::WallClock::now());
    UnitCounts counts;
    for (const station::UnitOutcome& unit : m_Units)
        if (unit.label == label && LocalDay(unit.ended) == nToday) Count(counts, unit);
    return counts;
}

UnitCounts StationRecordsView::TodayAtStation() const {
    const int nToday = LocalDay(station::WallClock::now());
    UnitCounts counts;
    for (const station::UnitOutcome& unit : m_Units)
        if (LocalDay(unit.ended) == nToday) Count(counts, unit);
    return counts;
}

std::vector<station::UnitOutcome> StationRecordsView::LastUnits(std::size_t nCount) const {
    std::vector<station::UnitOutcome> last;
    for (auto it = m_Units.rbegin(); it != m_Units.rend() && last.size() < nCount; ++it) last.push_back(*it);
    return last;
}

std::string StationRecordsView::Source() const {
    return "Today's units flashed in this window since it opened the station.";
}

}  // namespace drovik::stationwindow
