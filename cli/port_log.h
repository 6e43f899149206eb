// port_log.h - one position's log (--log-dir): a diagnosis in whole lines,
// each time-stamped. Each unit's section opens with the unit, its device and
// the image; then the module's announcement and identity lines as text, one
// line per frame sent (its address and checksum, and what its reply said:
// accepted, refused, an answer for another frame, or none, and so sent
// again), each block's size and its programming, EOT, and the unit's end.
// All of it is derived from the download's steps; with bRaw the engine's
// trace lines are also written as the engine formatted them (--trace).
//
// Thread rules: one thread (the station run's). Failures: Open and every
// write are checked; the first failure is kept (Failed, Error) and nothing
// more is written to that log.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "engine/DownloadEvents.h"
#include "station/unit_outcome.h"

namespace drovik::cli {

class PortLog {
public:
    PortLog(std::string path, bool bRaw);
    ~PortLog();
    PortLog(const PortLog&) = delete;
    PortLog& operator=(const PortLog&) = delete;

    // Opens the log for appending; false when it cannot be (Error says why).
    bool Open();
    const std::string& Path() const { return m_Path; }

    // A unit begins: its header line.
    void Began(station::WallClock::time_point time, const std::string& header);
    void Step(station::WallClock::time_point time, const CDownloadStep& step);
    // A trace line: written as it is with bRaw, else passed by.
    void Trace(station::WallClock::time_point time, const std::string& line);
    void Ended(station::WallClock::time_point time, const station::UnitOutcome& outcome);
    // A line of its own ("port lost: ...").
    void Line(station::WallClock::time_point time, const std::string& text);

    bool Failed() const { return m_bFailed; }
    // Why the log could not be opened or written ("No space left on device").
    const std::string& Error() const { return m_Error; }

private:
    void Write(station::WallClock::time_point time, const std::string& text);
    // The frame in flight, if any, with what became of it.
    void SettleFrame(station::WallClock::time_point time, const std::string& outcome);
    void ModuleLine(station::WallClock::time_point time, const std::string& text);

    const std::string m_Path;
    const bool m_bRaw;
    std::FILE* m_pFile = nullptr;
    bool m_bFailed = false;
    std::string m_Error;

    int m_nChunk = 0;  // the first-stage chunk going out
    // "block 1 frame 2 (address 00000800), checksum 001A", awaiting its reply
    std::optional<std::string> m_Frame;
};

}  // namespace drovik::cli
