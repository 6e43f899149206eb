// flash.cpp - see flash.h.
#include "flash.h"

#include <cmath>
#include <fstream>
#include <memory>

#include "ProtocolLimits.h"
#include "image.h"
#include "port_unit.h"
#include "report.h"

namespace drovik::cli {

namespace {

static_assert(kWorkerEndLimitMs == 3000, "the interrupt's message says \"within 3 s\"");

// The outcome of a unit whose thread has ended or been ended.
UnitOutcome OutcomeOf(const CPortUnit& unit, bool bEndedByForce) {
    UnitOutcome outcome;
    outcome.label = unit.Spec().label;
    outcome.device = unit.Spec().device;
    outcome.seconds = unit.Seconds();
    outcome.resends = unit.Resends();
    if (bEndedByForce) {
        outcome.result = unit.TransferBegan() ? UnitResult::Incomplete : UnitResult::Stopped;
    } else {
        outcome.result = unit.Result() == 1 ? UnitResult::Done : ResultOf(unit.m_Failure.cause);
        // Stopped while waiting for the first stage's sync lines: the module
        // has the first stage but no image.
        if (outcome.result == UnitResult::Stopped && unit.TransferBegan()) outcome.result = UnitResult::Incomplete;
    }
    outcome.code = CodeOf(outcome.result, unit.m_Failure);
    outcome.reason = ReasonOf(outcome.result, unit.m_Failure);
    return outcome;
}

void WriteSummaryFile(const std::string& path, const Image& image, const std::vector<UnitOutcome>& outcomes,
                      int nExitCode, Report& report) {
    std::ofstream file(path, std::ios::trunc);
    file << SummaryJson(image, outcomes, nExitCode).dump(2) << '\n';
    if (!file) report.Note("cannot write the summary " + path + ". Check that its folder exists and is writable.");
}

}  // namespace

int RunFlash(const FlashOptions& options, std::ostream& out, std::ostream& err, StopSource& stop) {
    std::ostream& human = options.bJson ? err : out;

    // Everything that can be refused is refused before any port is touched.
    std::string error;
    const std::optional<Image> image = LoadImage(options.imagePath, error);
    if (!image) {
        err << "drovik-cli: " << error << std::endl;
        return kExitUsage;
    }
    if (!image->fits) {
        err << "drovik-cli: " << TooLargeReason(image->bytes.size()) << std::endl;
        return kExitUsage;
    }
    std::vector<PortSpec> specs;
    for (const std::string& argument : options.ports) {
        std::optional<PortSpec> spec = ParsePortSpec(argument, error);
        if (!spec) {
            err << "drovik-cli: " << error << std::endl;
            return kExitUsage;
        }
        for (const PortSpec& earlier : specs) {
            if (earlier.label == spec->label || (!spec->device.empty() && earlier.device == spec->device)) {
                err << "drovik-cli: port '" << argument << "' is named twice; give each port once, with its own label"
                    << std::endl;
                return kExitUsage;
            }
        }
        specs.push_back(*spec);
    }
    DWORD dwWaitMs = INFINITE;
    if (options.waitSeconds) {
        if (!(*options.waitSeconds > 0) || *options.waitSeconds > 86400.0 * 7) {
            err << "drovik-cli: --wait takes a number of seconds above 0 (at most a week)" << std::endl;
            return kExitUsage;
        }
        dwWaitMs = static_cast<DWORD>(std::llround(*options.waitSeconds * 1000));
    }

    HANDLE hWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EventQueue events(hWake);
    Report report(human, options.bJson ? &out : nullptr,
                  ReportOptions{options.bJson, options.nVerbosity, options.logDir});
    std::vector<std::unique_ptr<CPortUnit>> units;
    std::vector<std::pair<std::string, std::string>> names;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        units.push_back(std::make_unique<CPortUnit>(static_cast<int>(i), specs[i], image->bytes, dwWaitMs, events,
                                                    !options.logDir.empty()));
        names.emplace_back(specs[i].label, specs[i].device);
    }
    report.Begin(*image, names);

    std::vector<bool> finished(units.size(), false);
    std::vector<bool> forced(units.size(), false);
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!units[i]->Start()) finished[i] = true;
    }
    stop.Attach(hWake);

    // Wait for the units, printing what they report as it comes. After an
    // interrupt, wait at most the window's limit in all, then end the rest.
    bool bStopping = false;
    DWORD dwStopStarted = 0;
    for (;;) {
        for (const UnitEvent& event : events.Take()) {
            report.Event(event);
            if (event.kind != UnitEventKind::Ended) continue;
            // The thread's last act was to say so; let it return before its
            // unit is looked at.
            const std::size_t i = static_cast<std::size_t>(event.nUnit);
            WaitForSingleObject(units[i]->Thread(), INFINITE);
            finished[i] = true;
        }
        bool bAllFinished = true;
        for (bool b : finished) bAllFinished = bAllFinished && b;
        if (bAllFinished) break;

        if (stop.Signal() != 0 && !bStopping) {
            bStopping = true;
            report.Note("interrupted: stopping every port (a transfer ends within 3 s, without EOT); "
                        "interrupt again to quit at once");
            dwStopStarted = GetTickCount();
            for (auto& unit : units) unit->RequestStop();
        }
        DWORD dwWait = INFINITE;
        if (bStopping) {
            const DWORD dwElapsed = GetTickCount() - dwStopStarted;
            if (dwElapsed >= kWorkerEndLimitMs) {
                for (std::size_t i = 0; i < units.size(); ++i) {
                    if (finished[i]) continue;
                    units[i]->EndByForce();
                    forced[i] = true;
                    finished[i] = true;
                }
                continue;
            }
            dwWait = kWorkerEndLimitMs - dwElapsed;
        }
        WaitForSingleObject(hWake, dwWait);
    }
    stop.Attach(nullptr);
    for (const UnitEvent& event : events.Take()) report.Event(event);

    std::vector<UnitOutcome> outcomes;
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i]->Release();
        outcomes.push_back(OutcomeOf(*units[i], forced[i]));
        if (forced[i]) report.Ended(static_cast<int>(i), outcomes.back());
    }
    const int nExitCode = ExitCode(outcomes, stop.Signal());
    report.Finish(*image, outcomes, nExitCode);
    if (!options.summaryPath.empty()) WriteSummaryFile(options.summaryPath, *image, outcomes, nExitCode, report);
    CloseHandle(hWake);
    return nExitCode;
}

}  // namespace drovik::cli
