// unit_history.h - what the station knows of a module before it flashes it:
// its units in the records file and, when a line database is set and answers
// within kLineLookLimitSeconds, on the line (every station's), taken
// together (a record forwarded is on both and counts once).
//
// Thread rules: Look from any thread, several at once (the store serializes
// its reads, and each look asks the line on a connection of its own); it
// waits at most the line's limit, so a station run looks off its own thread. Failures: the records file that cannot be read
// leaves its part out; the line that cannot be asked is said in lineCheck.
#pragma once

#include <optional>
#include <string>

#include "station/records_store.h"
#include "station/unit_record.h"

namespace drovik::station {

// A line that does not answer within this is not consulted.
constexpr int kLineLookLimitSeconds = 2;

// What lineCheck says of the line.
inline constexpr const char* kLineConsulted = "consulted";
inline constexpr const char* kLineNotConsulted = "line not consulted";

struct IdHistory {
    int nUnits = 0;                     // units of this id so far
    std::optional<UnitRecord> lastDone;  // its last unit done, if any
    std::string lineCheck;              // kLineConsulted, kLineNotConsulted, or "" without a line
};

class UnitHistory {
public:
    // store: the station's records (nullptr: none); lineDb: the line's
    // connection string (nullopt: none).
    UnitHistory(const RecordsStore* store, std::optional<std::string> lineDb)
        : m_pStore(store), m_LineDb(std::move(lineDb)) {}
    IdHistory Look(const std::string& unitId) const;

private:
    const RecordsStore* m_pStore;
    std::optional<std::string> m_LineDb;
};

}  // namespace drovik::station
