// flash.cpp - see flash.h.
#include "cli/flash.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cli/line_command.h"
#include "cli/open_files_limit.h"
#include "cli/output_files.h"
#include "cli/report.h"
#include "station/line_forwarder.h"
#include "station/records_store.h"
#include "station/station_plan.h"
#include "station/station_run.h"
#include "station/unit_records.h"

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

namespace {

// How often the live rows are redrawn for their clocks.
constexpr DWORD kRowsRedrawMs = 500;
// How often the line forwarder is looked at when nothing else wakes the run.
constexpr DWORD kLineLookMs = 1000;

int Refuse(const std::string& reason, const FlashOptions& options, std::ostream& out, std::ostream& err) {
    err << "drovik-cli: " << reason << std::endl;
    if (options.bJson) WriteJsonError(out, kExitUsage, reason);
    return kExitUsage;
}

}  // namespace

int RunFlash(const FlashOptions& options, std::ostream& out, std::ostream& err, StopSource& stop) {
    std::ostream& human = options.bJson ? err : out;

    // Everything that can be refused is refused before any port is touched.
    std::string error;
    std::optional<StationPlan> plan = PlanStation(options.choices, error);
    if (!plan) return Refuse(error, options, out, err);
    if (!MakeRoomForPorts(plan->positions.size(), !options.logDir.empty(), error)) return Refuse(error, options, out, err);
    DWORD dwWaitMs = INFINITE;
    if (options.waitSeconds) {
        // Below a millisecond a wait would round to none at all.
        if (!(*options.waitSeconds >= 0.001) || *options.waitSeconds > 86400.0 * 7)
            return Refuse("--wait takes a number of seconds from 0.001 to a week (604800)", options, out, err);
        dwWaitMs = static_cast<DWORD>(std::llround(*options.waitSeconds * 1000));
    }
    if (options.bTrace && options.logDir.empty())
        return Refuse("--trace writes the engine's trace into the logs: give --log-dir too", options, out, err);
    const Image& image = plan->image;
    // The records file is opened (created, migrated) before any port is
    // touched: a station that cannot keep its records does not start.
    std::unique_ptr<RecordsStore> records;
    if (plan->records) {
        records = RecordsStore::Open(*plan->records, error);
        if (!records) {
            err << "drovik-cli: " << error << std::endl;
            return kExitUsage;
        }
    }
    std::vector<std::pair<std::string, std::string>> byPaths;
    for (std::size_t i = 0; i < plan->positions.size(); ++i)
        byPaths.emplace_back(plan->positions[i].label, plan->byPaths[i]);
    std::optional<UnitRecords> sink;
    if (records) sink.emplace(*records, plan->name, image, std::move(byPaths));
    // The line forwarder sends this run's records, and any an earlier run
    // left unsent, on its own thread; the run never waits for it.
    std::unique_ptr<LineForwarder> forwarder;
    if (plan->lineDb && records) {
        const std::string problem = LineUrlProblem(*plan->lineDb);
        if (!problem.empty()) {
            err << "drovik-cli: " << problem << std::endl;
            return kExitUsage;
        }
        ForwarderSettings line;
        line.recordsPath = records->Path();
        line.lineDb = *plan->lineDb;
        forwarder = std::make_unique<LineForwarder>(std::move(line));
        if (!forwarder->Start(error)) {
            err << "drovik-cli: " << error << std::endl;
            return kExitUsage;
        }
        sink->SetOnKept([&forwarder] { forwarder->Notify(); });
    }

    std::vector<std::string> labels;
    for (const PortArgument& position : plan->positions) labels.push_back(position.label);
    OutputPaths outputs;
    outputs.summary = options.summaryPath;
    outputs.logDir = options.logDir;
    outputs.logs = LogPaths(options.logDir, labels);
    outputs.inputs = {image.path};
    if (options.choices.stationFile) outputs.inputs.push_back(*options.choices.stationFile);
    if (plan->records && !plan->records->empty()) outputs.others.push_back(*plan->records);
    if (!CheckOutputs(outputs, error)) return Refuse(error, options, out, err);

    const bool bTerminal = !options.bJson && options.terminalWidth;
    Report report(human, options.bJson ? &out : nullptr, err,
                  ReportOptions{options.bJson, options.nVerbosity, outputs.logs, options.bTrace,
                                bTerminal ? options.terminalWidth : std::function<int()>(),
                                bTerminal ? options.terminalHeight : std::function<int()>()});
    station::StationSettings settings;
    settings.image = &image;
    settings.positions = plan->positions;
    settings.byPaths = plan->byPaths;
    settings.dwWaitMs = dwWaitMs;
    settings.bLoop = options.bLoop;
    settings.bKeepTraces = !options.logDir.empty();
    settings.sink = sink ? &*sink : nullptr;
    std::optional<LineWatch> watch;
    if (forwarder)
        watch.emplace(report, *forwarder, RedactedConnectionString(*plan->lineDb), options.lineWarnAfter);
    station::StationRun run(std::move(settings), watch ? static_cast<StationObserver&>(*watch) : report);
    report.Begin(image, run.Positions());
    if (plan->lineDb && !records) report.Note("no records are kept, so nothing is sent to the line's database");
    // With a forwarder the run wakes at least every second, so its state
    // and the warnings show without waiting for a unit.
    const DWORD dwTickMs = bTerminal ? kRowsRedrawMs : forwarder ? kLineLookMs : INFINITE;
    int nExitCode = run.Run(stop, dwTickMs);
    // The units' results are only as good as the record of them.
    if (report.OutputFailed()) nExitCode = kExitRecords;
    const std::vector<station::UnitOutcome> outcomes = run.Outcomes();
    ForwarderState line;
    if (forwarder) {
        line = forwarder->Stop(options.lineDrain);
        watch->Look();
    }
    report.Finish(outcomes, nExitCode);
    if (forwarder && line.nWaiting != 0)
        report.Note(std::to_string(line.nWaiting) + " record" + (line.nWaiting == 1 ? "" : "s") +
                    " still wait for the line's database " + RedactedConnectionString(*plan->lineDb) +
                    "; they will be sent on the next run" +
                    (line.lastError.empty() ? std::string(".") : " (" + line.lastError + ")."));
    if (report.OutputFailed()) nExitCode = kExitRecords;
    if (!options.summaryPath.empty()) {
        const std::string summary = SummaryJson(image, outcomes, nExitCode).dump(2) + "\n";
        if (!WriteWholeFile(options.summaryPath, summary, error)) {
            report.WriteFailed("cannot write the summary " + options.summaryPath + ": " + error +
                               "; the table above is the run's only record");
            nExitCode = kExitRecords;
        }
    }
    return nExitCode;
}

}  // namespace drovik::cli
