// report.cpp - see report.h.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace drovik::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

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

// "0:19:04"
std::string HoursMinutesSeconds(double seconds) {
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

double SecondsSince(SteadyClock::time_point since) {
    return std::chrono::duration<double>(SteadyClock::now() - since).count();
}

}  // namespace

std::string IsoTime(WallClock::time_point time) {
    const std::time_t t = WallClock::to_time_t(time);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&t));
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(ms));
    return full;
}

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
                         {"device", outcome.device},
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

void Report::Begin(const Image& image, const std::vector<std::pair<std::string, std::string>>& ports) {
    m_pImage = &image;
    for (const auto& [label, device] : ports) {
        Port port;
        port.label = label;
        port.device = device;
        port.phase = "starting";
        if (!m_Options.logDir.empty()) {
            const std::string path = m_Options.logDir + "/" + LogFileName(label);
            port.log = std::make_unique<std::ofstream>(path, std::ios::app);
            if (!*port.log) {
                Note("cannot write the log " + path + "; going on without it. Check that the folder exists.");
                port.log.reset();
            }
        }
        m_Ports.push_back(std::move(port));
    }
    if (m_Options.nVerbosity > 0) {
        std::ostringstream line;
        line << "image " << image.path << ": " << image.bytes.size() << " bytes, " << image.shape.blocks
             << " blocks, sha256 " << image.sha256 << ", at least " << FormatDuration(image.WireSeconds())
             << " on the wire";
        Note(line.str());
    }
    Tick();
}

void Report::Line(int nPort, WallClock::time_point time, const std::string& text, bool bResult) {
    // Live rows show the progress; only results go above them as lines.
    if ((m_Options.nVerbosity < 0 || m_pLive) && !bResult) return;
    Note(ClockTime(time) + "  " + m_Ports[static_cast<std::size_t>(nPort)].label + "  " + text);
}

void Report::Json(int nPort, WallClock::time_point time, const char* pszEvent, nlohmann::ordered_json data) {
    if (m_pJson == nullptr) return;
    nlohmann::ordered_json event = {{"schema", kJsonSchema}, {"time", IsoTime(time)}};
    const Port& port = m_Ports[static_cast<std::size_t>(nPort)];
    event["port"] = port.label;
    event["unit"] = port.nUnits;
    event["event"] = pszEvent;
    for (auto& [key, value] : data.items()) event[key] = value;
    *m_pJson << event.dump() << std::endl;
}

void Report::Log(int nPort, WallClock::time_point time, const std::string& text) {
    std::ofstream* log = m_Ports[static_cast<std::size_t>(nPort)].log.get();
    if (log != nullptr) *log << IsoTime(time) << ' ' << text << std::flush;
}

void Report::Event(const UnitEvent& event) {
    const int n = event.nPort;
    Port& port = m_Ports[static_cast<std::size_t>(n)];
    switch (event.kind) {
        case UnitEventKind::Began:
            ++port.nUnits;
            port.bRunning = true;
            port.bDetected = false;
            port.nPercent = 0;
            port.nResends = 0;
            port.phase = "starting";
            port.began = SteadyClock::now();
            Log(n, event.time,
                "=== unit " + std::to_string(port.nUnits) + " on " + port.label + " (" +
                    (port.device.empty() ? "no device" : port.device) + "), image " + m_pImage->path + ", sha256 " +
                    m_pImage->sha256 + "\n");
            break;
        case UnitEventKind::Step:
            Step(n, event.time, event.step);
            break;
        case UnitEventKind::Progress:
            port.nPercent = event.nPercent;
            break;
        case UnitEventKind::Trace:
            Log(n, event.time, event.traceLine);
            break;
        case UnitEventKind::Ended:
            UnitEnded(n, event.time, event.outcome);
            break;
        case UnitEventKind::PortDone:
            break;
    }
}

void Report::Step(int n, WallClock::time_point time, const CDownloadStep& step) {
    Port& port = m_Ports[static_cast<std::size_t>(n)];
    switch (step.kind) {
        case DownloadStepKind::WaitingForModule:
            port.phase = "waiting for reset";
            Line(n, time, "waiting: reset the module on " + port.label + " now (" + port.device + ")", false);
            Json(n, time, "waiting", {{"device", port.device}});
            break;
        case DownloadStepKind::ModuleDetected:
            port.bDetected = true;
            port.detected = SteadyClock::now();
            port.phase = "first stage";
            Line(n, time, "module detected", false);
            Json(n, time, "detected", nlohmann::ordered_json::object());
            break;
        case DownloadStepKind::FirstStageSent:
            port.phase = "block 1 of " + std::to_string(m_pImage->shape.blocks);
            Line(n, time, "first stage sent", false);
            Json(n, time, "first-stage-sent", nlohmann::ordered_json::object());
            break;
        case DownloadStepKind::BlockProgrammed:
            port.phase = step.nBlock < step.nBlocks
                             ? "block " + std::to_string(step.nBlock + 1) + " of " + std::to_string(step.nBlocks)
                             : "finishing";
            Line(n, time, "block " + std::to_string(step.nBlock) + " of " + std::to_string(step.nBlocks) + " programmed",
                 false);
            Json(n, time, "block-programmed", {{"block", step.nBlock}, {"blocks", step.nBlocks}});
            break;
        case DownloadStepKind::Resend:
            ++port.nResends;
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
            Line(n, time, "completed: the module holds the whole image", true);
            Json(n, time, "completed", nlohmann::ordered_json::object());
            break;
        case DownloadStepKind::Failed: {
            UnitResult result = ResultOf(step.failure.cause);
            if (result == UnitResult::Stopped && port.bDetected) result = UnitResult::Incomplete;
            const std::string reason = ReasonOf(result, step.failure);
            Line(n, time, std::string(ResultName(result)) + ": " + reason, true);
            Json(n, time, "failed",
                 {{"result", ResultName(result)}, {"code", CodeOf(result, step.failure)}, {"reason", reason}});
            break;
        }
    }
}

void Report::UnitEnded(int n, WallClock::time_point time, const UnitOutcome& outcome) {
    Port& port = m_Ports[static_cast<std::size_t>(n)];
    port.bRunning = false;
    port.phase = ResultName(outcome.result);
    if (outcome.result == UnitResult::Done) {
        ++m_nDone;
        port.nPercent = 100;
    } else if (outcome.result != UnitResult::Stopped) {
        ++m_nFailed;
    }
    Log(n, time,
        "=== " + outcome.label + ": " + ResultName(outcome.result) + " after " + FormatDuration(outcome.seconds) + ", " +
            std::to_string(outcome.resends) + " resends" + (outcome.reason.empty() ? "" : "; " + outcome.reason) +
            "\n");
}

std::optional<UnitOutcome> Report::EndedByForce(int n) {
    const Port& port = m_Ports[static_cast<std::size_t>(n)];
    if (!port.bRunning) return std::nullopt;
    UnitOutcome outcome;
    outcome.label = port.label;
    outcome.device = port.device;
    outcome.result = port.bDetected ? UnitResult::Incomplete : UnitResult::Stopped;
    outcome.seconds = SecondsSince(port.began);
    outcome.resends = port.nResends;
    outcome.code = CodeOf(outcome.result, CTransferFailure());
    outcome.reason = ReasonOf(outcome.result, CTransferFailure());
    const WallClock::time_point now = WallClock::now();
    Line(n, now, std::string(ResultName(outcome.result)) + ": " + outcome.reason, true);
    Json(n, now, "failed", {{"result", ResultName(outcome.result)}, {"code", outcome.code}, {"reason", outcome.reason}});
    UnitEnded(n, now, outcome);
    return outcome;
}

std::vector<std::string> Report::Rows() const {
    std::size_t nLabel = 4;
    for (const Port& port : m_Ports) nLabel = std::max(nLabel, port.label.size());
    std::vector<std::string> rows;
    for (const Port& port : m_Ports) {
        std::ostringstream row;
        row << std::left << std::setw(static_cast<int>(nLabel)) << port.label << "  " << std::setw(18) << port.phase
            << std::right << std::setw(4) << port.nPercent << " %  " << std::setw(3) << port.nResends << " resends";
        if (port.bRunning) {
            row << "  " << HoursMinutesSeconds(SecondsSince(port.began));
            if (port.bDetected)
                row << "  ETA " << HoursMinutesSeconds(m_pImage->WireSeconds() - SecondsSince(port.detected));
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
    table << std::left << std::setw(static_cast<int>(nPortWidth)) << "PORT" << "  " << std::setw(10) << "RESULT"
          << "  " << std::setw(15) << "DURATION" << "  " << std::setw(7) << "RESENDS"
          << "  REASON\n";
    for (const UnitOutcome& o : outcomes) {
        std::ostringstream row;
        row << std::left << std::setw(static_cast<int>(nPortWidth)) << o.label << "  " << std::setw(10)
            << ResultName(o.result) << "  " << std::setw(15) << FormatDuration(o.seconds) << "  " << std::setw(7)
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
