// scan_binding.cpp - see scan_binding.h.
#include "station/scan_binding.h"

#include <algorithm>

#include "station/unit_scanner.h"
#include "station/visible_text.h"

namespace drovik::station {

namespace {

// Decides where the unit id in a scan goes and puts the outcome into words. Make checks and
// compiles the id pattern once; Take then turns each scan into a ScanNotice, and ScanEventName and
// ScanWords render a notice as a fixed name or a sentence. The one thing carried from scan to scan
// is the selected position, so the order of Take calls matters. Take stores no id: the caller acts
// on the notice and passes the positions' current state with the next scan.
std::string CountWord(int n) {
    static const char* const kWords[] = {"no", "one", "two", "three", "four", "five", "six", "seven", "eight"};
    // The table covers 0 to 8, so 2 gives "two" and 9 gives "9".
    return n >= 0 && n < 9 ? kWords[n] : std::to_string(n);
}

}  // namespace

const char* UnitIdPolicyName(UnitIdPolicy policy) {
    switch (policy) {
        case UnitIdPolicy::Off:
            return "off";
        case UnitIdPolicy::Optional:
            return "optional";
        case UnitIdPolicy::Required:
            return "required";
    }
    return "off";
}

// Compares through UnitIdPolicyName, so each name is spelled in one place; the match is exact, and
// "Off" gives nullopt. A new policy must join this list as well as that switch.
std::optional<UnitIdPolicy> UnitIdPolicyNamed(const std::string& name) {
    for (UnitIdPolicy policy : {UnitIdPolicy::Off, UnitIdPolicy::Optional, UnitIdPolicy::Required})
        if (name == UnitIdPolicyName(policy)) return policy;
    return std::nullopt;
}

std::string PatternProblem(const std::string& pattern) {
    try {
        // Built only to see whether the constructor throws. The flags must stay those Make
        // compiles with, or a pattern could pass here and throw there.
        std::regex checked(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        return std::string("is no regular expression (") + e.what() + ")";
    }
    return "";
}

std::optional<ScanBinding> ScanBinding::Make(std::vector<std::string> labels, UnitIdRules rules,
                                             std::string& error) {
    if (const std::string problem = PatternProblem(rules.pattern); !problem.empty()) {
        error = "unit_id_pattern '" + Escaped(rules.pattern) + "' " + problem;
        return std::nullopt;
    }
    // Compiled into its own variable before rules is moved from, since the order in which call
    // arguments are evaluated is not fixed.
    std::regex pattern(rules.pattern, std::regex::ECMAScript);
    return ScanBinding(std::move(labels), std::move(rules), std::move(pattern));
}

ScanBinding::ScanBinding(std::vector<std::string> labels, UnitIdRules rules, std::regex pattern)
    : m_Labels(std::move(labels)), m_Rules(std::move(rules)), m_Pattern(std::move(pattern)) {}

// waiting and busy run parallel to the labels, and a nScanner of 0 or more is an index into them.
ScanNotice ScanBinding::Take(const std::string& scan, int nScanner, const std::vector<bool>& waiting,
                             const std::vector<bool>& busy) {
    ScanNotice notice;
    notice.time = std::chrono::system_clock::now();
    notice.scan = Escaped(scan.substr(0, kScanLimit));
    // Returns a copy of the notice as filled so far. A refusal leaves the selection alone: after a
    // label and a refused scan, the next good scan still goes to the selected position.
    auto refuse = [&notice](std::string reason) {
        notice.event = ScanEvent::Refused;
        notice.reason = std::move(reason);
        return notice;
    };
    if (HoldsControl(scan)) return refuse("it holds a control character");
    if (scan.size() > kScanLimit) return refuse("it is longer than " + std::to_string(kScanLimit) + " characters");

    // A position's label, from the station's scanner: the next scan is its unit.
    const auto label = std::find(m_Labels.begin(), m_Labels.end(), scan);
    // Tested before the prefix and the pattern, so a label need not look like a serial number. A
    // second label replaces the first; from a position's own scanner, a label's text is treated as
    // an id.
    if (nScanner < 0 && label != m_Labels.end()) {
        m_nSelected = static_cast<int>(label - m_Labels.begin());
        notice.event = ScanEvent::Selected;
        notice.nPosition = m_nSelected;
        notice.label = *label;
        return notice;
    }

    std::string id = scan;
    // rfind from 0 matches at the start alone. With prefix "R-", "R-CM00012345" becomes
    // "CM00012345" with bRework set. An empty prefix would match every scan, hence the first test.
    if (!m_Rules.reworkPrefix.empty() && id.rfind(m_Rules.reworkPrefix, 0) == 0) {
        id.erase(0, m_Rules.reworkPrefix.size());
        notice.bRework = true;
    }
    if (id.empty()) return refuse("it holds no serial number");
    // An empty pattern must skip the match, since an empty expression matches only an empty id.
    if (!m_Rules.pattern.empty() && !std::regex_match(id, m_Pattern))
        return refuse("it is not a module's serial number (unit_id_pattern " + Escaped(m_Rules.pattern) + ")");
    notice.unitId = id;

    int nPosition = nScanner >= 0 ? nScanner : m_nSelected;
    // Cleared before the outcome is known, so a Busy answer uses up the selection too and the
    // label must be scanned again.
    m_nSelected = -1;  // a selection names one unit
    if (nPosition < 0) {
        const int nWaiting = static_cast<int>(std::count(waiting.begin(), waiting.end(), true));
        if (nWaiting == 0) {
            notice.event = ScanEvent::NoneWaits;
            return notice;
        }
        if (nWaiting > 1) {
            notice.event = ScanEvent::SeveralWait;
            notice.nWaiting = nWaiting;
            return notice;
        }
        // Exactly one entry is true here, so find cannot miss: {false, true, false} gives 1.
        nPosition = static_cast<int>(std::find(waiting.begin(), waiting.end(), true) - waiting.begin());
    }
    notice.nPosition = nPosition;
    notice.label = m_Labels[static_cast<std::size_t>(nPosition)];
    // For a position given by its scanner or a selection, busy alone decides; waiting is not
    // consulted.
    notice.event = busy[static_cast<std::size_t>(nPosition)] ? ScanEvent::Busy : ScanEvent::Bound;
    return notice;
}

const char* ScanEventName(ScanEvent event) {
    switch (event) {
        case ScanEvent::Bound:
            return "bound";
        case ScanEvent::Selected:
            return "selected";
        case ScanEvent::Refused:
            return "refused";
        case ScanEvent::NoneWaits:
            return "none-waits";
        case ScanEvent::SeveralWait:
            return "several-wait";
        case ScanEvent::Busy:
            return "busy";
        case ScanEvent::ScanAwaited:
            return "scan-awaited";
        case ScanEvent::ScannerLost:
            return "scanner-lost";
        case ScanEvent::ScannerBack:
            return "scanner-back";
        case ScanEvent::AlreadyFlashed:
            return "already-flashed";
    }
    return "";
}

std::string ScanWords(const ScanNotice& n) {
    switch (n.event) {
        case ScanEvent::Bound:
            return n.label + ": " + n.unitId + (n.bRework ? " (rework)" : "") + ", reset the module";
        case ScanEvent::Selected:
            return n.label + " selected: scan its module";
        case ScanEvent::Refused:
            return "scan '" + n.scan + "' refused: " + n.reason + "; scan the module's serial number";
        case ScanEvent::NoneWaits:
            return "scanned " + n.unitId + ", but no position waits for a module: scan it once its position is free";
        case ScanEvent::SeveralWait:
            return "scanned " + n.unitId + ", but " + CountWord(n.nWaiting) +
                   " positions wait: scan the position first";
        case ScanEvent::Busy:
            return "scanned " + n.unitId + ", but " + n.label +
                   " is flashing its module: scan the next one once it is done";
        case ScanEvent::ScanAwaited:
            return "scan the module at " + n.label;
        case ScanEvent::ScannerLost:
            // An empty label stands for the station's scanner, which belongs to no position.
            return (n.label.empty() ? "the scanner" : "the scanner of " + n.label) + " is away (" + n.reason +
                   "): plug it in; it is tried again every 250 ms";
        case ScanEvent::ScannerBack:
            return (n.label.empty() ? "the scanner" : "the scanner of " + n.label) + " is back";
        case ScanEvent::AlreadyFlashed:
            return n.unitId + " already holds this image: " + n.reason + "; take it out or allow a rework";
    }
    return "";
}

}  // namespace drovik::station
