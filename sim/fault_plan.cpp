/*
 * Decides when a simulated module misbehaves and how its bytes are altered. The Take methods
 * compare a planned fault with the current phase and frame, or block, and a match uses up part of
 * the plan in options_, so asking twice is not the same as asking once. ShapeReply draws on the
 * same plan and returns the sends and pauses to carry out, while ShapeAnnouncement leaves the plan
 * unchanged. Both add a description of each change they make to injected, which must not be null
 * when one applies.
 */
#include "sim/fault_plan.h"

#include <cstdio>

namespace drovik::sim {
namespace {

// Noise bytes lie outside every announcement word and CR (no R O M - D N s y c h
// V K A 0 1), so the tool's recognisers must skip them.
constexpr char kNoise[] = {' ', 'x', '\n', '\xA5', 'z', '\xFF'};

}  // namespace

std::string FrameName(FramePhase phase, int frame) {
    return (phase == FramePhase::kLoader ? "loader frame " : "image frame ") + std::to_string(frame);
}

FaultPlan::FaultPlan(const FaultOptions& options) : options_(options) {}

bool FaultPlan::Take(FrameFault& fault, FramePhase phase, int frame, bool from_on) {
    if (!fault.enabled() || fault.phase != phase) return false;
    // With from_on, a fault set at frame 5 also matches 6, 7 and later frames; without it, only
    // frame 5.
    if (from_on ? frame < fault.frame : frame != fault.frame) return false;
    --fault.times;
    return true;
}

bool FaultPlan::TakeBlock(int& fault_block, int block) {
    // Blocks count from 1, so any lower value means no fault, and the -1 below can never match
    // again.
    if (fault_block < 1 || fault_block != block) return false;
    fault_block = -1;  // fires once over the module's life
    return true;
}

bool FaultPlan::TakeResetAfterProg(int block) { return TakeBlock(options_.reset_after_prog, block); }
bool FaultPlan::TakeHangupAfterProg(int block) { return TakeBlock(options_.hangup_after_prog, block); }

bool FaultPlan::TakeReset(FramePhase phase, int frame) { return Take(options_.reset_at, phase, frame); }
bool FaultPlan::TakeSilent(FramePhase phase, int frame) {
    return Take(options_.silent_from, phase, frame, true);
}
bool FaultPlan::TakeRefuse(FramePhase phase, int frame) { return Take(options_.refuse, phase, frame); }
bool FaultPlan::TakeWrongEcho(FramePhase phase, int frame) { return Take(options_.wrong_echo, phase, frame); }
bool FaultPlan::TakeLateReply(FramePhase phase, int frame) { return Take(options_.late_reply, phase, frame); }

std::vector<WireAction> FaultPlan::ShapeReply(const std::string& reply, FramePhase phase, int frame,
                                              std::vector<std::string>* injected) {
    std::string bytes = reply;
    char text[96];
    if (Take(options_.stray_bytes, phase, frame) && options_.stray_count > 0) {
        // Stray bytes push the address digits back: after three of them the reply starts with
        // "***", which CReplyGatherer::NamesAddress does not match.
        bytes.insert(0, static_cast<size_t>(options_.stray_count), '*');
        std::snprintf(text, sizeof text, "%d stray bytes before the reply", options_.stray_count);
        injected->push_back(text);
    }
    if (Take(options_.long_reply, phase, frame) && options_.long_extra > 0) {
        // The closing carriage return is one of the extra bytes: long_extra 4 appends "+++" and
        // the return.
        bytes += std::string(static_cast<size_t>(options_.long_extra - 1), '+') + "\r";
        std::snprintf(text, sizeof text, "reply %d bytes long", 13 + options_.long_extra);
        injected->push_back(text);
    }
    // split_at counts from the front of the bytes as changed above. With 2 stray bytes, a split at
    // 5 sends those and three bytes of the reply first. The bounds keep both parts non-empty.
    if (Take(options_.split_reply, phase, frame) && options_.split_at > 0 &&
        static_cast<size_t>(options_.split_at) < bytes.size()) {
        const size_t at = static_cast<size_t>(options_.split_at);
        std::snprintf(text, sizeof text, "reply split after %zu bytes, %d ms pause", at,
                      options_.split_pause_ms);
        injected->push_back(text);
        return {WireAction::Send(bytes.substr(0, at)), WireAction::Pause(options_.split_pause_ms),
                WireAction::Send(bytes.substr(at))};
    }
    return {WireAction::Send(bytes)};
}

std::string FaultPlan::ShapeAnnouncement(const std::string& text, const std::string& word,
                                         std::vector<std::string>* injected) const {
    if (!options_.announce_noise && !options_.announce_nuls) return text;
    std::string plain = text;
    // For "synch" this puts "syn" and a carriage return in front; the return drops CLineRecognizer
    // to state 0, so the full word must still be recognised after it.
    if (options_.announce_noise) plain = word.substr(0, word.size() / 2 + 1) + "\r" + plain;  // a false start
    std::string out;
    size_t noise = 0;
    // Nothing after the final CR: a byte left behind the recognised line would
    // sit in the tool's input queue and land in front of the next frame's reply.
    for (size_t i = 0; i < plain.size(); ++i) {
        out += plain[i];
        if (i + 1 == plain.size()) break;
        if (options_.announce_nuls) out += '\0';
        // The index runs on through the announcement and wraps after the last entry of kNoise, an
        // array without a terminator, so sizeof counts just the noise bytes.
        if (options_.announce_noise) out += kNoise[noise++ % sizeof kNoise];
    }
    std::string what = "announcement \"" + word + "\" with";
    if (options_.announce_noise) what += " noise and a false start";
    if (options_.announce_noise && options_.announce_nuls) what += " and";
    if (options_.announce_nuls) what += " NUL bytes";
    injected->push_back(what);
    return out;
}

}  // namespace drovik::sim
