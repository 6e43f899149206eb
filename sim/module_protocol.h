// The camera module as a pure state machine: bytes from the tool go in, the
// module's answers come out as wire actions (bytes and pauses), and everything
// it sees goes into the transcript. No file, port, clock or thread of its own:
// the caller hands in the time and carries out the actions in order, reading
// no more input until they are done (the module is busy while it talks), and
// reads what input is waiting before it calls OnTimer (so the watchdog only
// fires when the tool has really gone quiet).
//
// How the module behaves:
//   boot monitor: on a reset it sends "\rPalmor CM boot 2.10\rROM-DN\r" and then
//     "ROM-DN\r" every announce_every_ms until ">rom-dn<\r" arrives. It then takes
//     the first stage as frames until SUB_END "01000000\r", checks it (18 frames,
//     header and CRCs), and starts it, or halts if it is wrong.
//   first stage: sends "synch\r" and "VORKA01\r" (repeated like the boot monitor's
//     line), waits for ">kelsio1\r" and the start-block line "0004\r", then takes
//     image frames block by block; PROG "02000000\r" programs a block, EOT
//     "FFFFFFFF\r" completes the image.
//   every frame ("%08X\r", 2048 bytes, "%04X\r") is answered with 13 bytes:
//     bytes 0-7 the address digits, byte 8 the status, byte 9 ':', bytes 10-11 the
//     XOR of the data as the module computed it (two hex digits), byte 12 CR;
//     e.g. "000008000:5A\r". Status: '0' accepted, '1' checksum mismatch, '2'
//     address out of order, '3' malformed checksum line, '4' block full (beyond
//     64 KiB), and the refusal fault's status ('9' unless chosen otherwise).
//   Addresses count from 0 in steps of 0x800 within each block; the next address
//   and a resend of the last accepted one (which overwrites it) are in order.
//   The reply follows turnaround_ms after the checksum line (the module reads
//   nothing meanwhile), and late_reply_ms more for a frame of the late-reply fault.
//   When the tool answers the boot monitor, the line check (if one is set)
//   looks at the line settings of the tool's end; a wrong one halts the module.
//   A watchdog sends the module back to the boot monitor when the tool has been
//   quiet mid-download for watchdog_ms (the tool has gone away).
//   The pause faults act right after a PROG, inside the tool's pause: the
//   module reboots (and announces itself), or asks its owner to hang up
//   (hangup_due), after which it takes no more input.
//
// Single-threaded: one thread at a time (the caller serialises). Never fails and
// never stops taking input: what is wrong goes into the transcript.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/sim_options.h"
#include "sim/transcript.h"
#include "sim/wire_action.h"
#include "sim/wire_parser.h"

namespace drovik::sim {

enum class ModuleState {
    kOff,                  // not yet reset
    kBootWaitAnswer,       // boot monitor announced, waiting for ">rom-dn<\r"
    kLoaderFrames,         // boot monitor takes first-stage frames until SUB_END
    kStageWaitAnswer,      // first stage announced, waiting for ">kelsio1\r"
    kStageWaitStartBlock,  // waiting for the start-block line
    kImageFrames,          // image frames, PROG, EOT
    kDone,                 // image complete; the module runs it and ignores the line
    kHalted,               // the first stage was wrong: nothing runs until a reset
};

const char* ModuleStateName(ModuleState state);

struct SimCounters {
    int resets = 0;
    int announcements = 0;
    int loader_frames = 0;  // frames received, resends included
    int image_frames = 0;
    int frames_accepted = 0;
    int frames_refused = 0;  // any status but '0'
    int faults_injected = 0;
    int checks_failed = 0;
    int blocks_programmed = 0;
    int downloads_completed = 0;  // EOTs
    int64_t bytes_received = 0;
};

inline constexpr uint32_t kSubEndValue = 0x01000000u;
inline constexpr uint32_t kProgValue = 0x02000000u;
inline constexpr uint32_t kEotValue = 0xFFFFFFFFu;
inline constexpr int kLoaderFrameCount = 18;
inline constexpr int kFramesPerBlockMax = 32;  // 64 KiB of frames in one block

class ModuleProtocol {
public:
    ModuleProtocol(const ProtocolOptions& options, const FaultOptions& faults, Transcript* transcript);

    // The module reboots: state forgotten, the boot monitor announces itself.
    void Reset(SimTime now, const std::string& why);
    // Bytes from the tool, in order.
    void Receive(const uint8_t* data, size_t size, SimTime now);
    // Timers: announcement repeats and the watchdog. Call at NextDeadline().
    void OnTimer(SimTime now);
    // What is wrong with the tool's line settings, in words; empty when they
    // are right. Asked when the tool answers the boot monitor.
    void SetLineCheck(std::function<std::string()> check) { line_check_ = std::move(check); }
    std::optional<SimTime> NextDeadline() const;
    // What to put on the line next, in order; the queue is emptied.
    std::vector<WireAction> TakeActions();

    ModuleState state() const { return state_; }
    // The hang-up fault has fired: the owner closes the line now.
    bool hangup_due() const { return hangup_due_; }
    const SimCounters& counters() const { return counters_; }
    // The image of the last EOT: every programmed block's frames, in order.
    const std::vector<uint8_t>& last_image() const { return last_image_; }
    // The last EOT came after a verified first stage with no failed check on the way.
    bool last_download_clean() const { return last_download_clean_; }
    int start_block() const { return start_block_; }

private:
    void Enter(ModuleState state, SimTime now);
    void Log(SimTime now, EventKind kind, std::string text);
    void CheckFailed(SimTime now, std::string text);
    void Fault(SimTime now, std::string text);
    void Announce(SimTime now, bool first);
    void AnnounceStage(SimTime now, bool first);
    void ReportJunk(SimTime now, const Junk& junk);
    std::string PauseNote();
    void OnByte(uint8_t byte, SimTime now);
    void OnLine(SimTime now);
    void OnFrame(SimTime now);
    void OnSubEnd(SimTime now);
    void OnProg(SimTime now);
    void OnEot(SimTime now);

    ProtocolOptions options_;
    FaultPlan faults_;
    std::function<std::string()> line_check_;
    Transcript* transcript_;
    WireParser parser_;
    std::vector<WireAction> actions_;

    ModuleState state_ = ModuleState::kOff;
    SimCounters counters_;
    bool silent_ = false;
    bool hangup_due_ = false;
    SimTime last_rx_{0};
    SimTime activity_{0};  // last byte received or state change, for the watchdog
    SimTime last_announce_{0};
    int64_t pause_before_ms_ = 0;  // a pause of the tool before the current unit, for the transcript
    bool has_last_address_ = false;
    uint32_t last_address_ = 0;  // of the last frame received in this block, to tell resends

    uint32_t frame_address_ = 0;
    std::vector<uint8_t> loader_;  // first-stage frames, 2048 bytes each
    int loader_frames_ = 0;
    std::vector<uint8_t> block_;  // the block being received
    int block_frames_ = 0;
    std::vector<uint8_t> image_;  // programmed blocks
    int image_frames_before_block_ = 0;
    int blocks_ = 0;
    int start_block_ = -1;
    int failed_checks_in_download_ = 0;
    std::vector<uint8_t> last_image_;
    bool last_download_clean_ = false;
};

}  // namespace drovik::sim
