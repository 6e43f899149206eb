// Options of the simulated camera module: its timing, the faults it injects and
// how it carries bytes on the line. Plain data, filled by the program's command
// line or by a test, read by the module's thread after Start (never changed then).
//
// Frames are numbered per phase over the whole download, from 0, by position
// (a resend of a frame has the same number): "loader frame 17" is the last of
// the 18 first-stage frames; "image frame 5" is the 6th image frame counted
// across all blocks (with 32-frame blocks, image frame 33 is block 2, address 00000800).
#pragma once

#include <cstdint>
#include <string>

namespace drovik::sim {

enum class FramePhase { kLoader, kImage };

// A fault aimed at one frame: it fires on the first `times` receptions of frame
// `frame` of `phase` (for "silent from" and "reset at": `times` firings at all).
struct FrameFault {
    FramePhase phase = FramePhase::kImage;
    int frame = -1;  // -1: off
    int times = 1;
    bool enabled() const { return frame >= 0 && times > 0; }
};

struct FaultOptions {
    FrameFault refuse;         // reply with `refuse_status` instead of "0"
    char refuse_status = '9';  // "9": busy
    FrameFault wrong_echo;     // echo the address plus 0x800
    FrameFault split_reply;    // reply in two pieces with a pause between
    int split_at = 5;          // bytes in the first piece
    int split_pause_ms = 40;   // longer than the tool's 10 ms read interval
    FrameFault stray_bytes;    // stray bytes before the reply
    int stray_count = 3;
    FrameFault long_reply;  // reply longer than 13 bytes
    int long_extra = 4;
    FrameFault late_reply;            // the reply comes after the tool has stopped waiting for it
    int late_reply_ms = 3300;         // held back this long beyond the turnaround (the tool waits 3000 ms)
    FrameFault silent_from;           // no reply from this frame on, until a reset
    FrameFault reset_at;              // reboot on receiving this frame
    bool announce_nuls = false;       // NUL bytes inside the announcement lines
    bool announce_noise = false;      // noise bytes and a false start before them
    int64_t hangup_after_bytes = -1;  // close the port after this many received bytes; -1: never
    // Faults inside the tool's pause after a PROG line: once block N (1 = the
    // first image block of a download) has been programmed, the module
    // reboots and announces "ROM-DN", or the port disappears. -1: never.
    int reset_after_prog = -1;
    int hangup_after_prog = -1;
};

struct ProtocolOptions {
    int announce_every_ms = 1000;  // repeat "ROM-DN" (and "synch"/"VORKA01") until answered; 0: once
    int sync_pause_ms = 20;        // first stage start-up before "synch", and between "synch" and "VORKA01"
    int program_ms = 0;            // the module is busy this long programming a block after PROG
    int turnaround_ms = 0;         // it replies to a frame this long after the frame's checksum line
    int watchdog_ms = 8000;  // back to the boot monitor after this long without a byte mid-download; 0: never
    bool loop = false;       // after EOT, back to the boot monitor for the next download
};

struct SimOptions {
    ProtocolOptions protocol;
    FaultOptions faults;
    bool pace = false;  // carry bytes no faster than the serial line would
    int baud = 57600;   // with 8 data bits, no parity, 2 stop bits: 11 bits a byte
    bool reset_on_start = true;
    int start_delay_ms = 100;  // from Start to the first reset
    std::string link_path;     // optional symlink to the device
    std::string output_path;   // optional file the received image is written to on EOT
};

}  // namespace drovik::sim
