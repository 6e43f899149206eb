// port_log.cpp - see port_log.h.
#include "cli/port_log.h"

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
    // Reached only by a value outside the three cases.
    return "no reply";
}

}  // namespace

PortLog::PortLog(std::string path, bool bRaw) : m_Path(std::move(path)), m_bRaw(bRaw) {}

PortLog::~PortLog() {
    // The file is null when Open failed or was never called, and fclose must not be given null.
    if (m_pFile != nullptr) std::fclose(m_pFile);
}

bool PortLog::Open() {
    // Append mode keeps the sections that earlier runs wrote to the same path.
    m_pFile = std::fopen(m_Path.c_str(), "a");
    if (m_pFile == nullptr) {
        m_bFailed = true;
        m_Error = std::strerror(errno);
        return false;
    }
    return true;
}

// Every line of the log passes through here. Before Open, text is dropped without marking a
// failure; after the first failure everything is dropped, so m_Error keeps the first reason. The
// text must bring its own newline.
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

void PortLog::Began(WallClock::time_point time, const std::string& header) {
    // Nothing carries over between units: a frame still pending from the last one would otherwise
    // be settled inside this section.
    m_nChunk = 0;
    m_Frame.reset();
    Line(time, "=== " + header);
}

// Writes the pending frame's line once its fate is known, stamped with the time of the outcome,
// not of the sending. With no frame pending it does nothing, so callers need not check, and the
// reset keeps a frame from being reported twice.
void PortLog::SettleFrame(WallClock::time_point time, const std::string& outcome) {
    if (!m_Frame) return;
    Line(time, *m_Frame + ": " + outcome);
    m_Frame.reset();
}

// The line as text: printable bytes as they are, others as \xNN, cut once
// it has reached 200 characters.
void PortLog::ModuleLine(WallClock::time_point time, const std::string& text) {
    std::string shown;
    for (const char byte : text) {
        // Tested before each byte is added, so an escape that starts at 199 characters is still
        // written whole and the text ends at 203.
        if (shown.size() >= 200) break;
        // Without the cast, a byte of 0x80 or more could be negative where char is signed, and
        // %02X would print it as eight digits. Escaping "\r" and "\n" too keeps the module's text
        // on one log line.
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    Line(time, "module: \"" + shown + "\"");
}

// No step says that a frame was accepted; that is inferred when a later step shows the download
// has moved on. Steps that begin or send something therefore settle the pending frame first, which
// also puts its line ahead of their own. Resend and Failed settle it with the reason instead. The
// remaining steps leave it pending, for a later step or Ended to settle.
void PortLog::Step(WallClock::time_point time, const CDownloadStep& step) {
    switch (step.kind) {
        case DownloadStepKind::WaitingForModule:
            Line(time, "waiting for the module's reset announcement");
            break;
        case DownloadStepKind::ModuleDetected:
            Line(time, "module detected: its announcement answered");
            break;
        case DownloadStepKind::FirstStageSent:
            Line(time, "the first stage announced itself and was answered");
            break;
        case DownloadStepKind::BlockProgrammed:
            Line(time, "block " + std::to_string(step.nBlock) + " of " + std::to_string(step.nBlocks) + " programmed");
            break;
        case DownloadStepKind::Resend:
            // nAttempt counts the attempt that just failed, so 1 is shown as "attempt 2 of 4".
            SettleFrame(time, std::string(ResendWords(step.reason)) + "; sent again (attempt " +
                                  std::to_string(step.nAttempt + 1) + " of 4)");
            break;
        case DownloadStepKind::Completed:
            Line(time, "EOT sent");
            break;
        case DownloadStepKind::Failed:
            // Writes a line only if a frame was pending; the unit's own result line comes from
            // Ended.
            SettleFrame(time, step.failure.Code());
            break;
        case DownloadStepKind::ModuleLine:
            ModuleLine(time, step.text);
            break;
        case DownloadStepKind::ChunkBegun:
            SettleFrame(time, "accepted");
            // Kept for the frames that follow, whose place text takes the chunk number from here,
            // so ChunkBegun has to come before its FrameSent steps.
            m_nChunk = step.nChunk;
            Line(time, "first stage chunk " + std::to_string(step.nChunk) + ": " +
                           station::CountWithNoun(step.nBytes, "byte", "bytes") + " in " +
                           station::CountWithNoun(static_cast<std::uint64_t>(FrameCount(step.nBytes)),
                                                  "frame", "frames"));
            break;
        case DownloadStepKind::BlockBegun:
            SettleFrame(time, "accepted");
            Line(time, "block " + std::to_string(step.nBlock) + " of " + std::to_string(step.nBlocks) + ": " +
                           station::CountWithNoun(step.nBytes, "byte", "bytes") + " of the image");
            break;
        case DownloadStepKind::FrameSent: {
            // Must come before m_Frame is assigned below, or the previous frame would vanish from
            // the log without an outcome.
            SettleFrame(time, "accepted");
            char szAddress[kAddressLineLength + 1];
            char szChecksum[kChecksumLineLength + 1];
            FormatAddressLine(szAddress, step.dwAddress);
            FormatChecksumLine(szChecksum, step.nChecksum);
            // Block 0 stands for the first stage; the image's blocks have nonzero numbers.
            const std::string place = step.nBlock == 0 ? "first stage chunk " + std::to_string(m_nChunk)
                                                       : "block " + std::to_string(step.nBlock);
            // The lines as the module reads them, without their "\r".
            m_Frame = place + " frame " + std::to_string(step.nFrame) + " (address " +
                      std::string(szAddress, kAddressLineLength - 1) + "), checksum " +
                      std::string(szChecksum, kChecksumLineLength - 1);
            break;
        }
        case DownloadStepKind::SubEndSent:
            SettleFrame(time, "accepted");
            Line(time, "SUB_END sent: the first stage is in; waiting for it to announce itself");
            break;
        case DownloadStepKind::ProgSent:
            SettleFrame(time, "accepted");
            Line(time, "PROG sent: block " + std::to_string(step.nBlock) + " is being programmed (5 s)");
            break;
    }
}

void PortLog::Trace(WallClock::time_point time, const std::string& line) {
    // Write is called directly, not Line, so no newline is added and the trace line has to end
    // with its own.
    if (m_bRaw) Write(time, "trace " + line);
}

void PortLog::Ended(WallClock::time_point time, const station::UnitOutcome& outcome) {
    // A frame still pending at the end takes the unit's result: accepted when the code is empty,
    // otherwise the failure code. After a Failed step it is already settled and nothing is written
    // twice.
    SettleFrame(time, outcome.code.empty() ? "accepted" : outcome.code);
    Line(time, "=== " + outcome.label + ": " + station::ShownResult(outcome) + " after " +
                   station::FormatDuration(outcome.seconds) + ", " +
                   station::CountWithNoun(static_cast<std::uint64_t>(outcome.resends), "resend", "resends") +
                   (outcome.reason.empty() ? "" : "; " + outcome.reason));
}

}  // namespace drovik::cli
