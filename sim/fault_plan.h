// The faults the module injects, and what is left of each: which frame gets a
// refusal, a wrong echo, a late, split, stray or long reply, when the module
// falls silent or reboots (at a frame, or after programming a block), when it
// hangs up after a block, and how announcement lines are spoilt with NUL bytes
// and noise that the tool must look through. Every firing is described in words
// for the transcript. Counts run over the module's whole life (a reset does not
// re-arm a fault that has fired).
//
// Pure, single-threaded (the module's thread). Never fails.
#pragma once

#include <string>
#include <vector>

#include "sim/sim_options.h"
#include "sim/wire_action.h"

namespace drovik::sim {

// "loader frame 3" / "image frame 40".
std::string FrameName(FramePhase phase, int frame);

class FaultPlan {
public:
    explicit FaultPlan(const FaultOptions& options);

    // Each Take* consumes one firing when the fault aims at this frame.
    bool TakeReset(FramePhase phase, int frame);
    bool TakeSilent(FramePhase phase, int frame);  // fires at its frame or any later one
    bool TakeRefuse(FramePhase phase, int frame);
    bool TakeWrongEcho(FramePhase phase, int frame);
    bool TakeLateReply(FramePhase phase, int frame);
    // Consume the fault when `block` (1-based) is the block it aims at.
    bool TakeResetAfterProg(int block);
    bool TakeHangupAfterProg(int block);
    int late_reply_ms() const { return options_.late_reply_ms; }
    char refuse_status() const { return options_.refuse_status; }

    // Turns a finished 13-byte reply into what goes on the line: stray bytes
    // before it, extra bytes after it, a split with a pause. Each fault applied
    // is appended to `injected` in words.
    std::vector<WireAction> ShapeReply(const std::string& reply, FramePhase phase, int frame,
                                       std::vector<std::string>* injected);

    // The bytes of an announcement carrying `word` (e.g. "ROM-DN"), as spoilt by
    // the announcement faults; `injected` gets a description when spoilt.
    std::string ShapeAnnouncement(const std::string& text, const std::string& word,
                                  std::vector<std::string>* injected) const;

    bool hangup_enabled() const { return options_.hangup_after_bytes >= 0; }
    int64_t hangup_after_bytes() const { return options_.hangup_after_bytes; }

private:
    static bool Take(FrameFault& fault, FramePhase phase, int frame, bool from_on = false);
    static bool TakeBlock(int& fault_block, int block);

    FaultOptions options_;
};

}  // namespace drovik::sim
