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
//   128 + signal (130 SIGINT, 143 SIGTERM, 129 SIGHUP)  interrupted
// With several units and none done, the code is that of the first failed unit
// in -p order. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "TransferFailure.h"

namespace drovik::cli {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;
constexpr int kExitNoModule = 4;
constexpr int kExitTransfer = 5;
constexpr int kExitMixed = 6;

enum class UnitResult {
    Done,        // EOT sent: the module holds the whole image
    PortError,   // the port could not be opened
    NoModule,    // no module answered within --wait
    Failed,      // the transfer failed
    Stopped,     // interrupted before anything was sent: the module is untouched
    Incomplete,  // interrupted during the transfer: the module holds no complete image
};

const char* ResultName(UnitResult result);

// The result for a unit that ended by itself with this failure (None: done).
UnitResult ResultOf(FailureCause cause);

struct UnitOutcome {
    std::string label;
    std::string device;
    UnitResult result = UnitResult::Done;
    double seconds = 0;
    int resends = 0;
    std::string code;    // the failure's fixed code; "" when done
    std::string reason;  // what went wrong and what to do, one line; "" when done
};

// 0 for no signal.
int ExitCode(const std::vector<UnitOutcome>& outcomes, int nSignal);

// The failure's text as one line: its paragraphs joined by a space.
std::string OneLine(const CString& text);

// What went wrong and what to do, as one line, and the fixed code for it: the
// failure's own for a unit that failed, the interrupt's for one that was
// stopped; "" for a unit that is done.
std::string ReasonOf(UnitResult result, const CTransferFailure& failure);
std::string CodeOf(UnitResult result, const CTransferFailure& failure);

}  // namespace drovik::cli
