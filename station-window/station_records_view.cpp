// station_records_view.cpp - see station_records_view.h.
#include "station-window/station_records_view.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "station/iso_time.h"
#include "station/local_time.h"

namespace drovik::stationwindow {

using station::UnitResult;

namespace {

std::string DayOf(station::WallClock::time_point time) { return station::IsoTime(time).substr(0, 10); }

}  // namespace

std::string TodayUtc() { return DayOf(station::WallClock::now()); }

// Reads a record's time text back into a clock time, or gives nullopt when the text is no
// complete, possible time. Callers use that nullopt to leave out a line or an outcome, or to fall
// back to a full reload.
std::optional<station::WallClock::time_point> ParseRecordTime(const std::string& text) {
    int nYear = 0;
    unsigned nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0, nMs = 0;
    // All seven fields must be read, the milliseconds included; an empty text or one without a
    // fraction is turned down. What follows the milliseconds is not looked at.
    if (std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u.%3u", &nYear, &nMonth, &nDay, &nHour, &nMinute,
                    &nSecond, &nMs) != 7)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{nYear}, std::chrono::month{nMonth},
                                           std::chrono::day{nDay}};
    // sscanf checks digits, not the calendar, so 2024-02-30 gets this far and is refused by
    // date.ok(). A second of 60 is let through for a leap second; the sum below carries it over,
    // so 23:59:60.000 becomes midnight of the next day.
    if (!date.ok() || nHour > 23 || nMinute > 59 || nSecond > 60) return std::nullopt;
    return std::chrono::time_point_cast<station::WallClock::duration>(
        std::chrono::sys_days{date} + std::chrono::hours{nHour} + std::chrono::minutes{nMinute} +
        std::chrono::seconds{nSecond} + std::chrono::milliseconds{nMs});
}

StationRecordsView::StationRecordsView() : m_pCalendar(std::make_unique<station::LocalCalendar>()) {}
StationRecordsView::~StationRecordsView() = default;

// Counts one unit twice over, under its label and in the station's total, so the total stays the
// sum of the labels. A label seen for the first time starts from zero.
void StationRecordsView::Counts::Add(const std::string& label, station::Counted counted) {
    auto it = byLabel.find(label);
    if (it == byLabel.end()) it = byLabel.emplace(label, station::YieldCount{}).first;
    it->second.Add(counted);
    station.Add(counted);
}

// Drops everything held for the station before, then reads afresh. The day and shift pointers came
// from the calendar replaced here, so they must not outlive it; as null they also make FollowClock
// see a new period and load the records. ReadLastOfEach comes last because it needs the reader
// which that load opens.
void StationRecordsView::Open(std::string stationName, std::vector<std::string> labels,
                              std::optional<std::string> recordsFile, std::vector<int> shiftStarts) {
    m_StationName = std::move(stationName);
    m_Labels = std::move(labels);
    m_RecordsFile = std::move(recordsFile);
    m_pReader.reset();
    m_pCalendar = std::make_unique<station::LocalCalendar>(std::move(shiftStarts));
    m_pDay = nullptr;
    m_pShift = nullptr;
    m_Counted = {};
    m_Begun = {};
    m_BegunLines.clear();
    m_Last.clear();
    m_Problem.clear();
    m_LastOfEach.clear();
    FollowClock();
    ReadLastOfEach();
}

// Moves the counts on to the present day and shift. The getters call it first, so a window left
// open over midnight shows the new day without a timer of its own; that is why it is const and
// works on cached state. The periods are compared by pointer, so an unchanged period costs no
// read.
void StationRecordsView::FollowClock() const {
    const station::CalendarPlace now = m_pCalendar->Of(station::IsoTime(station::WallClock::now()));
    if (now.day == m_pDay && now.shift == m_pShift) return;
    m_pDay = now.day;
    m_pShift = now.shift;
    // Emptied before the reload, which returns early on failure: the old period's numbers then do
    // not pass for the new one's.
    m_Counted = {};
    // Without records the units of the new day or shift are those that
    // end from now on.
    if (m_RecordsFile) Reload();
}

// Puts a unit into the periods its end falls in: both, one or neither. With a shift from 22:00 and
// the clock at 01:00, a unit that ended at 23:30 counts for the shift but not for today.
void StationRecordsView::Count(const std::string& ended, const std::string& label, const std::string& result,
                               Periods& into) const {
    const station::CalendarPlace place = m_pCalendar->Of(ended);
    const station::Counted counted = station::CountOf(result);
    if (place.day == m_pDay) into.today.Add(label, counted);
    // The null test matters: without it, when no shift is on, a unit that belongs to no shift
    // would compare equal and be counted.
    if (m_pShift != nullptr && place.shift == m_pShift) into.shift.Add(label, counted);
}

// Keeps m_Last newest first and no longer than kUnitsKept, for two directions of reading. A new
// unit goes to the front and pushes out the oldest; a reload hands its records over newest first,
// so they go to the back and the older ones are dropped once it is full.
void StationRecordsView::Keep(UnitLine line, bool bNewest) const {
    if (bNewest) {
        m_Last.push_front(std::move(line));
        if (m_Last.size() > kUnitsKept) m_Last.pop_back();
    } else if (m_Last.size() < kUnitsKept) {
        m_Last.push_back(std::move(line));
    }
}

namespace {
// A record as a line of the last units; nullopt without an end time.
std::optional<UnitLine> LineOfRecord(const station::UnitRecord& record) {
    const std::optional<station::WallClock::time_point> ended = ParseRecordTime(record.ended);
    if (!ended) return std::nullopt;
    // A result this version does not know counts as failed, as the yield does.
    return UnitLine{*ended, record.position, record.unit,
                    station::ResultNamed(record.result).value_or(UnitResult::Failed), record.transferSeconds,
                    record.reason, record.code == station::kInterruptedCode};
}
// Records read again after the newest one seen: those that ended in this
// time before it may have been written after it.
constexpr auto kReadBack = std::chrono::minutes(1);
}  // namespace

// Fills m_LastOfEach with at most one record per position, looking back kLastDays days. It only
// adds for positions not yet there, so a caller that wants fresh values clears the list first.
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
    // Appended behind the begun units, because the loop below takes the first record of each
    // position: a position with a begun unit and three records keeps the begun one.
    for (station::UnitRecord& record : m_pReader->Query(filter, error)) records.push_back(std::move(record));
    for (station::UnitRecord& record : records) {
        const bool bKnown = std::any_of(m_LastOfEach.begin(), m_LastOfEach.end(),
                                        [&](const station::UnitRecord& r) { return r.position == record.position; });
        if (!bKnown) m_LastOfEach.push_back(std::move(record));
        if (m_LastOfEach.size() == m_Labels.size()) break;
    }
}

// Rebuilds the outcome a tile shows from its stored record. Without a readable end there is no
// outcome; an unreadable start falls back to the end, and an unknown result counts as failed. The
// detection time is worked back from the end: ended at 10:00:30.000 with 12.5 transfer seconds
// gives 10:00:17.500, and it stays unset when the record has no detection.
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

// Answers from the list read by Open or Reread; units added since do not change it. Nullopt means
// that the position had no record in the days looked at, or one whose end cannot be read.
std::optional<station::UnitOutcome> StationRecordsView::LastAt(const std::string& label) const {
    for (const station::UnitRecord& record : m_LastOfEach)
        if (record.position == label) return OutcomeOfRecord(record);
    return std::nullopt;
}

// The flag is set before the read, since ReadBegun goes by it: during a run the begun units are
// this run's own and are left out, and after it those still begun are counted again.
void StationRecordsView::SetRunning(bool bRunning) {
    m_bRunning = bRunning;
    ReadBegun();
}

// Reload comes first as it may be what opens the reader; the list is cleared because
// ReadLastOfEach skips positions it already has.
void StationRecordsView::Reread() {
    if (m_RecordsFile) Reload();
    m_LastOfEach.clear();
    ReadLastOfEach();
}

// Takes a unit that has just ended. With a records file the outcome itself is not counted: the
// unit is read from the file, where it must already be written. If FollowClock has just reloaded
// the file, the unit's id is known and ReadNew does not count it again.
void StationRecordsView::Add(const station::UnitOutcome& outcome) {
    FollowClock();
    if (m_RecordsFile) {
        ReadNew();
        return;
    }
    // Goes through the result's name so that Count applies the same rule as to a record.
    const std::string result = station::ResultName(outcome.result);
    Count(station::IsoTime(outcome.ended), outcome.label, result, m_Counted);
    Keep({outcome.ended, outcome.label, outcome.unit, outcome.result, station::TransferSeconds(outcome),
          outcome.reason},
         true);
}

// Counts the current day and shift from nothing and sets the marks from which ReadNew goes on. It
// needs m_pDay set, so FollowClock has to have run before.
void StationRecordsView::Reload() const {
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
    // The night shift began on the day before.
    filter.since = m_pDay->from;
    // The times are texts of one format, so comparing them as text compares them in time. At 01:00
    // in a shift begun at 22:00 the read starts at the shift's begin, not at midnight.
    if (m_pShift != nullptr && m_pShift->from < filter.since) filter.since = m_pShift->from;
    filter.station = m_StationName;
    std::vector<station::UnitRecord> records = m_pReader->Query(filter, error);
    // Leaves before anything is cleared, so a failed read keeps the counts and lines as they
    // stand.
    if (!error.empty()) {
        m_Problem = error;
        return;
    }
    m_Problem.clear();
    m_Since = filter.since;
    m_Counted = {};
    m_Last.clear();
    m_RecentIds.clear();
    m_NewestEnded.clear();
    const std::string dayFrom = m_pDay->from;
    for (const station::UnitRecord& record : records) {
        Count(record.ended, record.position, record.result, m_Counted);
        // The read may reach back before midnight for the shift; those units are counted above but
        // do not go among the last units of the day.
        if (record.ended >= dayFrom)
            if (std::optional<UnitLine> line = LineOfRecord(record)) Keep(std::move(*line), false);
        if (record.ended > m_NewestEnded) m_NewestEnded = record.ended;
    }
    // The ids near the newest, which the next read sees again.
    const std::optional<station::WallClock::time_point> newest = ParseRecordTime(m_NewestEnded);
    if (newest) {
        // With the newest at 14:05:30.000, the ids of records that ended from 14:04:30.000 on are
        // kept. ReadNew asks from that same time, so every record counted here that it meets again
        // is recognised.
        const std::string back = station::IsoTime(*newest - kReadBack);
        for (const station::UnitRecord& record : records)
            if (record.ended >= back) m_RecentIds.emplace(record.ended, record.id);
    }
    // Last, because it uses m_Since and m_RecentIds set above.
    ReadBegun();
}

// Works the begun units out anew each time, in counts and lines apart from those of the ended
// units, so they can be thrown away without touching m_Counted or m_Last.
void StationRecordsView::ReadBegun() const {
    m_Begun = {};
    m_BegunLines.clear();
    if (!m_pReader || m_bRunning) return;
    // The units left begun count as the records they become at the
    // station's next start (one id: never twice); a run of this window
    // has its units in progress among them. They are few: read afresh.
    std::string error;
    for (const station::UnitRecord& record : m_pReader->Begun(m_StationName, error)) {
        if (record.ended < m_Since) continue;
        // A unit whose record has been counted already is skipped, else it would appear in both
        // sums.
        if (std::any_of(m_RecentIds.begin(), m_RecentIds.end(),
                        [&](const auto& seen) { return seen.second == record.id; }))
            continue;
        Count(record.ended, record.position, record.result, m_Begun);
        if (std::optional<UnitLine> line = LineOfRecord(record)) m_BegunLines.push_back(std::move(*line));
    }
}

// Adds the records that came since the last read without counting the whole period again. With no
// newest time to start from, as when the period had no records yet, it reloads instead.
void StationRecordsView::ReadNew() const {
    if (!m_pReader || m_NewestEnded.empty()) {
        Reload();
        return;
    }
    const std::optional<station::WallClock::time_point> newest = ParseRecordTime(m_NewestEnded);
    if (!newest) {
        Reload();
        return;
    }
    station::RecordFilter filter;
    filter.since = station::IsoTime(*newest - kReadBack);
    filter.station = m_StationName;
    std::string error;
    std::vector<station::UnitRecord> records = m_pReader->Query(filter, error);
    if (!error.empty()) {
        m_Problem = error;
        return;
    }
    m_Problem.clear();
    // Oldest first, so that the newest ends at the front of the last units.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        const station::UnitRecord& record = *it;
        // The insertion is also the test: a pair of end time and id that is already there was
        // counted before. This is what makes the one-minute overlap harmless.
        if (!m_RecentIds.emplace(record.ended, record.id).second) continue;
        Count(record.ended, record.position, record.result, m_Counted);
        if (std::optional<UnitLine> line = LineOfRecord(record)) Keep(std::move(*line), true);
        if (record.ended > m_NewestEnded) m_NewestEnded = record.ended;
    }
    if (const std::optional<station::WallClock::time_point> now = ParseRecordTime(m_NewestEnded)) {
        const std::string back = station::IsoTime(*now - kReadBack);
        // Ids older than the next read's start cannot come back, so the set stays small: when the
        // newest moves from 14:05:30 to 14:08:00, those before 14:07:00 go.
        std::erase_if(m_RecentIds, [&](const auto& seen) { return seen.first < back; });
    }
    ReadBegun();
}

namespace {
// Looks the label up without adding it; a position with no units yet reads as zero.
station::YieldCount CountAt(const std::map<std::string, station::YieldCount, std::less<>>& byLabel,
                            const std::string& label) {
    const auto it = byLabel.find(label);
    return it == byLabel.end() ? station::YieldCount{} : it->second;
}
station::YieldCount Sum(station::YieldCount a, const station::YieldCount& b) {
    a.done += b.done;
    a.failed += b.failed;
    a.stopped += b.stopped;
    return a;
}
}  // namespace

// The getters add the ended and the begun units only here, at the time of asking, after the clock
// has been followed.
station::YieldCount StationRecordsView::Today(const std::string& label) const {
    FollowClock();
    return Sum(CountAt(m_Counted.today.byLabel, label), CountAt(m_Begun.today.byLabel, label));
}

station::YieldCount StationRecordsView::TodayAtStation() const {
    FollowClock();
    return Sum(m_Counted.today.station, m_Begun.today.station);
}

bool StationRecordsView::HasShifts() const { return m_pCalendar->HasShifts(); }

std::string StationRecordsView::ShiftHours() const {
    FollowClock();
    return m_pShift == nullptr ? std::string() : m_pShift->Hours();
}

station::YieldCount StationRecordsView::ThisShift(const std::string& label) const {
    FollowClock();
    return Sum(CountAt(m_Counted.shift.byLabel, label), CountAt(m_Begun.shift.byLabel, label));
}

station::YieldCount StationRecordsView::ThisShiftAtStation() const {
    FollowClock();
    return Sum(m_Counted.shift.station, m_Begun.shift.station);
}

// Gives the earlier of the day's end and the shift's end, the moment at which the numbers next
// start anew: in a shift that ends at 22:00 it is 22:00, in one that runs past midnight it is
// midnight.
station::WallClock::time_point StationRecordsView::NextPeriodChange() const {
    FollowClock();
    std::string to = m_pDay->to;
    if (m_pShift != nullptr && m_pShift->to < to) to = m_pShift->to;
    const std::optional<long long> seconds = station::RecordSeconds(to);
    // A day that cannot be placed: look again in a minute.
    if (!seconds) return station::WallClock::now() + std::chrono::minutes(1);
    return station::WallClock::time_point(std::chrono::seconds(*seconds));
}

// The begun units come before the ended ones, each list in its own order. The size is tested
// before each addition, so nCount of zero gives an empty list, and fewer units than asked for give
// a shorter one.
std::vector<UnitLine> StationRecordsView::LastUnits(std::size_t nCount) const {
    FollowClock();
    std::vector<UnitLine> last;
    for (const std::deque<UnitLine>* lines : {&m_BegunLines, &m_Last})
        for (const UnitLine& line : *lines) {
            if (last.size() >= nCount) return last;
            last.push_back(line);
        }
    return last;
}

std::string StationRecordsView::Source() const {
    const std::string shift = HasShifts() ? " and of the shift now (" + ShiftHours() + ")" : std::string();
    if (!m_RecordsFile)
        return "Today's units (the local day)" + shift +
               " flashed in this window since it opened the station; it keeps no records.";
    // A problem is named only once a reader exists: a file that could not be opened, as before the
    // first run, is passed over in silence.
    return "Today's units (the local day)" + shift + " of station " + m_StationName + " in the records file " +
           *m_RecordsFile +
           (m_Problem.empty() || !m_pReader ? std::string() : " (not read: " + m_Problem + ")");
}

}  // namespace drovik::stationwindow
