// station_records_view.cpp - see station_records_view.h.
#include "station-window/station_records_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "station/iso_time.h"

namespace drovik::stationwindow {

using station::UnitResult;

namespace {

std::string DayOf(station::WallClock::time_point time) { return station::IsoTime(time).substr(0, 10); }

}  // namespace

std::string TodayUtc() { return DayOf(station::WallClock::now()); }

station::WallClock::time_point LocalDayStart() {
    const QDateTime midnight(QDate::currentDate(), QTime(0, 0));
    return station::WallClock::time_point(std::chrono::milliseconds(midnight.toMSecsSinceEpoch()));
}

namespace {
// The records' end times are UTC text of one width: compared as text.
std::string LocalDayStartText() { return station::IsoTime(LocalDayStart()); }
}  // namespace

std::optional<station::WallClock::time_point> ParseRecordTime(const std::string& text) {
    int nYear = 0;
    unsigned nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0, nMs = 0;
    if (std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u.%3u", &nYear, &nMonth, &nDay, &nHour, &nMinute,
                    &nSecond, &nMs) != 7)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{nYear}, std::chrono::month{nMonth},
                                           std::chrono::day{nDay}};
    if (!date.ok() || nHour > 23 || nMinute > 59 || nSecond > 60) return std::nullopt;
    return std::chrono::time_point_cast<station::WallClock::duration>(
        std::chrono::sys_days{date} + std::chrono::hours{nHour} + std::chrono::minutes{nMinute} +
        std::chrono::seconds{nSecond} + std::chrono::milliseconds{nMs});
}

void StationRecordsView::Open(std::string stationName, std::vector<std::string> labels,
                              std::optional<std::string> recordsFile) {
    m_StationName = std::move(stationName);
    m_Labels = std::move(labels);
    m_RecordsFile = std::move(recordsFile);
    m_pReader.reset();
    m_Records.clear();
    m_Units.clear();
    m_Problem.clear();
    m_LastOfEach.clear();
    Reload();
    ReadLastOfEach();
}

void StationRecordsView::ReadLastOfEach() {
    if (!m_pReader) return;
    station::RecordFilter filter;
    filter.since = station::IsoTime(station::WallClock::now() - std::chrono::hours(24 * kLastDays));
    filter.station = m_StationName;
    std::string error;
    // A unit a run of this station left begun when it died is each
    // position's last (the station's next start records it so); then the
    // records, newest first: the first of each position is its last.
    std::vector<station::UnitRecord> records = m_pReader->Begun(m_StationName, error);
    for (station::UnitRecord& record : m_pReader->Query(filter, error)) records.push_back(std::move(record));
    for (station::UnitRecord& record : records) {
        const bool bKnown = std::any_of(m_LastOfEach.begin(), m_LastOfEach.end(),
                                        [&](const station::UnitRecord& r) { return r.position == record.position; });
        if (!bKnown) m_LastOfEach.push_back(std::move(record));
        if (m_LastOfEach.size() == m_Labels.size()) break;
    }
}

std::optional<station::UnitOutcome> OutcomeOfRecord(const station::UnitRecord& record) {
    const std::optional<station::WallClock::time_point> ended = ParseRecordTime(record.ended);
    if (!ended) return std::nullopt;
    station::UnitOutcome outcome;
    outcome.label = record.position;
    outcome.device = record.device;
    outcome.unit = record.unit;
    outcome.result = station::ResultNamed(record.result).value_or(UnitResult::Failed);
    outcome.code = record.code;
    outcome.reason = record.reason;
    outcome.resends = record.resends;
    outcome.ended = *ended;
    outcome.started = ParseRecordTime(record.started).value_or(*ended);
    // The record's own transfer time rather than one worked out again from
    // times kept to the millisecond: the tile reads as before the restart.
    if (!record.detected.empty())
        outcome.detected = *ended - std::chrono::duration_cast<station::WallClock::duration>(
                                        std::chrono::duration<double>(record.transferSeconds));
    outcome.identity.unitId = record.unitId;
    return outcome;
}

std::optional<station::UnitOutcome> StationRecordsView::LastAt(const std::string& label) const {
    for (const station::UnitRecord& record : m_LastOfEach)
        if (record.position == label) return OutcomeOfRecord(record);
    return std::nullopt;
}

void StationRecordsView::Reread() {
    Reload();
    m_LastOfEach.clear();
    ReadLastOfEach();
}

void StationRecordsView::Add(const station::UnitOutcome& outcome) {
    if (!m_RecordsFile) {
        m_Units.push_back(outcome);
        return;
    }
    Reload();
}

void StationRecordsView::Reload() {
    if (!m_RecordsFile) return;
    std::string error;
    if (!m_pReader) {
        // Before the first run the file may not exist yet: nothing to count.
        m_pReader = station::RecordsStore::OpenForReading(*m_RecordsFile, error);
        if (!m_pReader) {
            m_Problem = error;
            return;
        }
    }
    station::RecordFilter filter;
    filter.since = LocalDayStartText();
    filter.station = m_StationName;
    std::vector<station::UnitRecord> records = m_pReader->Query(filter, error);
    if (!error.empty()) {
        m_Problem = error;
        return;
    }
    // The units left begun count as the records they become at the
    // station's next start (one id: never twice).
    std::vector<station::UnitRecord> begun = m_pReader->Begun(m_StationName, error);
    std::erase_if(begun, [&](const station::UnitRecord& b) {
        return b.ended < filter.since || std::any_of(records.begin(), records.end(),
                                                     [&](const station::UnitRecord& r) { return r.id == b.id; });
    });
    records.insert(records.begin(), begun.begin(), begun.end());
    m_Problem.clear();
    m_Records = std::move(records);
}

station::YieldCount StationRecordsView::Today(const std::string& label) const {
    station::YieldCount counts;
    if (m_RecordsFile) {
        const std::string since = LocalDayStartText();
        for (const station::UnitRecord& record : m_Records)
            if (record.position == label && record.ended >= since) counts.Add(station::CountOf(record.result));
        return counts;
    }
    const station::WallClock::time_point since = LocalDayStart();
    for (const station::UnitOutcome& unit : m_Units)
        if (unit.label == label && unit.ended >= since)
            counts.Add(station::CountOf(station::ResultName(unit.result)));
    return counts;
}

station::YieldCount StationRecordsView::TodayAtStation() const {
    station::YieldCount counts;
    if (m_RecordsFile) {
        const std::string since = LocalDayStartText();
        for (const station::UnitRecord& record : m_Records)
            if (record.ended >= since) counts.Add(station::CountOf(record.result));
        return counts;
    }
    const station::WallClock::time_point since = LocalDayStart();
    for (const station::UnitOutcome& unit : m_Units)
        if (unit.ended >= since) counts.Add(station::CountOf(station::ResultName(unit.result)));
    return counts;
}

std::vector<UnitLine> StationRecordsView::LastUnits(std::size_t nCount) const {
    std::vector<UnitLine> last;
    if (m_RecordsFile) {
        for (const station::UnitRecord& record : m_Records) {
            if (last.size() >= nCount) break;
            const std::optional<station::WallClock::time_point> ended = ParseRecordTime(record.ended);
            if (!ended) continue;
            // A result this version does not know counts as failed, as the yield does.
            last.push_back({*ended, record.position, record.unit,
                            station::ResultNamed(record.result).value_or(UnitResult::Failed),
                            record.transferSeconds, record.reason, record.code == station::kInterruptedCode});
        }
        return last;
    }
    for (auto it = m_Units.rbegin(); it != m_Units.rend() && last.size() < nCount; ++it)
        last.push_back({it->ended, it->label, it->unit, it->result, station::TransferSeconds(*it), it->reason});
    return last;
}

std::string StationRecordsView::Source() const {
    if (!m_RecordsFile) return "Today's units (the local day) flashed in this window since it opened the station; it keeps no records.";
    return "Today's units (the local day) of station " + m_StationName + " in the records file " + *m_RecordsFile +
           (m_Problem.empty() || !m_pReader ? std::string() : " (not read: " + m_Problem + ")");
}

}  // namespace drovik::stationwindow
