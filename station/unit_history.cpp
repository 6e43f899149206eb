// unit_history.cpp - see unit_history.h.
#include "station/unit_history.h"

#include <algorithm>
#include <map>
#include <vector>

#include "station/line_db.h"

namespace drovik::station {

// Counts units of every result, but only a "done" one can become lastDone.
IdHistory UnitHistory::Look(const std::string& unitId) const {
    RecordFilter filter;
    filter.unitId = unitId;
    std::map<std::string, UnitRecord> units;  // by record id: one forwarded is on both
    std::string error;
    if (m_pStore != nullptr)
        for (UnitRecord& record : m_pStore->Query(filter, error)) units.emplace(record.id, std::move(record));
    IdHistory history;
    if (m_LineDb) {
        // Set before the attempt, so a failed connection or query leaves this answer standing.
        history.lineCheck = kLineNotConsulted;
        const std::unique_ptr<LineDatabase> line =
            LineDatabase::Connect(*m_LineDb, kLineLookLimitSeconds, [] { return false; }, error);
        if (line) {
            std::vector<UnitRecord> records = line->Query(filter, error);
            if (error.empty()) {
                history.lineCheck = kLineConsulted;
                // emplace keeps the entry already there, so for a record on both sides the
                // station's own copy stays.
                for (UnitRecord& record : records) units.emplace(record.id, std::move(record));
            }
        }
    }
    history.nUnits = static_cast<int>(units.size());
    // Only a strictly later end replaces the unit found, so on equal times the one with the lower
    // record id stays.
    for (const auto& [id, record] : units)
        if (record.result == "done" && (!history.lastDone || record.ended > history.lastDone->ended))
            history.lastDone = record;
    return history;
}

}  // namespace drovik::station
