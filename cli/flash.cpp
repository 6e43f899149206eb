// flash.cpp - see flash.h.
#include "cli/flash.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "station/open_files_limit.h"
#include "cli/output_files.h"
#include "cli/report.h"
#include "cli/service_relay.h"
#include "station/line_db.h"
#include "station/station_file.h"
#include "station/station_plan.h"
#include "station/station_session.h"

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

namespace {

// How often the live rows are redrawn for their clocks.
constexpr DWORD kRowsRedrawMs = 500;

// One text for two readers: the flash command's own footer, and FlashExitCodes for callers outside
// this file. The numbers are typed by hand, so a change to an exit code must be made here as well.
constexpr const char* kFlashExitCodes =
    "Exit codes:\n"
    "  0        every unit done\n"
    "  2        usage or image error; no port touched\n"
    "  3        a port could not be opened\n"
    "  4        no module answered within --wait\n"
    "  5        a transfer failed\n"
    "  6        some units done and some failed\n"
    "  7        records, the summary, a log or standard output could not be written (flash took no module\n"
    "           after failed records)\n"
    "  130/143  interrupted (SIGINT/SIGTERM; 129 after SIGHUP)\n"
    "With several units and none done, the code is that of the first failed unit in -p order.\n";

constexpr const char* kPortHelp =
    "A port to flash on; repeat for more ports. A device path (/dev/ttyUSB0), a /dev/serial/by-id or "
    "by-path link, COM1 to COM8 (as the window's port list maps them), or LABEL=any of these: the label "
    "names the fixture position in every line about the port (plain text: no control characters).";

// The common way out for a refusal before the run starts. The reason goes to err for people, and
// under --json to out as well, so a program that reads just standard output learns of it. It
// returns the usage code, which lets callers write "return Refuse(...)".
int Refuse(const std::string& reason, const FlashOptions& options, std::ostream& out, std::ostream& err) {
    err << "drovik-cli: " << reason << std::endl;
    if (options.bJson) WriteJsonError(out, kExitUsage, reason);
    return kExitUsage;
}

// The limit of each wait for the module, or why --wait is refused.
std::optional<DWORD> WaitLimit(const FlashOptions& options, std::string& error) {
    // Without --wait there is no limit, and the session gets INFINITE as its wait.
    if (!options.waitSeconds) return INFINITE;
    // Below a millisecond a wait would round to none at all.
    if (!(*options.waitSeconds >= 0.001) || *options.waitSeconds > 86400.0 * 7) {
        // The test is written as "not at least 0.001" so that NaN, for which each comparison is
        // false, is refused too. The upper bound is 86400 * 7 = 604800 seconds.
        error = "--wait takes a number of seconds from 0.001 to a week (604800)";
        return std::nullopt;
    }
    // Seconds become whole milliseconds, rounded to the nearest: 0.001 gives 1 and 2.5 gives 2500.
    // The longest wait allowed gives 604800000, which fits a 32-bit DWORD and stays clear of
    // INFINITE.
    return static_cast<DWORD>(std::llround(*options.waitSeconds * 1000));
}

}  // namespace

const char* FlashExitCodes() { return kFlashExitCodes; }

// CLI11 keeps references to the fields of a and fills them while parsing, so a must outlive the
// parse and must not move. Flags and a few plain options write straight into a.options. Options
// that may also come from the station file get a field of their own plus a saved CLI::Option
// pointer, and FlashOptionsOf copies them over later if they were given.
CLI::App* AddFlashCommand(CLI::App& app, FlashArguments& a) {
    CLI::App* command = app.add_subcommand("flash", "Flash the image on every port given, all at once");
    command->footer(kFlashExitCodes);
    a.pImage = command->add_option("IMAGE", a.image, "The image file (*.pmx); may come from the station file instead");
    // A vector option in CLI11 would otherwise take several values in a row, so "-p COM1
    // image.pmx" could swallow the image as a second port. With expected(1) each -p takes one
    // value, and TakeAll gathers the repeated ones in the order given.
    command->add_option("-p,--port", a.options.choices.ports, kPortHelp)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("PORT");
    a.pStationFile = command->add_option(
        "--station", a.stationFile,
        "A station file (TOML): the station's name, image, records and positions; an option given here wins "
        "over the file, and -p replaces its positions");
    a.pStationFile->type_name("FILE");
    a.pSha256 = command->add_option("--sha256", a.sha256,
                                    "Refuse the image unless its SHA-256 is HEX, before any port is touched");
    a.pSha256->type_name("HEX");
    a.pStationName = command->add_option("--station-name", a.stationName,
                                         "The station's name in every record (default: the host name)");
    a.pStationName->type_name("NAME");
    a.pRecords = command->add_option(
        "--records", a.records,
        "Keep one record per unit in this SQLite file (default: $XDG_STATE_HOME/drovik/records.sqlite)");
    a.pRecords->type_name("FILE");
    // The exclusion needs the option object that add_option stored in a.pRecords just above, so
    // --records has to be added first. Giving both is then a parse error.
    command->add_flag("--no-records", a.options.choices.noRecords, "Keep no records")->excludes(a.pRecords);
    a.pLineDb = command->add_option(
        "--line-db", a.lineDb,
        "Forward every record to the line's shared database (PostgreSQL): a libpq connection string or URI "
        "without a password (libpq reads it from ~/.pgpass, PGPASSFILE or PGPASSWORD); records wait here "
        "while it is away");
    a.pLineDb->type_name("URL");
    a.pMetrics = command->add_option(
        "--metrics", a.metrics,
        "Serve Prometheus metrics on http://ADDR/metrics (127.0.0.1:9464; :9464 for every address); refused "
        "before any port is touched when ADDR cannot be listened on");
    a.pMetrics->type_name("ADDR");
    a.pWait = command->add_option(
        "--wait", a.waitSeconds,
        "Give up when the module has not answered within SECONDS (0.001 or more): its reset announcement, "
        "and again the first stage's sync lines. With --loop a position waits for its next module as long "
        "as it takes, and SECONDS limits only the first stage's answer. By default wait until interrupted");
    a.pWait->type_name("SECONDS");
    command->add_flag("--json", a.options.bJson, "JSON Lines on stdout, one event per line; human text on stderr");
    // Bound to an int, the flag counts its uses; FlashOptionsOf tests for more than zero, so -q
    // twice means the same as once.
    command->add_flag("-q,--quiet", a.nQuiet, "Only failures, completions and the final table");
    command->add_flag("-v,--verbose", a.nVerbose, "Also the image's size, SHA-256 and least time on the wire");
    command
        ->add_option("--log-dir", a.options.logDir,
                     "Write one log per port in this folder (made if missing): the module's lines, each frame "
                     "and its reply, each resend's reason, each unit's end")
        ->type_name("DIR");
    command->add_flag("--trace", a.options.bTrace, "With --log-dir: the logs also hold the engine's raw trace lines");
    command
        ->add_option("--summary", a.options.summaryPath,
                     "Write the final table as JSON to FILE, whole or not at all (through a temporary file "
                     "in its folder)")
        ->type_name("FILE");
    a.pScanner = command->add_option(
        "--scanner", a.scanner,
        "A barcode scanner that is a serial device (a path, a /dev/serial/by-id or by-path link, COM1 to COM8), "
        "held for the whole run: a position's label scanned selects it, and the next scan is its module's "
        "serial number; with one position waiting a module's scan goes to it");
    a.pScanner->type_name("DEVICE");
    a.pScannerLine = command->add_option("--scanner-line", a.scannerLine,
                                         "The scanner's line settings (default 9600,8N1)");
    a.pScannerLine->type_name("BAUD,FORMAT");
    command->add_flag("--unit-id-required", a.options.choices.unitIds.bRequired,
                      "A module is flashed only once its serial number is scanned: one that answers first waits "
                      "for its scan (unit_id = \"required\" in the station file)");
    command->add_flag("--allow-reflash", a.options.choices.unitIds.bAllowReflash,
                      "Flash a scanned module again although its last unit done wrote this same image (by "
                      "default it is refused; a rework scan prefix allows it for one module)");
    a.pOperator =
        command->add_option("--operator", a.operatorName,
                            "Who runs the station, in every record (it identifies; it does not "
                            "authenticate); required where the station file says ask_operator = true");
    a.pOperator->type_name("NAME");
    a.pLockAfter = command->add_option("--lock-after", a.nLockAfter,
                                       "With records: lock a position after N failed units in a row "
                                       "(default 3; 0: never); a stop, a switch-off or a lost adapter is no "
                                       "module's failure. A locked position takes no module until "
                                       "drovik-cli position release");
    // The range check runs during the parse, so a number outside 0 to kMaxLockAfter never reaches
    // the station plan. Zero is allowed because it switches this lock off.
    a.pLockAfter->type_name("N")->check(CLI::Range(0, station::kMaxLockAfter));
    a.pLockOnYieldFlag = command->add_option(
        "--lock-on-yield-flag", a.lockOnYieldFlag,
        "Also lock a position when the flag of drovik-cli yield fires for it on today's units (local day): "
        "true (the default) or false");
    // Kept as text and not as a flag, so that an explicit "false" can be told from an option not
    // given. The check leaves two possible words, which is why FlashOptionsOf needs to compare
    // with "true" alone.
    a.pLockOnYieldFlag->type_name("BOOL")->check(CLI::IsMember({"true", "false"}));
    command->add_flag("--loop", a.options.bLoop,
                      "Station mode: after each module, done or failed, its port waits for the next module's "
                      "reset, until interrupted. A module still connected is never flashed twice: the next "
                      "module is taken only once the line has been quiet for 2 s");
    return command;
}

// Runs after the parse and leaves the arguments untouched: it copies a.options, which already
// holds the flags, and lays the options that were really given over the copy. What was not given
// stays unset, and PlanStation can then take it from the station file.
std::optional<FlashOptions> FlashOptionsOf(const FlashArguments& a, std::string& error) {
    if (a.nQuiet > 0 && a.nVerbose > 0) {
        error = "-q and -v say opposite things; give one of them";
        return std::nullopt;
    }
    FlashOptions options = a.options;
    // Folds the two counters into one level: -q gives -1, -v or -vv gives 1, neither gives 0. The
    // check above has already ruled out both at once.
    options.nVerbosity = a.nQuiet > 0 ? -1 : a.nVerbose > 0 ? 1 : 0;
    // Asks whether the option appeared, not what its value is, so "--lock-after 0" counts as given
    // although 0 is also the field's initial value. The null test covers arguments that were never
    // added to an app.
    auto given = [](const CLI::Option* option) { return option != nullptr && option->count() > 0; };
    if (given(a.pWait)) options.waitSeconds = a.waitSeconds;
    if (given(a.pImage)) options.choices.image = a.image;
    if (given(a.pStationFile)) options.choices.stationFile = a.stationFile;
    if (given(a.pSha256)) options.choices.sha256 = a.sha256;
    if (given(a.pStationName)) options.choices.name = a.stationName;
    if (given(a.pRecords)) options.choices.records = a.records;
    if (given(a.pLineDb)) options.choices.lineDb = a.lineDb;
    if (given(a.pMetrics)) options.choices.metrics = a.metrics;
    if (given(a.pScanner)) options.choices.unitIds.scanner = a.scanner;
    if (given(a.pScannerLine)) options.choices.unitIds.scannerLine = a.scannerLine;
    if (given(a.pOperator)) options.choices.operatorName = a.operatorName;
    if (given(a.pLockAfter)) options.choices.lockAfter = a.nLockAfter;
    if (given(a.pLockOnYieldFlag)) options.choices.lockOnYieldFlag = a.lockOnYieldFlag == "true";
    return options;
}

int RunFlash(const FlashOptions& options, std::ostream& out, std::ostream& err, StopSource& stop) {
    // Under --json standard output carries JSON Lines and nothing else, so the text for people
    // moves to err.
    std::ostream& human = options.bJson ? err : out;

    // Everything that can be refused is refused before any port is touched.
    std::string error;
    // The plan comes first because the checks that follow read it: the number of positions, the
    // scanners, the operator and the unit id policy.
    std::optional<StationPlan> plan = PlanStation(options.choices, error);
    if (!plan) return Refuse(error, options, out, err);
    // The need for open files grows with the number of positions and with whether logs are kept,
    // so it is settled here, not in the middle of a run.
    if (!MakeRoomForPorts(plan->positions.size(), !options.logDir.empty(), error)) return Refuse(error, options, out, err);
    // With any policy but Off the run depends on serial numbers being scanned, and a plan without
    // a scanner has no source for them. The message names the policy in force, for example unit_id
    // = "required".
    if (plan->unitIds.rules.policy != UnitIdPolicy::Off && !plan->unitIds.AnyScanner())
        return Refuse(std::string("unit_id = \"") + UnitIdPolicyName(plan->unitIds.rules.policy) +
                          "\" needs a scanner: give --scanner DEVICE, or scanner = \"...\" in the station file",
                      options, out, err);
    // The operator's name lands in each record, so a missing one has to stop the run before the
    // first unit.
    if (plan->bAskOperator && plan->operatorName.empty())
        return Refuse("the station file asks for the operator (ask_operator = true): give --operator NAME",
                      options, out, err);
    const std::optional<DWORD> waitMs = WaitLimit(options, error);
    if (!waitMs) return Refuse(error, options, out, err);
    if (options.bTrace && options.logDir.empty())
        return Refuse("--trace writes the engine's trace into the logs: give --log-dir too", options, out, err);
    // Live rows need a stream that is both a terminal and meant for people. The width function is
    // empty when out is no terminal, and JSON output rules the rows out even when it is one.
    const bool bTerminal = !options.bJson && options.terminalWidth;
    SessionSettings settings;
    // The plan is moved from here on, so plan must not be read again; later code goes through
    // session->Plan().
    settings.plan = std::move(*plan);
    settings.dwWaitMs = *waitMs;
    settings.bLoop = options.bLoop;
    settings.bKeepTraces = options.bTrace;
    settings.bPortLogs = !options.logDir.empty();
    // The tick sets how often the run turns without any event. Rows with running clocks need one
    // each 500 ms; plain lines need none, unless the watchdog below asks for it.
    settings.dwTickMs = bTerminal ? kRowsRedrawMs : INFINITE;
    settings.forwarderWarnAfter = options.forwarderWarnAfter;
    settings.forwarderDrain = options.forwarderDrain;
    // Under a service manager's watchdog the run turns at least as often as
    // the watchdog pings.
    ServiceManagerSettings manager = ServiceManagerSettings::FromEnvironment();
    // Half the watchdog time leaves a margin before it expires. A 30 s watchdog gives 15000 ms:
    // without live rows the tick drops from INFINITE to 15000, with them the shorter 500 stays. No
    // socket or a zero watchdog leaves the tick alone. This reads manager, so it must come before
    // manager is moved into the relay.
    if (const auto turn = std::chrono::duration_cast<std::chrono::milliseconds>(manager.watchdog / 2);
        !manager.socket.empty() && turn.count() > 0)
        settings.dwTickMs = std::min(settings.dwTickMs, static_cast<DWORD>(turn.count()));
    // The records (and the forwarder on them) are opened before any port is
    // touched: a station that cannot keep its records does not start.
    const std::unique_ptr<StationSession> session = StationSession::Open(std::move(settings), error);
    if (!session) {
        err << "drovik-cli: " << error << std::endl;
        return kExitUsage;
    }
    // References into the session's own plan; they hold as long as session does, which is until
    // this function returns.
    const StationPlan& station = session->Plan();
    const Image& image = station.image;

    // Collected in position order, so that LogPaths gets the labels in the same order as the
    // positions the report is given.
    std::vector<std::string> labels;
    for (const PortArgument& position : station.positions) labels.push_back(position.label);
    // Gathers what the run writes (summary, logs, records) together with what it reads (image,
    // station file), so CheckOutputs can judge all the paths against each other in one go.
    OutputPaths outputs;
    outputs.summary = options.summaryPath;
    outputs.logDir = options.logDir;
    outputs.logs = LogPaths(options.logDir, labels);
    outputs.inputs = {image.path};
    if (options.choices.stationFile) outputs.inputs.push_back(*options.choices.stationFile);
    // Two cases add nothing: records is unset, or it is set but holds an empty path.
    if (station.records && !station.records->empty()) outputs.others.push_back(*station.records);
    if (!CheckOutputs(outputs, error)) return Refuse(error, options, out, err);

    // The JSON stream is passed as null without --json, and the terminal functions as empty ones
    // unless live rows are possible, so the report learns its mode from its arguments.
    Report report(human, options.bJson ? &out : nullptr, err,
                  ReportOptions{options.bJson, options.nVerbosity, outputs.logs, options.bTrace,
                                bTerminal ? options.terminalWidth : std::function<int()>(),
                                bTerminal ? options.terminalHeight : std::function<int()>()});
    // Before Start, so that the opening lines stand ahead of any event from a port.
    report.Begin(image, session->Positions(), session->RunId());
    ServiceRelay service(report, *session, stop, std::move(manager));
    // The table and the summary are written as soon as the run has ended,
    // on the session's thread, before the forwarder drains: nothing a
    // person needs waits on the line.
    int nExitCode = 0;
    // Has to be set before Start, since a short run could otherwise end without it. The lambda
    // holds references to this function's locals, which stay alive because Wait() is called below;
    // nExitCode is read here only after Wait has returned.
    report.SetAtRunEnd([&](int nRunExitCode, const std::vector<UnitOutcome>& outcomes) {
        nExitCode = nRunExitCode;
        // The units' results are only as good as the record of them.
        if (report.OutputFailed()) nExitCode = kExitRecords;
        // Finish is given the exit code so far, so a failure known by now is already in it. Finish
        // writes output too and may be the first to fail, hence the second look right after it.
        report.Finish(outcomes, nExitCode);
        if (report.OutputFailed()) nExitCode = kExitRecords;
        if (options.summaryPath.empty()) return;
        std::string summaryError;
        // The summary carries the code as it stands after the table was written. If writing the
        // summary itself fails, the code changes to kExitRecords below, after this text was made.
        const std::string summary = SummaryJson(image, outcomes, nExitCode, session->RunId()).dump(2) + "\n";
        if (!WriteWholeFile(options.summaryPath, summary, summaryError)) {
            report.WriteFailed("cannot write the summary " + options.summaryPath + ": " + summaryError +
                               "; the table above is the run's only record");
            nExitCode = kExitRecords;
        }
    });
    session->Start(service, stop);
    session->Wait();
    // Read after Wait, when the forwarder has had its time to drain, so what is counted here is
    // really left over.
    const ForwarderState& line = session->ForwarderAtEnd();
    // Builds one sentence from two counts and their plurals: 3 records and 1 event give "3 records
    // and 1 position event still wait for ...", and a count of zero drops out with its "and".
    // Forwards() is tested first because the text dereferences station.lineDb. Leftovers do not
    // change the exit code, and the connection string is shown in its redacted form.
    if (session->Forwards() && (line.nWaiting != 0 || line.nEventsWaiting != 0))
        report.Note((line.nWaiting != 0 ? std::to_string(line.nWaiting) + " record" + (line.nWaiting == 1 ? "" : "s")
                                        : std::string()) +
                    (line.nWaiting != 0 && line.nEventsWaiting != 0 ? " and " : "") +
                    (line.nEventsWaiting != 0 ? std::to_string(line.nEventsWaiting) + " position event" +
                                                    (line.nEventsWaiting == 1 ? "" : "s")
                                              : std::string()) +
                    " still wait for the line's database " + RedactedConnectionString(*station.lineDb) +
                    "; they will be sent on the next run" +
                    (line.lastError.empty() ? std::string(".") : " (" + line.lastError + ")."));
    // Checked once more, because events and the note above may have been written after the run-end
    // callback took its look.
    if (report.OutputFailed()) nExitCode = kExitRecords;
    return nExitCode;
}

}  // namespace drovik::cli
