// unit_records.cpp - see unit_records.h.
#include "station/unit_records.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "generated/drovik_version.h"
#include "station/iso_time.h"

namespace drovik::station {

UnitRecords::UnitRecords(RecordsStore& store, std::string stationName, const Image& image,
                         std::vector<std::pair<std::string, std::string>> byPaths, std::string runId)
    : m_Store(store),
      m_StationName(std::move(stationName)),
      m_Image(image),
      m_ByPaths(std::move(byPaths)),
      m_RunId(std::move(runId)) {
    // The image as the run found it: a relative path means nothing in a
    // record read elsewhere or later.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(m_Image.path, ec);
    m_ImagePath = ec ? m_Image.path : absolute.lexically_normal().string();
}

UnitRecord UnitRecords::RecordOf(const UnitOutcome& outcome) const {
    UnitRecord record;
    record.id = NewRecordId();
    record.station = m_StationName;
    record.position = outcome.label;
    record.device = outcome.device;
    for (const auto& [label, byPath] : m_ByPaths)
        if (label == outcome.label) record.byPath = byPath;
    record.unit = outcome.unit;
    record.imagePath = m_ImagePath;
    record.imageBytes = m_Image.bytes.size();
    record.imageSha256 = m_Image.sha256;
    record.started = IsoTime(outcome.started);
    record.detected = outcome.detected ? IsoTime(*outcome.detected) : "";
    record.ended = IsoTime(outcome.ended);
    record.waitingSeconds = WaitingSeconds(outcome);
    record.transferSeconds = TransferSeconds(outcome);
    record.result = ResultName(outcome.result);
    record.code = outcome.code;
    record.reason = outcome.reason;
    record.resends = outcome.resends;
    record.version = kVersion;
    record.runId = m_RunId;
    record.unitId = outcome.identity.unitId;
    record.attempt = outcome.identity.attempt;
    record.rework = outcome.identity.bRework ? 1 : 0;
    record.previousImageSha256 = outcome.identity.previousImageSha256;
    record.lineCheck = outcome.identity.lineCheck;
    record.operatorName = m_Operator;
    return record;
}

namespace {

// One unit of one position.
std::string BegunKey(const UnitOutcome& unit) { return unit.label + '\n' + std::to_string(unit.unit); }

}  // namespace

UnitRecord UnitRecords::InterruptedRecordOf(const UnitOutcome& unit) const {
    UnitOutcome interrupted = unit;
    interrupted.result = UnitResult::Incomplete;
    interrupted.code = kInterruptedCode;
    interrupted.reason = kInterruptedReason;
    // Its end is the last the station knew of it: when its module answered.
    interrupted.ended = unit.detected.value_or(unit.started);
    return RecordOf(interrupted);
}

bool UnitRecords::Begin(const UnitOutcome& unit, std::string& error) {
    const UnitRecord record = InterruptedRecordOf(unit);
    if (!m_Store.Begin(record, error)) return false;
    std::erase_if(m_BegunIds, [&](const auto& begun) { return begun.first == BegunKey(unit); });
    m_BegunIds.emplace_back(BegunKey(unit), record.id);
    return true;
}

bool UnitRecords::Keep(const UnitOutcome& outcome, std::string& error) {
    UnitRecord record = RecordOf(outcome);
    // A unit that had begun ends under its begun row's id, which goes.
    const auto begun = std::find_if(m_BegunIds.begin(), m_BegunIds.end(),
                                    [&](const auto& entry) { return entry.first == BegunKey(outcome); });
    if (begun != m_BegunIds.end()) record.id = begun->second;
    bool bKept = m_Store.Append(record, error);
    // Another start of this station on the file (a second process under the
    // same name) took the begun row for an interrupted unit meanwhile: the
    // unit keeps its own record under an id of its own.
    if (!bKept && begun != m_BegunIds.end()) {
        record.id = NewRecordId();
        bKept = m_Store.Append(record, error);
    }
    if (!bKept) return false;
    if (begun != m_BegunIds.end()) m_BegunIds.erase(begun);
    if (m_OnKept) m_OnKept();
    return true;
}

}  // namespace drovik::station
