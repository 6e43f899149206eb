// station_notice.cpp - see station_notice.h.
#include "station/station_notice.h"

#include "station/record_time.h"

namespace drovik::station {

// Tries the largest unit that divides the limit exactly: 120000 ms gives "2 min", 90000 gives "90
// s" and 1500 gives "1500 ms". Anything finer than a millisecond is cut off.
std::string LimitWords(std::chrono::steady_clock::duration limit) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(limit).count();
    if (ms == 60000) return "a minute";
    if (ms % 60000 == 0) return std::to_string(ms / 60000) + " min";
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// An empty error leaves out the brackets too. The count is used only in the connected case, where
// 1 gives "1 record waits" and 12 gives "12 records wait".
std::string WarningWords(const ForwarderUnreachableNotice& notice) {
    const std::string why = notice.error.empty() ? "" : " (" + notice.error + ")";
    if (!notice.connected) return "has been unreachable for more than " + LimitWords(notice.limit) + why;
    return "has taken no record for more than " + LimitWords(notice.limit) + " while " +
           std::to_string(notice.nWaiting) + (notice.nWaiting == 1 ? " record waits" : " records wait") +
           ": it does not answer" + why;
}

// bLocked decides which fields are read: rule for a lock, by and reason for a release.
std::string LockWords(const PositionLockNotice& n) {
    if (n.bLocked)
        return n.label + " locked after " + n.rule + ": the cable, the adapter or the fixture needs a technician; " +
               "then drovik-cli position release " + n.label + " --by NAME --reason TEXT";
    return n.label + " released by " + n.by + " (" + n.reason + "): it takes modules again";
}

// Without a unit id the brackets are dropped, so no empty pair shows.
std::string InterruptedWords(const InterruptedUnitNotice& n) {
    return n.label + " unit " + std::to_string(n.unit) + (n.unitId.empty() ? "" : " (" + n.unitId + ")") +
           ", begun " + RecordTimeOfDay(n.began) + ": " + kInterruptedReason;
}

}  // namespace drovik::station
