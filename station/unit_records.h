// unit_records.h - the station run's unit sink on the records file: each
// ended unit becomes one record (a new id, the station's name, the position's
// device and by-path link, the image (its path made absolute), the times, the result, the tool's
// version) and is committed before the run tells anyone the unit ended.
// A unit whose module answered leaves a begun row first (records_store.h),
// which its record replaces.
//
// Thread rules: the station run's thread (the store's own rules hold).
// Failures: Keep returns false with the store's reason.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "station/image.h"
#include "station/records_store.h"
#include "station/station_run.h"
#include "station/unit_record.h"

namespace drovik::station {

class UnitRecords : public UnitSink {
public:
    // byPaths: each position's by-path link, by label; runId: the run's id,
    // carried by each of its records.
    UnitRecords(RecordsStore& store, std::string stationName, const Image& image,
                std::vector<std::pair<std::string, std::string>> byPaths, std::string runId);

    // The unit's trace: the record it leaves should the station die before
    // it ends (incomplete, kInterruptedCode); its final record (Keep) takes
    // the same id and replaces it.
    bool Begin(const UnitOutcome& unit, std::string& error) override;
    bool Keep(const UnitOutcome& outcome, std::string& error) override;
    // The records file is still the one on disk (RecordsStore::StillOnDisk);
    // any thread.
    bool MayBegin(std::string& error) override { return m_Store.StillOnDisk(error); }
    // Called after each record is committed (the line forwarder's Notify).
    void SetOnKept(std::function<void()> onKept) { m_OnKept = std::move(onKept); }
    // Who runs the station, in every record from here on.
    void SetOperator(std::string name) { m_Operator = std::move(name); }

    // The record a unit makes (its id is new each time).
    UnitRecord RecordOf(const UnitOutcome& outcome) const;
    // The record a begun unit leaves if the station dies before it ends.
    UnitRecord InterruptedRecordOf(const UnitOutcome& unit) const;

private:
    RecordsStore& m_Store;
    const std::string m_StationName;
    const Image& m_Image;
    const std::vector<std::pair<std::string, std::string>> m_ByPaths;
    const std::string m_RunId;
    std::string m_ImagePath;  // the image's path made absolute
    std::function<void()> m_OnKept;
    std::string m_Operator;
    // The units begun and not yet ended (label and unit number): their begun rows' ids.
    std::vector<std::pair<std::string, std::string>> m_BegunIds;
};

}  // namespace drovik::station
