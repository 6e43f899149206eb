// shift_calendar.cpp - see shift_calendar.h.
#include "station/shift_calendar.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "station/local_time.h"

namespace drovik::station {

namespace {

// The length of a day in wall seconds, which count what the local clock shows as if it were UTC.
// It holds on days the clock changes too: the 23 or 25 hours appear only once FirstMomentShowing
// turns wall seconds into real moments.
constexpr long long kDay = 86400;

// Wall seconds go through the UTC formatter so that no zone offset is applied a second time; the
// first 10 characters are the date.
std::string DateOfWall(long long wallSeconds) { return UtcSecondsText(wallSeconds).substr(0, 10); }

// The end is exclusive, so the last zone is read one second before it. Only the two ends are
// compared.
std::string ZoneSpan(long long from, long long to) {
    const std::string first = LocalClockAt(from).zone;
    const std::string last = LocalClockAt(to - 1).zone;
    return first == last ? first : first + "/" + last;
}

}  // namespace

std::string HoursMinutesText(int minutes) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60 % 24, minutes % 60);
    return text;
}

std::string LocalShift::Hours() const {
    return zone == endZone ? start + "-" + end + " " + zone : start + " " + zone + "-" + end + " " + endZone;
}

std::string LocalShift::Label() const { return date + " " + Hours(); }

std::string ZonesOf(const std::vector<const LocalDay*>& days) {
    std::vector<std::string> zones;
    for (const LocalDay* day : days) {
        std::size_t at = 0;
        // Splits "CET/CEST" at its slash: "CET" from 0, "CEST" from 4, then at becomes 9, past the
        // size of 8, and the loop ends. A day whose time could not be read has an empty zone and
        // adds nothing.
        while (at <= day->zone.size() && !day->zone.empty()) {
            const std::size_t slash = std::min(day->zone.find('/', at), day->zone.size());
            const std::string zone = day->zone.substr(at, slash - at);
            if (std::find(zones.begin(), zones.end(), zone) == zones.end()) zones.push_back(zone);
            at = slash + 1;
        }
    }
    std::string text;
    for (const std::string& zone : zones) text += (text.empty() ? "" : ", ") + zone;
    return text;
}

LocalCalendar::LocalCalendar(std::vector<int> shiftStarts) : starts_(std::move(shiftStarts)) {}

// Needs nIndex below starts_.size(). The reference stays good as shifts are added, because a
// std::map does not move its elements; the stretches keep pointers to them.
const LocalShift& LocalCalendar::Shift(long long dayWall, std::size_t nIndex) {
    const std::string key = DateOfWall(dayWall) + " " + HoursMinutesText(starts_[nIndex]);
    auto found = shifts_.find(key);
    if (found != shifts_.end()) return found->second;
    LocalShift shift;
    shift.key = key;
    shift.date = DateOfWall(dayWall);
    shift.start = HoursMinutesText(starts_[nIndex]);
    const bool bLast = nIndex + 1 == starts_.size();
    // With starts 06:00, 14:00 and 22:00, index 2 ends at dayWall + 86400 + 21600, 06:00 the next
    // day. A single start is also the last, so its shift runs to the same time a day later.
    const long long endWall = bLast ? dayWall + kDay + starts_.front() * 60LL : dayWall + starts_[nIndex + 1] * 60LL;
    shift.end = HoursMinutesText(bLast ? starts_.front() : starts_[nIndex + 1]);
    const long long from = FirstMomentShowing(dayWall + starts_[nIndex] * 60LL);
    const long long to = FirstMomentShowing(endWall);
    shift.from = UtcSecondsText(from);
    shift.to = UtcSecondsText(to);
    shift.zone = LocalClockAt(from).zone;
    shift.endZone = LocalClockAt(to).zone;
    return shifts_.emplace(key, std::move(shift)).first->second;
}

const std::vector<LocalCalendar::Stretch>& LocalCalendar::StretchesOf(int year, int month, int day) {
    const long long dayWall = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDay;
    const std::string date = DateOfWall(dayWall);
    auto found = stretches_.find(date);
    if (found != stretches_.end()) return found->second;

    const long long from = FirstMomentShowing(dayWall);
    const long long to = FirstMomentShowing(dayWall + kDay);
    // The stretches point at this map element, so it is filled in place and must not be erased
    // while the calendar lives.
    LocalDay& localDay = days_[date];
    localDay = {date, UtcSecondsText(from), UtcSecondsText(to), ZoneSpan(from, to)};

    std::vector<Stretch> stretches;
    if (starts_.empty()) {
        stretches.push_back({localDay.from, localDay.to, {&localDay, nullptr}});
    } else {
        // Before the first start, the last shift of the day before.
        std::vector<std::pair<long long, const LocalShift*>> bounds = {{from, &Shift(dayWall - kDay, starts_.size() - 1)}};
        for (std::size_t i = 0; i < starts_.size(); ++i)
            bounds.emplace_back(FirstMomentShowing(dayWall + starts_[i] * 60LL), &Shift(dayWall, i));
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            const long long end = i + 1 < bounds.size() ? bounds[i + 1].first : to;
            // A shift starting at 00:00 begins at the same moment as the day, which leaves the
            // previous day's last shift an empty stretch here; it is dropped.
            if (end > bounds[i].first)
                stretches.push_back(
                    {UtcSecondsText(bounds[i].first), UtcSecondsText(end), {&localDay, bounds[i].second}});
        }
    }
    return stretches_.emplace(date, std::move(stretches)).first->second;
}

CalendarPlace LocalCalendar::Of(std::string_view ended) {
    // Comparing text works because ISO 8601 times in UTC sort in time order. A fraction or a "Z"
    // after the seconds makes a text sort after the equal bound, so it still falls in the stretch
    // that starts there.
    if (last_ != nullptr && ended >= last_->from && ended < last_->to) return last_->place;
    const std::optional<long long> seconds = RecordSeconds(ended);
    if (!seconds) {
        const std::string date(ended.substr(0, 10));
        LocalDay& unread = days_[date];
        unread.date = date;
        return {&unread, nullptr};
    }
    const LocalClock clock = LocalClockAt(*seconds);
    for (const Stretch& stretch : StretchesOf(clock.year, clock.month, clock.day)) {
        if (ended >= stretch.from && ended < stretch.to) {
            // The pointer stays valid because a day's stretches are not changed or erased once
            // they are in the map.
            last_ = &stretch;
            return stretch.place;
        }
    }
    // Not reached: the day's stretches cover it. Counted on the day alone.
    return {&days_[clock.Date()], nullptr};
}

}  // namespace drovik::station
