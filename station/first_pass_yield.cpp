// first_pass_yield.cpp - see first_pass_yield.h.
#include "station/first_pass_yield.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "station/shift_calendar.h"
#include "station/yield_stats.h"

namespace drovik::station {

namespace {

// Per group, per id: the results of its units in the order they ended.
using Tries = std::map<std::string, std::map<std::string, std::vector<const UnitRecord*>>>;

IdYield Count(const std::map<std::string, std::vector<const UnitRecord*>>& ids) {
    IdYield yield;
    for (const auto& [id, units] : ids) {
        const UnitRecord* first = nullptr;
        const UnitRecord* last = nullptr;
        for (const UnitRecord* unit : units) {
            if (CountOf(unit->result) == Counted::Stopped) {
                ++yield.stopped;
                continue;
            }
            if (first == nullptr) first = unit;
            last = unit;
        }
        if (first == nullptr) continue;  // never tried
        ++yield.ids;
        if (first->result == "done") ++yield.firstPass;
        if (last->result == "done") ++yield.finalDone;
    }
    return yield;
}

std::vector<IdYieldRow> Rows(Tries& tries) {
    std::vector<IdYieldRow> rows;
    for (auto& [key, ids] : tries) {
        for (auto& [id, units] : ids)
            std::stable_sort(units.begin(), units.end(),
                             [](const UnitRecord* a, const UnitRecord* b) { return a->ended < b->ended; });
        rows.push_back({key, Count(ids)});
    }
    return rows;
}

}  // namespace

std::optional<double> IdYield::FirstPass() const {
    return ids > 0 ? std::optional<double>(static_cast<double>(firstPass) / ids) : std::nullopt;
}

std::optional<double> IdYield::Final() const {
    return ids > 0 ? std::optional<double>(static_cast<double>(finalDone) / ids) : std::nullopt;
}

FirstPassReport CountFirstPass(const std::vector<UnitRecord>& records, std::vector<int> shiftStarts) {
    LocalCalendar calendar(std::move(shiftStarts));
    Tries positions, images, days, shifts, total;
    std::map<std::string, std::string> shiftLabels;
    std::vector<const LocalDay*> seenDays;
    for (const UnitRecord& record : records) {
        if (record.unitId.empty()) continue;
        positions[record.station + " " + record.position][record.unitId].push_back(&record);
        images[record.imageSha256][record.unitId].push_back(&record);
        const CalendarPlace place = calendar.Of(record.ended);
        if (seenDays.empty() || seenDays.back() != place.day) seenDays.push_back(place.day);
        days[place.day->date][record.unitId].push_back(&record);
        if (place.shift != nullptr) {
            shifts[place.shift->key][record.unitId].push_back(&record);
            shiftLabels.emplace(place.shift->key, place.shift->Label());
        }
        total[""][record.unitId].push_back(&record);
    }
    FirstPassReport report;
    report.positions = Rows(positions);
    std::stable_sort(report.positions.begin(), report.positions.end(),
                     [](const IdYieldRow& a, const IdYieldRow& b) { return LabelLess(a.key, b.key); });
    report.images = Rows(images);
    report.days = Rows(days);
    report.shifts = Rows(shifts);
    for (IdYieldRow& row : report.shifts) row.key = shiftLabels[row.key];
    std::sort(seenDays.begin(), seenDays.end(),
              [](const LocalDay* a, const LocalDay* b) { return a->date < b->date; });
    seenDays.erase(std::unique(seenDays.begin(), seenDays.end()), seenDays.end());
    report.zones = ZonesOf(seenDays);
    const std::vector<IdYieldRow> all = Rows(total);
    if (!all.empty()) report.total = all.front().yield;
    return report;
}

}  // namespace drovik::station
