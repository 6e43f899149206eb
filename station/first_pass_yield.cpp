// first_pass_yield.cpp - see first_pass_yield.h.
#include "station/first_pass_yield.h"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

#include "station/shift_calendar.h"
#include "station/yield_stats.h"

namespace drovik::station {

// Counts yields per unit id in two steps. Add gathers one id's records in units_; when another id
// arrives, or at Report, EndId sorts them by end time and lets Count fold each into tries_, one
// entry per group and key. It then adds those entries to counts_ and clears them for the next id.
// CountFirstPass accepts records in any order by sorting them by id before it feeds a tally.
std::optional<double> IdYield::FirstPass() const {
    return ids > 0 ? std::optional<double>(static_cast<double>(firstPass) / ids) : std::nullopt;
}

std::optional<double> IdYield::Final() const {
    return ids > 0 ? std::optional<double>(static_cast<double>(finalDone) / ids) : std::nullopt;
}

FirstPassTally::FirstPassTally(std::vector<int> shiftStarts) : calendar_(std::move(shiftStarts)) {}

std::vector<std::string> FirstPassTally::FieldsUsed() {
    return {"unit_id", "station", "position", "image_sha256", "ended", "result"};
}

void FirstPassTally::Add(const UnitRecord& record) {
    if (record.unitId.empty()) return;
    // Only the id being gathered is remembered: ids coming as A, B, A would count A twice.
    if (!units_.empty() && record.unitId != units_.front().unitId) EndId();
    units_.push_back(record);
}

void FirstPassTally::Count(const UnitRecord& record) {
    const CalendarPlace place = calendar_.Of(record.ended);
    // The pointer is kept until Report, so calendar_ must keep its days in place.
    seenDays_.emplace(place.day->date, place.day);
    // In the order of Group, which indexes this array; the total's empty key puts every unit in
    // one row.
    std::string keys[kGroups] = {record.station + " " + record.position, record.imageSha256, place.day->date, "", ""};
    if (place.shift != nullptr) {
        keys[kShift] = place.shift->key;
        shiftLabels_.emplace(place.shift->key, place.shift->Label());
    }
    const bool bStopped = CountOf(record.result) == Counted::Stopped;
    const bool bDone = record.result == "done";
    for (int group = 0; group < kGroups; ++group) {
        if (group == kShift && place.shift == nullptr) continue;
        Tries& tries = tries_[group][keys[group]];
        if (bStopped) {
            ++tries.stopped;
            continue;
        }
        // Set by the first try only, while lastDone is overwritten by each later one.
        if (!tries.firstDone) tries.firstDone = bDone;
        tries.lastDone = bDone;
    }
}

void FirstPassTally::EndId() {
    // Stable, so units with the same end time keep the order in which they were added.
    std::stable_sort(units_.begin(), units_.end(),
                     [](const UnitRecord& a, const UnitRecord& b) { return a.ended < b.ended; });
    for (const UnitRecord& unit : units_) Count(unit);
    units_.clear();
    for (int group = 0; group < kGroups; ++group) {
        for (const auto& [key, tries] : tries_[group]) {
            // Units stopped, failed, done in one group add 1 to stopped, ids and finalDone, and
            // nothing to firstPass.
            IdYield& yield = counts_[group][key];
            yield.stopped += tries.stopped;
            if (!tries.firstDone) continue;  // never tried
            ++yield.ids;
            if (*tries.firstDone) ++yield.firstPass;
            if (tries.lastDone) ++yield.finalDone;
        }
        tries_[group].clear();
    }
}

FirstPassReport FirstPassTally::Report() {
    // The last id has no successor to end it, so it is counted here.
    EndId();
    const auto rows = [&](Group group) {
        std::vector<IdYieldRow> list;
        for (const auto& [key, yield] : counts_[group]) list.push_back({key, yield});
        return list;
    };
    FirstPassReport report;
    report.positions = rows(kPosition);
    std::stable_sort(report.positions.begin(), report.positions.end(),
                     [](const IdYieldRow& a, const IdYieldRow& b) { return LabelLess(a.key, b.key); });
    report.images = rows(kImage);
    report.days = rows(kDay);
    report.shifts = rows(kShift);
    // Rows are already in the order of the shift keys; only now does the label replace the key.
    for (IdYieldRow& row : report.shifts) row.key = shiftLabels_[row.key];
    std::vector<const LocalDay*> days;
    for (const auto& [date, day] : seenDays_) days.push_back(day);
    report.zones = ZonesOf(days);
    const std::vector<IdYieldRow> all = rows(kTotal);
    if (!all.empty()) report.total = all.front().yield;
    return report;
}

FirstPassReport CountFirstPass(const std::vector<UnitRecord>& records, std::vector<int> shiftStarts) {
    // Pointers spare a copy of all the records for sorting.
    std::vector<const UnitRecord*> byId;
    for (const UnitRecord& record : records)
        if (!record.unitId.empty()) byId.push_back(&record);
    std::stable_sort(byId.begin(), byId.end(),
                     [](const UnitRecord* a, const UnitRecord* b) { return a->unitId < b->unitId; });
    FirstPassTally tally(std::move(shiftStarts));
    for (const UnitRecord* record : byId) tally.Add(*record);
    return tally.Report();
}

}  // namespace drovik::station
