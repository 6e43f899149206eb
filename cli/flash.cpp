// flash.cpp - see flash.h.
#include "flash.h"

#include <algorithm>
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

// How often the live rows are redrawn for their clocks.
constexpr DWORD kRowsRedrawMs = 500;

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
    std::vector<PortArgument> arguments;
    for (const std::string& argument : options.ports) {
        std::optional<PortArgument> port = ParsePortArgument(argument, error);
        if (!port) {
            err << "drovik-cli: " << error << std::endl;
            return kExitUsage;
        }
        for (const PortArgument& earlier : arguments) {
            if (earlier.label == port->label || (!port->device.empty() && earlier.device == port->device)) {
                err << "drovik-cli: port '" << argument << "' is named twice; give each port once, with its own label"
                    << std::endl;
                return kExitUsage;
            }
        }
        arguments.push_back(*port);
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
                  ReportOptions{options.bJson, options.nVerbosity, options.logDir,
                                options.bJson ? std::function<int()>() : options.terminalWidth});
    std::vector<std::unique_ptr<CPortUnit>> ports;
    std::vector<std::pair<std::string, std::string>> names;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        ports.push_back(std::make_unique<CPortUnit>(static_cast<int>(i), arguments[i], image->bytes, dwWaitMs,
                                                    options.bLoop, events, !options.logDir.empty()));
        names.emplace_back(arguments[i].label, arguments[i].device);
    }
    report.Begin(*image, names);

    std::vector<UnitOutcome> outcomes;
    std::vector<bool> finished(ports.size(), false);
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (ports[i]->Start()) continue;
        finished[i] = true;
        // A port without its thread is a failed unit, never a silent one.
        UnitOutcome outcome;
        outcome.label = arguments[i].label;
        outcome.device = arguments[i].device;
        outcome.result = UnitResult::Failed;
        outcome.code = "no-thread";
        outcome.reason = std::string("No thread could be started for this port (") +
                         DescribeWin32Error(GetLastError()) + "). Flash fewer ports at once.";
        report.Note(arguments[i].label + ": " + outcome.reason);
        outcomes.push_back(std::move(outcome));
    }
    stop.Attach(hWake);

    // Wait for the ports, reporting what they say as it comes. After an
    // interrupt, wait at most the window's limit in all, then end the rest.
    bool bStopping = false;
    DWORD dwStopStarted = 0;
    for (;;) {
        for (const UnitEvent& event : events.Take()) {
            report.Event(event);
            if (event.kind == UnitEventKind::Ended) outcomes.push_back(event.outcome);
            if (event.kind != UnitEventKind::PortDone) continue;
            // The thread's last act was to say so; let it return before its
            // port is released.
            const std::size_t i = static_cast<std::size_t>(event.nPort);
            WaitForSingleObject(ports[i]->Thread(), INFINITE);
            finished[i] = true;
        }
        if (std::find(finished.begin(), finished.end(), false) == finished.end()) break;

        if (stop.Signal() != 0 && !bStopping) {
            bStopping = true;
            dwStopStarted = GetTickCount();
            report.Note("interrupted: stopping every port (a transfer ends within 3 s, without EOT); "
                        "interrupt again to quit at once");
            for (auto& port : ports) port->Quit();
        }
        DWORD dwWait = options.terminalWidth ? kRowsRedrawMs : INFINITE;
        if (bStopping) {
            const DWORD dwElapsed = GetTickCount() - dwStopStarted;
            if (dwElapsed >= kWorkerEndLimitMs) {
                for (std::size_t i = 0; i < ports.size(); ++i) {
                    if (finished[i]) continue;
                    ports[i]->EndByForce();
                    finished[i] = true;
                    for (const UnitEvent& event : events.Take()) {  // what it said before it ended
                        report.Event(event);
                        if (event.kind == UnitEventKind::Ended) outcomes.push_back(event.outcome);
                    }
                    if (auto outcome = report.EndedByForce(static_cast<int>(i))) outcomes.push_back(*outcome);
                }
                continue;
            }
            dwWait = std::min(dwWait, kWorkerEndLimitMs - dwElapsed);
        }
        WaitForSingleObject(hWake, dwWait);
        report.Tick();
    }
    stop.Attach(nullptr);
    for (auto& port : ports) port->Release();

    // In station mode a port that was waiting for its next module when the
    // run ended had no unit to speak of.
    if (options.bLoop) {
        std::erase_if(outcomes, [](const UnitOutcome& o) { return o.result == UnitResult::Stopped; });
    }
    // The table in -p order; a port's units in the order they ran.
    std::stable_sort(outcomes.begin(), outcomes.end(), [&arguments](const UnitOutcome& a, const UnitOutcome& b) {
        auto place = [&arguments](const UnitOutcome& o) {
            for (std::size_t i = 0; i < arguments.size(); ++i)
                if (arguments[i].label == o.label) return i;
            return arguments.size();
        };
        return place(a) < place(b);
    });
    bool bIncomplete = false;
    for (const UnitOutcome& o : outcomes) bIncomplete = bIncomplete || o.result == UnitResult::Incomplete;
    const int nSignal = options.bLoop && !bIncomplete ? 0 : stop.Signal();
    const int nExitCode = ExitCode(outcomes, nSignal);
    report.Finish(outcomes, nExitCode);
    if (!options.summaryPath.empty()) WriteSummaryFile(options.summaryPath, *image, outcomes, nExitCode, report);
    CloseHandle(hWake);
    return nExitCode;
}

}  // namespace drovik::cli
