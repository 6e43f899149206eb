// unit_outcome.cpp - see unit_outcome.h.
#include "station/unit_outcome.h"

namespace drovik::station {

// Turns the way a unit ended into what the station reports: a result with its name, code, reason
// and times, and one exit code for the whole run. ResultOf maps a failure cause to a result;
// EndedOutcome takes a result and the failure and fills in code and reason through CodeOf and
// ReasonOf, leaving label, unit and times at their defaults. The functions share no state, so they
// can be called in any order.
const char* ResultName(UnitResult result) {
    switch (result) {
        case UnitResult::Done:
            return "done";
        case UnitResult::PortError:
            return "port-error";
        case UnitResult::NoModule:
            return "no-module";
        case UnitResult::Failed:
            return "failed";
        case UnitResult::Stopped:
            return "stopped";
        case UnitResult::Incomplete:
            return "incomplete";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new result lacks its case.
    return "failed";
}

// Compares with ResultName's own text, so each name is written once. The match is exact: "Done"
// gives nullopt. A result left out of kUnitResults could not be found here.
std::optional<UnitResult> ResultNamed(const std::string& name) {
    for (UnitResult result : kUnitResults)
        if (name == ResultName(result)) return result;
    return std::nullopt;
}

std::vector<std::string> ResultNames() {
    std::vector<std::string> names;
    for (UnitResult result : kUnitResults) names.emplace_back(ResultName(result));
    return names;
}

UnitResult ResultOf(FailureCause cause, bool bModuleDetected) {
    switch (cause) {
        case FailureCause::None:
            return UnitResult::Done;
        case FailureCause::PortOpenFailed:
            return UnitResult::PortError;
        case FailureCause::PortLost:
            return bModuleDetected ? UnitResult::Failed : UnitResult::PortError;
        case FailureCause::NoAnnouncement:
        case FailureCause::NoSync:
            return UnitResult::NoModule;
        case FailureCause::Stopped:
            return bModuleDetected ? UnitResult::Incomplete : UnitResult::Stopped;
        // A cause without a case of its own, including one added later, counts as a failed
        // transfer.
        default:
            return UnitResult::Failed;
    }
}

int ExitCode(const std::vector<UnitOutcome>& outcomes, int nSignal) {
    int nDone = 0;
    int nFirstFailure = 0;
    for (const UnitOutcome& outcome : outcomes) {
        switch (outcome.result) {
            case UnitResult::Done:
                ++nDone;
                break;
            case UnitResult::PortError:
                // Zero means no failure seen yet, so the earliest one keeps its code: PortError
                // then NoModule gives 3.
                if (nFirstFailure == 0) nFirstFailure = kExitPort;
                break;
            case UnitResult::NoModule:
                if (nFirstFailure == 0) nFirstFailure = kExitNoModule;
                break;
            case UnitResult::Failed:
                if (nFirstFailure == 0) nFirstFailure = kExitTransfer;
                break;
            case UnitResult::Stopped:
            case UnitResult::Incomplete:
                break;
        }
    }
    // An empty list counts as all done (0 == 0) and gives 0, even with a signal.
    const bool bAllDone = nDone == static_cast<int>(outcomes.size());
    // Tested before the mixed case: one done and one stopped by SIGINT (2) gives 130, not 6. A
    // signal that came when every unit was done changes nothing.
    if (nSignal != 0 && !bAllDone) return 128 + nSignal;
    if (bAllDone) return kExitDone;
    if (nDone > 0) return kExitMixed;
    return nFirstFailure != 0 ? nFirstFailure : kExitTransfer;
}

double WaitingSeconds(const UnitOutcome& outcome) {
    // A unit whose module never answered spent its whole time waiting. Started at 0 s, detected at
    // 5 s and ended at 65 s gives 5 here and 60 in TransferSeconds.
    const WallClock::time_point until = outcome.detected.value_or(outcome.ended);
    return std::chrono::duration<double>(until - outcome.started).count();
}

double TransferSeconds(const UnitOutcome& outcome) {
    if (!outcome.detected) return 0;
    return std::chrono::duration<double>(outcome.ended - *outcome.detected).count();
}

bool WasInterrupted(const UnitOutcome& outcome) {
    // The code tells this case from a unit interrupted while the station lived on, which is
    // Incomplete too but gets "incomplete" from CodeOf.
    return outcome.result == UnitResult::Incomplete && outcome.code == kInterruptedCode;
}

bool IsUnit(const UnitOutcome& outcome, bool bStationMode) { return !bStationMode || outcome.detected.has_value(); }

UnitOutcome EndedOutcome(UnitResult result, const CTransferFailure& failure) {
    UnitOutcome outcome;
    outcome.result = result;
    outcome.cause = failure.cause;
    outcome.code = CodeOf(result, failure);
    outcome.reason = ReasonOf(result, failure);
    return outcome;
}

std::string OneLine(const CString& text) {
    std::string line;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') {
            // A run of newlines becomes one space and leading ones vanish: "a\n\nb" gives "a b".
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += *p;
        }
    }
    return line;
}

std::string ReasonOf(UnitResult result, const CTransferFailure& failure) {
    switch (result) {
        case UnitResult::Done:
            return "";
        case UnitResult::Stopped:
            return "Interrupted while waiting for the module; nothing was sent.";
        case UnitResult::Incomplete:
            return "Interrupted during the transfer; no EOT was sent. The module holds no complete image: "
                   "reset it and flash it again.";
        default:
            return OneLine(failure.Describe());
    }
}

std::string ShownResult(const UnitOutcome& outcome) {
    return std::string(ResultName(outcome.result)) + (outcome.notRecorded ? ", not recorded" : "");
}

// Splits the results as ReasonOf does; a result given fixed words in one needs them in the other,
// or code and reason disagree.
std::string CodeOf(UnitResult result, const CTransferFailure& failure) {
    switch (result) {
        case UnitResult::Done:
            return "";
        case UnitResult::Stopped:
            return "stopped";
        case UnitResult::Incomplete:
            return "incomplete";
        default:
            return failure.Code();
    }
}

}  // namespace drovik::station
