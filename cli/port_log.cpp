// port_log.cpp - see port_log.h.
#include "cli/port_log.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "protocol/FrameFormat.h"
#include "station/image.h"
#include "station/iso_time.h"
#include "station/text_format.h"

namespace drovik::cli {

using station::WallClock;

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsHexLine(const std::string& line, std::size_t nDigits) {
    if (line.size() != nDigits + 2 || line.compare(nDigits, 2, "\r\n") != 0) return false;
    for (std::size_t i = 0; i < nDigits; ++i)
        if (std::isxdigit(static_cast<unsigned char>(line[i])) == 0) return false;
    return true;
}

// What a resend's reason means, for the frame's line.
const char* ResendWords(ResendReason reason) {
    switch (reason) {
        case ResendReason::Refused:
            return "refused";
        case ResendReason::WrongReply:
            return "answered for another frame";
        case ResendReason::NoReply:
            return "no reply";
    }
    return "no reply";
}

}  // namespace

PortLog::PortLog(std::string path, bool bRaw) : m_Path(std::move(path)), m_bRaw(bRaw) {}

PortLog::~PortLog() {
    if (m_pFile != nullptr) std::fclose(m_pFile);
}

bool PortLog::Open() {
    m_pFile = std::fopen(m_Path.c_str(), "a");
    if (m_pFile == nullptr) {
        m_bFailed = true;
        m_Error = std::strerror(errno);
        return false;
    }
    return true;
}

void PortLog::Write(WallClock::time_point time, const std::string& text) {
    if (m_pFile == nullptr || m_bFailed) return;
    const std::string line = station::IsoTime(time) + ' ' + text;
    // Each line reaches the file at once: a log is read while the station
    // runs, and a full disk is found at the line it cost.
    if (std::fputs(line.c_str(), m_pFile) < 0 || std::fflush(m_pFile) != 0) {
        m_bFailed = true;
        m_Error = std::strerror(errno);
    }
}

void PortLog::Line(WallClock::time_point time, const std::string& text) { Write(time, text + "\n"); }

void PortLog::Began(WallClock::time_point time, const std::string& header, int nBlocks) {
    m_bImagePhase = false;
    m_nChunk = m_nBlock = 0;
    m_nBlocks = nBlocks;
    m_ModuleLine.clear();
    m_Frame.reset();
    Line(time, "=== " + header);
}

void PortLog::SettleFrame(WallClock::time_point time, const std::string& outcome) {
    if (!m_Frame) return;
    Line(time, *m_Frame + ": " + outcome);
    m_Frame.reset();
}

void PortLog::EndModuleLine(WallClock::time_point time) {
    if (m_ModuleLine.empty()) return;
    Line(time, "module: \"" + m_ModuleLine + "\"");
    m_ModuleLine.clear();
}

void PortLog::Step(WallClock::time_point time, const CDownloadStep& step) {
    switch (step.kind) {
        case DownloadStepKind::WaitingForModule:
            Line(time, "waiting for the module's reset announcement");
            break;
        case DownloadStepKind::ModuleDetected:
            EndModuleLine(time);
            Line(time, "module detected: its announcement answered");
            break;
        case DownloadStepKind::FirstStageSent:
            EndModuleLine(time);
            Line(time, "the first stage announced itself and was answered");
            break;
        case DownloadStepKind::BlockProgrammed:
            Line(time, "block " + std::to_string(step.nBlock) + " of " + std::to_string(step.nBlocks) + " programmed");
            break;
        case DownloadStepKind::Resend:
            SettleFrame(time, std::string(ResendWords(step.reason)) + "; sent again (attempt " +
                                  std::to_string(step.nAttempt + 1) + " of 4)");
            break;
        case DownloadStepKind::Completed:
            break;
        case DownloadStepKind::Failed:
            SettleFrame(time, step.failure.Code());
            break;
    }
}

void PortLog::Trace(WallClock::time_point time, const std::string& line) {
    if (m_bRaw) Write(time, "trace " + line);
    // One received byte of an announcement: "<c>\n".
    if (line.size() == 4 && line[0] == '<' && line[2] == '>' && line[3] == '\n') {
        const unsigned char c = static_cast<unsigned char>(line[1]);
        if (c == '\r' || c == '\n') {
            EndModuleLine(time);
        } else if (m_ModuleLine.size() < 200) {
            if (c >= 0x20 && c < 0x7F) {
                m_ModuleLine += static_cast<char>(c);
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                m_ModuleLine += escaped;
            }
        }
        return;
    }
    // A frame: its address line, then its checksum line.
    if (StartsWith(line, "sent ") && IsHexLine(line.substr(5), 8)) {
        SettleFrame(time, "accepted");
        const unsigned long dwAddress = std::stoul(line.substr(5, 8), nullptr, 16);
        const std::string place = m_bImagePhase ? "block " + std::to_string(m_nBlock)
                                                : "first stage chunk " + std::to_string(m_nChunk);
        m_Frame = place + " frame " + std::to_string(dwAddress / kFrameSize + 1) + " (address " + line.substr(5, 8) + ")";
        m_bFrameHasChecksum = false;
        return;
    }
    if (m_Frame && !m_bFrameHasChecksum && IsHexLine(line, 4)) {
        *m_Frame += ", checksum " + line.substr(0, 4);
        m_bFrameHasChecksum = true;
        return;
    }
    if (StartsWith(line, "Send 0x")) {
        SettleFrame(time, "accepted");
        if (m_bImagePhase) return;  // the block's own line said its size
        const unsigned long nBytes = std::stoul(line.substr(7), nullptr, 16);
        Line(time, "first stage chunk " + std::to_string(++m_nChunk) + ": " +
                       station::CountWithNoun(nBytes, "byte", "bytes") + " in " +
                       station::CountWithNoun(static_cast<std::uint64_t>(FrameCount(static_cast<long long>(nBytes))), "frame",
                                        "frames"));
    } else if (StartsWith(line, "send sub_end")) {
        SettleFrame(time, "accepted");
        Line(time, "SUB_END sent: the first stage is in; waiting for it to announce itself");
    } else if (StartsWith(line, "start downlaod")) {
        m_bImagePhase = true;
    } else if (StartsWith(line, "blksz = ")) {
        SettleFrame(time, "accepted");
        unsigned long nRead = 0;
        const std::size_t at = line.find("rdcnt = ");
        if (at != std::string::npos) nRead = std::stoul(line.substr(at + 8));
        Line(time, "block " + std::to_string(++m_nBlock) + " of " + std::to_string(m_nBlocks) + ": " +
                       station::CountWithNoun(nRead, "byte", "bytes") + " of the image");
    } else if (StartsWith(line, "sent PROG")) {
        SettleFrame(time, "accepted");
        Line(time, "PROG sent: block " + std::to_string(m_nBlock) + " is being programmed (5 s)");
    } else if (StartsWith(line, "sent EOT")) {
        Line(time, "EOT sent");
    }
}

void PortLog::Ended(WallClock::time_point time, const station::UnitOutcome& outcome) {
    SettleFrame(time, outcome.code.empty() ? "accepted" : outcome.code);
    EndModuleLine(time);
    Line(time, "=== " + outcome.label + ": " + station::ResultName(outcome.result) + " after " +
                   station::FormatDuration(outcome.seconds) + ", " +
                   station::CountWithNoun(static_cast<std::uint64_t>(outcome.resends), "resend", "resends") +
                   (outcome.reason.empty() ? "" : "; " + outcome.reason));
}

}  // namespace drovik::cli
