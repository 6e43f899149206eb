// unit_id_plan.cpp - see unit_id_plan.h.
#include "station/unit_id_plan.h"

#include "station/device_identity.h"
#include "station/visible_text.h"

namespace drovik::station {

namespace {

// Reads one scanner's device and refuses one that a position already uses. The station's scanner
// and those of positions both come through here, so they obey the same rules.
std::optional<ScannerPlan> Scanner(const std::string& given, const ScannerLine& line,
                                   const std::vector<PortArgument>& positions, std::string& error) {
    std::optional<PortArgument> port = ParsePortArgument(given, error);
    if (!port) {
        error = "the scanner: " + error;
        return std::nullopt;
    }
    // The parsed label must be the given text itself; an argument that yields a different label is
    // refused, since a scanner takes a device alone.
    if (port->label != given) {
        error = "the scanner '" + Escaped(given) + "': give its device alone (a path, a /dev/serial link or COMn)";
        return std::nullopt;
    }
    for (const PortArgument& position : positions) {
        // Devices are compared by DeviceKey, not by their spelling. An empty device on either side
        // is skipped, as there is nothing to compare.
        if (!port->device.empty() && !position.device.empty() &&
            DeviceKey(port->device) == DeviceKey(position.device)) {
            error = "the scanner " + given + " is position " + position.label + "'s device; give the scanner its own";
            return std::nullopt;
        }
    }
    return ScannerPlan{port->given, port->device, line};
}

}  // namespace

// The entries are looked at one by one because the list may hold empty places for positions
// without a scanner.
bool UnitIdPlan::AnyScanner() const {
    if (scanner) return true;
    for (const std::optional<ScannerPlan>& own : positionScanners)
        if (own) return true;
    return false;
}

// Merges the caller's choices with the file's keys; where both give a scanner or its line
// settings, the choice replaces the file's value whole. The first problem ends the planning with
// nullopt and a text in error.
std::optional<UnitIdPlan> PlanUnitIds(const UnitIdChoices& choices, const UnitIdFileKeys& file,
                                      const std::vector<std::string>& positionScanners,
                                      const std::vector<PortArgument>& positions, std::string& error) {
    UnitIdPlan plan;
    ScannerLine line;
    // Parsed even when no scanner is set, so wrong settings are reported either way. The one
    // result serves every scanner of the plan.
    if (const std::optional<std::string> settings = choices.scannerLine ? choices.scannerLine : file.scannerLine) {
        const std::optional<ScannerLine> parsed = ParseScannerLine(*settings, error);
        if (!parsed) return std::nullopt;
        line = *parsed;
    }
    if (const std::optional<std::string> given = choices.scanner ? choices.scanner : file.scanner) {
        plan.scanner = Scanner(*given, line, positions, error);
        if (!plan.scanner) return std::nullopt;
    }
    bool bOwn = false;
    for (const std::string& given : positionScanners) {
        if (given.empty()) {
            // The empty place keeps the list in step with positionScanners, so an index means the
            // same entry in both.
            plan.positionScanners.emplace_back();
            continue;
        }
        plan.positionScanners.push_back(Scanner(given, line, positions, error));
        if (!plan.positionScanners.back()) return std::nullopt;
        bOwn = true;
    }
    if (plan.scanner && bOwn) {
        error = "a scanner for the station and scanners of positions: give one or the other";
        return std::nullopt;
    }
    // A list of nothing but empty places is dropped, so a non-empty list means that at least one
    // position has its own scanner.
    if (!bOwn) plan.positionScanners.clear();

    // The policy is settled in rising order of weight: the default from the scanners, then the
    // file's unit_id, then bRequired. A file that says "off" together with bRequired thus ends as
    // Required and passes the check below.
    plan.rules.policy = plan.AnyScanner() ? UnitIdPolicy::Optional : UnitIdPolicy::Off;
    if (file.unitId) {
        const std::optional<UnitIdPolicy> policy = UnitIdPolicyNamed(*file.unitId);
        if (!policy) {
            error = "unit_id = \"" + Escaped(*file.unitId) + "\": write \"off\", \"optional\" or \"required\"";
            return std::nullopt;
        }
        plan.rules.policy = *policy;
    }
    if (choices.bRequired) plan.rules.policy = UnitIdPolicy::Required;
    // With a scanner the default is Optional, so only an "off" written in the file can lead here.
    if (plan.rules.policy == UnitIdPolicy::Off && plan.AnyScanner()) {
        error = "a scanner is set, but unit_id = \"off\": set unit_id to \"optional\" or \"required\", or drop the "
                "scanner";
        return std::nullopt;
    }
    plan.rules.pattern = file.pattern.value_or("");
    // Checked under every policy, so a bad pattern is refused even while unit ids are off.
    if (const std::string problem = PatternProblem(plan.rules.pattern); !problem.empty()) {
        error = "unit_id_pattern '" + Escaped(plan.rules.pattern) + "' " + problem;
        return std::nullopt;
    }
    plan.rules.reworkPrefix = file.reworkPrefix.value_or("");
    // Either source is enough: a false in the file does not take back the caller's choice.
    plan.bAllowReflash = choices.bAllowReflash || file.allowReflash.value_or(false);
    return plan;
}

}  // namespace drovik::station
