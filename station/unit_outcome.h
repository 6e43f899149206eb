// unit_outcome.h - how one unit ended, and the program's exit code from all
// of them.
//
// Exit codes (documented in --help, the README and the man page; never
// renumbered):
//   0  every unit done
//   2  usage or image error; no port touched
//   3  a port could not be opened
//   4  no module answered within --wait
//   5  a transfer failed
//   6  some units done and some failed
//   7  records could not be written (the station took no module after that)
//   128 + signal (130 SIGINT, 143 SIGTERM, 129 SIGHUP)  interrupted
// With several units and none done, the code is that of the first failed unit
// in -p order. Pure; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/TransferFailure.h"

namespace drovik::station {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;
constexpr int kExitNoModule = 4;
constexpr int kExitTransfer = 5;
constexpr int kExitMixed = 6;
constexpr int kExitRecords = 7;

using WallClock = std::chrono::system_clock;

enum class UnitResult {
    Done,        // EOT sent: the module holds the whole image
    PortError,   // the port could not be opened
    NoModule,    // no module answered within --wait
    Failed,      // the transfer failed
    Stopped,     // interrupted before anything was sent: the module is untouched
    Incomplete,  // interrupted during the transfer: the module holds no complete image
};

// Every result, in the order the help lists them.
inline constexpr UnitResult kUnitResults[] = {UnitResult::Done,       UnitResult::Failed,
                                              UnitResult::Incomplete, UnitResult::Stopped,
                                              UnitResult::PortError,  UnitResult::NoModule};

// The result's name in the records and every output (never renamed), and the
// result of a name; nullopt for a name this version does not know.
const char* ResultName(UnitResult result);
std::optional<UnitResult> ResultNamed(const std::string& name);
// The names of kUnitResults, in its order.
std::vector<std::string> ResultNames();

// The result of a unit that ended with this failure (None: done). A unit
// stopped after its module answered holds the first stage but no image: it is
// incomplete, not merely stopped; a port lost before any module answered is
// a port's fault, not a transfer's. The one place these rules are written.
UnitResult ResultOf(FailureCause cause, bool bModuleDetected);

// Which module a unit flashes, as its scan and its history said before it
// began (unit ids scanned; empty otherwise).
struct UnitIdentity {
    std::string unitId;   // the module's serial number
    bool bRework = false;  // its scan allowed a reflash of the image it holds
    int attempt = 0;       // the n-th unit of this id (the records, and the line when consulted)
    std::string previousImageSha256;  // an update: the image its last done unit wrote
    std::string lineCheck;  // "consulted", "line not consulted", or "" without a line
};

struct UnitOutcome {
    std::string label;
    std::string device;
    int unit = 0;  // the unit's count on its position: 1, 2, ...
    UnitResult result = UnitResult::Done;
    WallClock::time_point started;                  // the unit began waiting for its module
    std::optional<WallClock::time_point> detected;  // its module answered
    WallClock::time_point ended;
    double seconds = 0;  // from its start to its end
    int resends = 0;
    FailureCause cause = FailureCause::None;  // why it ended
    std::string code;    // the failure's fixed code; "" when done
    std::string reason;  // what went wrong and what to do, one line; "" when done
    // The station lacked a resource (descriptors, memory) to set the port up:
    // its fault, not the position's, so no unit.
    bool stationFault = false;
    // The station keeps records but this unit's could not be kept (the
    // records failed at it or before it): never shown as plainly done.
    bool notRecorded = false;
    UnitIdentity identity;  // the module's, when unit ids are scanned
};

// "done, not recorded" for a unit done whose record was lost; otherwise its
// result's name. The words every output shows for a unit's end.
std::string ShownResult(const UnitOutcome& outcome);

// In station mode a position waits for module after module: only a module
// that answered makes a unit. A wait that ended (stopped, the port lost, no
// module within --wait) was no unit. Otherwise every unit counts.
bool IsUnit(const UnitOutcome& outcome, bool bStationMode);

// 0 for no signal.
int ExitCode(const std::vector<UnitOutcome>& outcomes, int nSignal);

// The unit's time waiting for its module, and transferring after it answered.
double WaitingSeconds(const UnitOutcome& outcome);
double TransferSeconds(const UnitOutcome& outcome);

// The outcome of a unit that ended this way, with its reason and code.
UnitOutcome EndedOutcome(UnitResult result, const CTransferFailure& failure);

// The failure's text as one line: its paragraphs joined by a space.
std::string OneLine(const CString& text);

// What went wrong and what to do, as one line, and the fixed code for it: the
// failure's own for a unit that failed, the interrupt's for one that was
// stopped; "" for a unit that is done.
std::string ReasonOf(UnitResult result, const CTransferFailure& failure);
std::string CodeOf(UnitResult result, const CTransferFailure& failure);

// A unit that was being flashed when the station died (a kill, a power
// loss): recorded at the station's next start as incomplete, with this code
// and this reason, the words every front end shows for it.
inline constexpr const char* kInterruptedCode = "interrupted";
inline constexpr const char* kInterruptedReason = "interrupted: the module may hold part of an image; flash it again";
// Whether the unit ended so.
bool WasInterrupted(const UnitOutcome& outcome);

}  // namespace drovik::station
