// report.cpp - see report.h.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

namespace {

using SteadyClock = std::chrono::steady_clock;
using station::Phase;
using station::UnitEventKind;
using station::UnitResult;

const char* ResendReasonCode(ResendReason reason) {
    switch (reason) {
        case ResendReason::Refused:
            return "refused";
        case ResendReason::WrongReply:
            return "wrong-reply";
        case ResendReason::NoReply:
            return "no-reply";
    }
    return "no-reply";
}

std::string FramePlace(int nFrame, int nBlock) {
    return "frame " + std::to_string(nFrame) +
           (nBlock == 0 ? std::string(" of the first stage") : " of block " + std::to_string(nBlock));
}

std::string ClockTime(WallClock::time_point time) {
    const std::time_t t = WallClock::to_time_t(time);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&t));
    return text;
}

std::string Hex8(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
    return text;
}

double SecondsSince(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

// "10:42", local time.
std::string HoursMinutes(WallClock::time_point time) {
    const std::time_t t = WallClock::to_time_t(time);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", std::localtime(&t));
    return text;
}

// A position's phase in a few words, for its live row.
std::string PhaseText(const PositionState& position) {
    switch (position.phase) {
        case Phase::Starting:
            return "starting";
        case Phase::Waiting:
            return "waiting for reset";
        case Phase::FirstStage:
            return "first stage";
        case Phase::Block:
            return "block " + std::to_string(position.block) + " of " + std::to_string(position.blocks);
        case Phase::Finishing:
            return "finishing";
        case Phase::Ended:
            // A wait that ended was no unit: the last result is an older unit's.
            if (!position.last || position.last->unit != position.units) return "stopped";
            return ResultName(position.last->result);
        case Phase::PortMissing:
            return "adapter missing since " + HoursMinutes(position.missingSince.value_or(WallClock::now()));
    }
    return "";
}

}  // namespace

std::string LogFileName(const std::string& label) {
    std::string name;
    for (char c : label) {
        const bool bKept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        name += bKept ? c : '_';
    }
    // "." and ".." would name folders, not files.
    if (name.find_first_not_of('.') == std::string::npos) name = "_" + name;
    return name + ".log";
}

nlohmann::ordered_json SummaryJson(const Image& image, const std::vector<UnitOutcome>& outcomes, int nExitCode) {
    nlohmann::ordered_json units = nlohmann::ordered_json::array();
    for (const UnitOutcome& outcome : outcomes) {
        units.push_back({{"port", outcome.label},
                         {"unit", outcome.unit},
                         {"device", outcome.device},
                         {"started", IsoTime(outcome.started)},
                         {"ended", IsoTime(outcome.ended)},
                         {"result", ResultName(outcome.result)},
                         {"duration_s", std::round(outcome.seconds * 10) / 10},
                         {"resends", outcome.resends},
                         {"code", outcome.code},
                         {"reason", outcome.reason}});
    }
    return {{"schema", kJsonSchema},
            {"image", {{"path", image.path}, {"bytes", image.bytes.size()}, {"sha256", image.sha256}}},
            {"exit_code", nExitCode},
            {"units", units}};
}

Report::Report(std::ostream& human, std::ostream* json, ReportOptions options)
    : m_Human(human), m_pJson(json), m_Options(std::move(options)) {
    if (m_Options.terminalWidth) m_pLive = std::make_unique<LiveRows>(m_Human, m_Options.terminalWidth);
}

Report::~Report() = default;

void Report::Note(const std::string& text) {
    if (m_pLive) {
        m_pLive->PrintAbove(text);
    } else {
        m_Human << text << std::endl;
    }
}

void Report::Begin(const Image& image, const std::vector<PositionState>& positions) {
    m_pImage = &image;
    m_pPositions = &positions;
    for (const PositionState& position : positions) {
        std::unique_ptr<std::ofstream> log;
        if (!m_Options.logDir.empty()) {
            const std::string path = m_Options.logDir + "/" + LogFileName(position.label);
            log = std::make_unique<std::ofstream>(path, std::ios::app);
            if (!*log) {
                Note("cannot write the log " + path + "; going on without it. Check that the folder exists.");
                log.reset();
            }
        }
        m_Logs.push_back(std::move(log));
    }
    if (m_Options.nVerbosity > 0) {
        std::ostringstream line;
        line << "image " << image.path << ": " << image.bytes.size() << " bytes, " << image.shape.blocks
             << " blocks, sha256 " << image.sha256 << ", at least " << FormatDuration(image.WireSeconds())
             << " on the wire";
        Note(line.str());
    }
}

void Report::Line(int nPort, WallClock::time_point time, const std::string& text, bool bResult) {
    // Live rows show the progress; only results go above them as lines.
    if ((m_Options.nVerbosity < 0 || m_pLive) && !bResult) return;
    Note(ClockTime(time) + "  " + Position(nPort).label + "  " + text);
}

void Report::Json(int nPort, WallClock::time_point time, const char* pszEvent, nlohmann::ordered_json data) {
    if (m_pJson == nullptr) return;
    nlohmann::ordered_json event = {{"schema", kJsonSchema}, {"time", IsoTime(time)}};
    const PositionState& position = Position(nPort);
    event["port"] = position.label;
    event["unit"] = position.units;
    event["event"] = pszEvent;
    for (auto& [key, value] : data.items()) event[key] = value;
    *m_pJson << event.dump() << std::endl;
}

void Report::Log(int nPort, WallClock::time_point time, const std::string& text) {
    std::ofstream* log = m_Logs[static_cast<std::size_t>(nPort)].get();
    if (log != nullptr) *log << IsoTime(time) << ' ' << text << std::flush;
}

void Report::PositionEvent(int n, const UnitEvent& event) {
    const PositionState& position = Position(n);
    switch (event.kind) {
        case UnitEventKind::Began:
            Log(n, event.time,
                "=== unit " + std::to_string(position.units) + " on " + position.label + " (" +
                    (position.device.empty() ? "no device" : position.device) + "), image " + m_pImage->path +
                    ", sha256 " + m_pImage->sha256 + "\n");
            break;
        case UnitEventKind::Step:
            Step(n, event.time, event.step);
            break;
        case UnitEventKind::Trace:
            Log(n, event.time, event.traceLine);
            break;
        case UnitEventKind::PortLost:
            Line(n, event.time, "port lost (" + event.reason + "); waiting for it to come back", true);
            Json(n, event.time, "port-lost", {{"device", position.device}, {"reason", event.reason}});
            Log(n, event.time, "=== port lost: " + event.reason + "\n");
            break;
        case UnitEventKind::PortBack:
            Line(n, event.time, "port back: " + position.device, true);
            Json(n, event.time, "port-back", {{"device", position.device}});
            Log(n, event.time, "=== port back\n");
            break;
        case UnitEventKind::Progress:
        case UnitEventKind::Ended:
        case UnitEventKind::PortDone:
            break;
    }
}

void Report::Step(int n, WallClock::time_point time, const CDownloadStep& step) {
    const PositionState& position = Position(n);
    switch (step.kind) {
        case DownloadStepKind::WaitingForModule:
            Line(n, time, "waiting: reset the module on " + position.label + " now (" + position.device + ")", false);
            Json(n, time, "waiting", {{"device", position.device}});
            break;
        case DownloadStepKind::ModuleDetected:
            Line(n, time, "module detected", false);
            Json(n, time, "detected", nlohmann::ordered_json::object());
            break;
        case DownloadStepKind::FirstStageSent:
            Line(n, time, "first stage sent", false);
            Json(n, time, "first-stage-sent", nlohmann::ordered_json::object());
            break;
        case DownloadStepKind::BlockProgrammed:
            Line(n, time, "block " + std::to_string(step.nBlock) + " of " + std::to_string(step.nBlocks) + " programmed",
                 false);
            Json(n, time, "block-programmed", {{"block", step.nBlock}, {"blocks", step.nBlocks}});
            break;
        case DownloadStepKind::Resend:
            Line(n, time, "resend " + FramePlace(step.nFrame, step.nBlock) + " (" + ResendReasonCode(step.reason) + ")",
                 false);
            Json(n, time, "resend",
                 {{"block", step.nBlock},
                  {"frame", step.nFrame},
                  {"attempt", step.nAttempt},
                  {"address", Hex8(step.dwAddress)},
                  {"reason", ResendReasonCode(step.reason)}});
            break;
        case DownloadStepKind::Completed:
        case DownloadStepKind::Failed:
            // Told once the unit has ended and is kept in the records.
            break;
    }
}

void Report::UnitEnded(int n, const UnitOutcome& outcome) {
    const WallClock::time_point time = outcome.ended;
    if (outcome.result == UnitResult::Done) {
        ++m_nDone;
        Line(n, time, "completed: the module holds the whole image", true);
        Json(n, time, "completed", nlohmann::ordered_json::object());
    } else {
        if (outcome.result != UnitResult::Stopped) ++m_nFailed;
        Line(n, time, std::string(ResultName(outcome.result)) + ": " + outcome.reason, true);
        Json(n, time, "failed",
             {{"result", ResultName(outcome.result)}, {"code", outcome.code}, {"reason", outcome.reason}});
    }
    Log(n, time,
        "=== " + outcome.label + ": " + ResultName(outcome.result) + " after " + FormatDuration(outcome.seconds) + ", " +
            std::to_string(outcome.resends) + " resends" + (outcome.reason.empty() ? "" : "; " + outcome.reason) +
            "\n");
}

std::vector<std::string> Report::Rows() const {
    std::size_t nLabel = 4;
    for (const PositionState& position : *m_pPositions) nLabel = std::max(nLabel, position.label.size());
    std::vector<std::string> rows;
    for (const PositionState& position : *m_pPositions) {
        std::ostringstream row;
        row << std::left << std::setw(static_cast<int>(nLabel)) << position.label << "  " << std::setw(18)
            << PhaseText(position) << std::right << std::setw(4) << position.percent << " %  " << std::setw(3)
            << position.resends << " resends";
        if (position.running) {
            row << "  " << HoursMinutesSeconds(SecondsSince(position.startedClock));
            if (position.detected)
                row << "  ETA "
                    << HoursMinutesSeconds(m_pImage->WireSeconds() - SecondsSince(position.detectedClock));
        }
        rows.push_back(row.str());
    }
    rows.push_back("done " + std::to_string(m_nDone) + ", failed " + std::to_string(m_nFailed) +
                   "   (Ctrl-C stops every port)");
    return rows;
}

void Report::Tick() {
    if (m_pLive) m_pLive->Draw(Rows());
}

void Report::Finish(const std::vector<UnitOutcome>& outcomes, int nExitCode) {
    if (m_pLive) {
        m_pLive->Draw(Rows());
        m_pLive->Close();
    }
    std::size_t nPortWidth = 4;
    for (const UnitOutcome& o : outcomes) nPortWidth = std::max(nPortWidth, o.label.size());
    std::ostringstream table;
    table << std::left << std::setw(static_cast<int>(nPortWidth)) << "PORT" << "  " << std::setw(4) << "UNIT"
          << "  " << std::setw(10) << "RESULT" << "  " << std::setw(8) << "STARTED" << "  " << std::setw(8)
          << "ENDED" << "  " << std::setw(15) << "DURATION" << "  " << std::setw(7) << "RESENDS"
          << "  REASON\n";
    for (const UnitOutcome& o : outcomes) {
        std::ostringstream row;
        row << std::left << std::setw(static_cast<int>(nPortWidth)) << o.label << "  " << std::setw(4) << o.unit
            << "  " << std::setw(10) << ResultName(o.result) << "  " << ClockTime(o.started) << "  "
            << ClockTime(o.ended) << "  " << std::setw(15) << FormatDuration(o.seconds) << "  " << std::setw(7)
            << o.resends << "  " << o.reason;
        std::string text = row.str();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        table << text << '\n';
    }
    m_Human << table.str() << std::flush;

    if (m_pJson != nullptr) {
        nlohmann::ordered_json event = SummaryJson(*m_pImage, outcomes, nExitCode);
        event["time"] = IsoTime(WallClock::now());
        event["port"] = nullptr;
        event["event"] = "summary";
        *m_pJson << event.dump() << std::endl;
    }
}

}  // namespace drovik::cli
