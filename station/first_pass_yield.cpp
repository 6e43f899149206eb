// first_pass_yield.cpp - see first_pass_yield.h.
#include "station/first_pass_yield.h"

#include <algorithm>
#include <functional>
#include <map>

#include "station/yield_stats.h"

namespace drovik::station {

namespace {

// Per group, per id: the results of its units in the order they ended.
using Tries = std::map<std::string, std::map<std::string, std::vector<const UnitRecord*>>>;

IdYield Count(const std::map<std::string, std::vector<const UnitRecord*>>& ids) {
    IdYield yield;
    for (const auto& [id, units] : ids) {
        ++yield.ids;
        if (units.front()->result == "done") ++yield.firstPass;
        if (units.back()->result == "done") ++yield.finalDone;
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

FirstPassReport CountFirstPass(const std::vector<UnitRecord>& records) {
    Tries positions, images, days, total;
    for (const UnitRecord& record : records) {
        if (record.unitId.empty() || CountOf(record.result) == Counted::NotAUnit) continue;
        positions[record.station + " " + record.position][record.unitId].push_back(&record);
        images[record.imageSha256][record.unitId].push_back(&record);
        days[record.ended.substr(0, 10)][record.unitId].push_back(&record);
        total[""][record.unitId].push_back(&record);
    }
    FirstPassReport report;
    report.positions = Rows(positions);
    std::stable_sort(report.positions.begin(), report.positions.end(),
                     [](const IdYieldRow& a, const IdYieldRow& b) { return LabelLess(a.key, b.key); });
    report.images = Rows(images);
    report.days = Rows(days);
    const std::vector<IdYieldRow> all = Rows(total);
    if (!all.empty()) report.total = all.front().yield;
    return report;
}

}  // namespace drovik::station
