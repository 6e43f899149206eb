// scan_binding.h - which position a scan belongs to, and whether it is a
// module's serial number at all.
//
// Principles of operation:
// - With a scanner of its own, every scan is that position's.
// - With one scanner for the station, a scan equal to a position's label
//   selects that position (a fixture carries a label at each position) and
//   the next scan is its unit; otherwise, when exactly one position waits
//   for a unit id, the scan goes to it. Two or more waiting: the operator
//   scans the position first. None waiting: the scan binds nowhere.
// - A position is waiting while no module is being flashed there and it
//   holds no unit id yet. A position that is flashing takes no scan: its
//   next module is scanned once it is done, so a scan always means that a
//   new module is seated.
// - A scan holding a control character, longer than kScanLimit, or not
//   matching unit_id_pattern (a box's barcode, an operator's badge) is
//   refused and binds nothing. A scan that begins with the rework prefix is
//   the id after it, with a reflash of the same image allowed for it.
//
// Pure but for the selection it keeps; one thread (the run's). Failures:
// Make returns nullopt and what to write when the pattern is no regular
// expression.
#pragma once

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace drovik::station {

// Whether units carry ids: off (today's behaviour), optional (a scan names
// the next unit), required (a module that answers before its scan waits).
enum class UnitIdPolicy { Off, Optional, Required };
const char* UnitIdPolicyName(UnitIdPolicy policy);
std::optional<UnitIdPolicy> UnitIdPolicyNamed(const std::string& name);

struct UnitIdRules {
    UnitIdPolicy policy = UnitIdPolicy::Off;
    std::string pattern;       // ECMAScript, the whole scan must match; "" takes any
    std::string reworkPrefix;  // "" when none
};

// What became of a scan, or of a scanner, as a station tells it.
enum class ScanEvent {
    Bound,        // the unit id goes to this position's next module
    Selected,     // a position's label: the next scan is its unit
    Refused,      // not a module's serial number (reason says why)
    NoneWaits,    // a unit id while no position waits for one
    SeveralWait,  // a unit id while nWaiting positions wait and none is selected
    Busy,         // a unit id for a position whose module is being flashed
    ScanAwaited,  // unit_id = required: the position's module answered before its scan
    ScannerLost,  // the scanner's device went away (reason); it is tried again
    ScannerBack,  // the scanner is open again
    AlreadyFlashed,  // the module's last unit done wrote this image (reason: when and where); not bound
};

struct ScanNotice {
    ScanEvent event = ScanEvent::Bound;
    int nPosition = -1;  // the position's index in the run; -1 for none
    std::string label;   // its label
    std::string unitId;  // Bound, NoneWaits, SeveralWait, Busy
    bool bRework = false;  // Bound with the rework prefix
    int nWaiting = 0;    // SeveralWait
    std::string scan;    // Refused: the scan as a message may quote it
    std::string reason;  // Refused, ScannerLost, AlreadyFlashed
    std::chrono::system_clock::time_point time;
};

// The event's name in JSON events ("bound", "several-wait", ...), never renamed.
const char* ScanEventName(ScanEvent event);

// The notice in the station's words: "A3: CM00012345, reset the module",
// "scanned CM00012345, but two positions wait: scan the position first".
std::string ScanWords(const ScanNotice& notice);

class ScanBinding {
public:
    static std::optional<ScanBinding> Make(std::vector<std::string> labels, UnitIdRules rules, std::string& error);

    // nScanner: the position whose own scanner read it, -1 for the
    // station's. waiting: each position's state now (see above); busy:
    // each position flashes a module now.
    ScanNotice Take(const std::string& scan, int nScanner, const std::vector<bool>& waiting,
                    const std::vector<bool>& busy);
    const UnitIdRules& Rules() const { return m_Rules; }

private:
    ScanBinding(std::vector<std::string> labels, UnitIdRules rules, std::regex pattern);

    std::vector<std::string> m_Labels;
    UnitIdRules m_Rules;
    std::regex m_Pattern;
    int m_nSelected = -1;
};

// Why pattern is no usable unit_id_pattern ("" when it is).
std::string PatternProblem(const std::string& pattern);

}  // namespace drovik::station
