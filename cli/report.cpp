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
    : m_Human(human), m_pJson(json), m_Options(std::move(options)) {}

Report::~Report() = default;

void Report::Note(const std::string& text) { m_Human << text << std::endl; }

void Report::Begin(const Image& image, const std::vector<std::pair<std::string, std::string>>& labelsAndDevices) {
    for (const auto& [label, device] : labelsAndDevices) {
        m_Labels.push_back(label);
        m_Devices.push_back(device);
        m_Detected.push_back(false);
        std::unique_ptr<std::ofstream> log;
        if (!m_Options.logDir.empty()) {
            const std::string path = m_Options.logDir + "/" + LogFileName(label);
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
    const WallClock::time_point now = WallClock::now();
    for (std::size_t i = 0; i < m_Labels.size(); ++i) {
        Log(static_cast<int>(i), now,
            "=== unit on " + m_Labels[i] + " (" + (m_Devices[i].empty() ? "no device" : m_Devices[i]) + "), image " +
                image.path + ", sha256 " + image.sha256 + "\n");
    }
}

void Report::Line(int nUnit, WallClock::time_point time, const std::string& text, bool bAlwaysShown) {
    if (m_Options.nVerbosity < 0 && !bAlwaysShown) return;
    m_Human << ClockTime(time) << "  " << m_Labels[static_cast<std::size_t>(nUnit)] << "  " << text << std::endl;
}

void Report::Json(int nUnit, WallClock::time_point time, const char* pszEvent, nlohmann::ordered_json data) {
    if (m_pJson == nullptr) return;
    nlohmann::ordered_json event = {{"schema", kJsonSchema}, {"time", IsoTime(time)}};
    event["port"] = nUnit >= 0 ? nlohmann::ordered_json(m_Labels[static_cast<std::size_t>(nUnit)]) : nlohmann::ordered_json(nullptr);
    event["event"] = pszEvent;
    for (auto& [key, value] : data.items()) event[key] = value;
    *m_pJson << event.dump() << std::endl;
}

void Report::Log(int nUnit, WallClock::time_point time, const std::string& text) {
    std::ofstream* log = m_Logs[static_cast<std::size_t>(nUnit)].get();
    if (log != nullptr) *log << IsoTime(time) << ' ' << text << std::flush;
}

void Report::Event(const UnitEvent& event) {
    const int n = event.nUnit;
    if (event.kind == UnitEventKind::Trace) {
        Log(n, event.time, event.traceLine);
        return;
    }
    if (event.kind != UnitEventKind::Step) return;
    const CDownloadStep& step = event.step;
    switch (step.kind) {
        case DownloadStepKind::WaitingForModule: {
            const std::string& device = m_Devices[static_cast<std::size_t>(n)];
            Line(n, event.time, "waiting: reset the module on " + m_Labels[static_cast<std::size_t>(n)] + " now (" + device + ")",
                 false);
            Json(n, event.time, "waiting", {{"device", device}});
            break;
        }
        case DownloadStepKind::ModuleDetected:
            m_Detected[static_cast<std::size_t>(n)] = true;
            Line(n, event.time, "module detected", false);
            Json(n, event.time, "detected", nlohmann::ordered_json::object());
            break;
        case DownloadStepKind::FirstStageSent:
            Line(n, event.time, "first stage sent", false);
            Json(n, event.time, "first-stage-sent", nlohmann::ordered_json::object());
            break;
        case DownloadStepKind::BlockProgrammed:
            Line(n, event.time,
                 "block " + std::to_string(step.nBlock) + " of " + std::to_string(step.nBlocks) + " programmed", false);
            Json(n, event.time, "block-programmed", {{"block", step.nBlock}, {"blocks", step.nBlocks}});
            break;
        case DownloadStepKind::Resend:
            Line(n, event.time,
                 "resend " + FramePlace(step.nFrame, step.nBlock) + " (" + ResendReasonCode(step.reason) + ")", false);
            Json(n, event.time, "resend",
                 {{"block", step.nBlock},
                  {"frame", step.nFrame},
                  {"attempt", step.nAttempt},
                  {"address", Hex8(step.dwAddress)},
                  {"reason", ResendReasonCode(step.reason)}});
            break;
        case DownloadStepKind::Completed:
            Line(n, event.time, "completed: the module holds the whole image", true);
            Json(n, event.time, "completed", nlohmann::ordered_json::object());
            break;
        case DownloadStepKind::Failed: {
            UnitResult result = ResultOf(step.failure.cause);
            if (result == UnitResult::Stopped && m_Detected[static_cast<std::size_t>(n)]) result = UnitResult::Incomplete;
            const std::string reason = ReasonOf(result, step.failure);
            Line(n, event.time, std::string(ResultName(result)) + ": " + reason, true);
            Json(n, event.time, "failed",
                 {{"result", ResultName(result)}, {"code", CodeOf(result, step.failure)}, {"reason", reason}});
            break;
        }
    }
}

void Report::Ended(int nUnit, const UnitOutcome& outcome) {
    const WallClock::time_point now = WallClock::now();
    Line(nUnit, now, std::string(ResultName(outcome.result)) + ": " + outcome.reason, true);
    Json(nUnit, now, "failed", {{"result", ResultName(outcome.result)}, {"code", outcome.code}, {"reason", outcome.reason}});
}

void Report::Finish(const Image& image, const std::vector<UnitOutcome>& outcomes, int nExitCode) {
    const WallClock::time_point now = WallClock::now();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const UnitOutcome& o = outcomes[i];
        Log(static_cast<int>(i), now,
            "=== " + o.label + ": " + ResultName(o.result) + " after " + FormatDuration(o.seconds) + ", " +
                std::to_string(o.resends) + " resends" + (o.reason.empty() ? "" : "; " + o.reason) + "\n");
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
        nlohmann::ordered_json event = SummaryJson(image, outcomes, nExitCode);
        event["time"] = IsoTime(now);
        event["port"] = nullptr;
        event["event"] = "summary";
        *m_pJson << event.dump() << std::endl;
    }
}

}  // namespace drovik::cli
