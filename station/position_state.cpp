// position_state.cpp - see position_state.h.
#include "station/position_state.h"

#include <algorithm>
#include <cmath>

#include "protocol/FrameFormat.h"
#include "protocol/ProtocolLimits.h"

namespace drovik::station {

// Events must come in the order the worker pushed them, as several cases build on fields set by
// earlier ones. last is kept when a unit begins, so the previous outcome stays readable while the
// next unit runs.
void PositionState::Follow(const UnitEvent& event) {
    switch (event.kind) {
        case UnitEventKind::Began:
            units = event.outcome.unit;
            running = true;
            detected = false;
            phase = Phase::Starting;
            block = blocks = percent = resends = 0;
            blocksProgrammed = framesAccepted = 0;
            programming = false;
            moduleLeft = false;
            started = event.time;
            detectedTime.reset();
            startedClock = std::chrono::steady_clock::now();
            break;
        case UnitEventKind::Progress:
            // A progress report for the image frames the module confirmed
            // since the last one.
            percent = event.nPercent;
            framesAccepted += event.nFrames;
            // The block's last frame is in: its PROG line and pause follow,
            // and the engine says nothing until the pause is over.
            if (phase == Phase::Block && !programming &&
                (framesAccepted >= shape.imageFrames || BlockOfImageFrame(shape, framesAccepted) >= block)) {
                // BlockOfImageFrame counts frames and blocks from 0, while block counts from 1. If
                // block 1 had 4 frames, the fourth would make framesAccepted 4; frame 4 lies in
                // block index 1, and 1 >= 1 starts the pause. After the image's last frame there
                // is no next one to look up, hence the imageFrames test. Checking programming
                // first keeps the clock from being restarted.
                programming = true;
                programmingClock = std::chrono::steady_clock::now();
            }
            break;
        case UnitEventKind::Ended:
            running = false;
            phase = Phase::Ended;
            // Any other result leaves percent where the transfer stopped.
            if (event.outcome.result == UnitResult::Done) percent = 100;
            last = event.outcome;
            break;
        case UnitEventKind::Step: {
            const CDownloadStep& step = event.step;
            switch (step.kind) {
                case DownloadStepKind::WaitingForModule:
                    phase = Phase::Waiting;
                    break;
                case DownloadStepKind::ModuleDetected:
                    scanAwaited = false;
                    detected = true;
                    detectedTime = event.time;
                    detectedClock = std::chrono::steady_clock::now();
                    phase = Phase::FirstStage;
                    break;
                case DownloadStepKind::FirstStageSent:
                    phase = Phase::Block;
                    // blocks is still 0 during the first block; the first BlockProgrammed step
                    // brings it.
                    block = 1;
                    break;
                case DownloadStepKind::BlockProgrammed:
                    programming = false;
                    blocksProgrammed = step.nBlock;
                    blocks = step.nBlocks;
                    // With 5 blocks, step 2 gives block 3 and Phase::Block; step 5 gives block 6,
                    // one past the end, and Phase::Finishing, so block names a real block only in
                    // Phase::Block.
                    block = step.nBlock + 1;
                    phase = step.nBlock < step.nBlocks ? Phase::Block : Phase::Finishing;
                    break;
                case DownloadStepKind::Resend:
                    ++resends;
                    break;
                case DownloadStepKind::Completed:
                // The Ended event that follows carries the outcome and closes the unit.
                case DownloadStepKind::Failed:
                    break;
                default:  // the detail steps (IsDetailStep) change nothing a position shows
                    break;
            }
            break;
        }
        case UnitEventKind::PortLost:
            running = false;
            // When a unit loses its port, its Ended event comes before this one, so last already
            // holds that outcome.
            phase = Phase::PortMissing;
            missingSince = event.time;
            missingReason = event.reason;
            missingError = event.dwError;
            break;
        case UnitEventKind::PortBack:
            phase = Phase::Waiting;
            missingSince.reset();
            missingReason.clear();
            break;
        case UnitEventKind::ModuleLeft:
            moduleLeft = true;
            break;
        case UnitEventKind::ScanAwaited:
            scanAwaited = true;
            break;
        case UnitEventKind::WaitingForUnit:
            phase = Phase::Waiting;
            break;
        case UnitEventKind::Trace:
        case UnitEventKind::PortDone:
            break;
    }
}

int PositionState::PercentOfWork(std::chrono::steady_clock::time_point now) const {
    // last outlives the next Began, so its number must match units before it may answer for the
    // current unit.
    if (phase == Phase::Ended && last && last->unit == units && last->result == UnitResult::Done) return 100;
    const double dPauseRunning =
        programming ? std::chrono::duration<double>(now - programmingClock).count() : 0.0;
    return PercentOfWorkDone(shape, framesAccepted, blocksProgrammed, dPauseRunning);
}

int PercentOfWorkDone(const DownloadShape& shape, int framesAccepted, int blocksProgrammed, double dPauseRunning) {
    // With no frames there is no work to share out, and dTotal could be 0 as a divisor.
    if (shape.imageFrames == 0) return 0;
    // A frame's bytes both ways at line rate and the quiet that ends its reply.
    const double dFrameSeconds =
        (kAddressLineLength + kFrameSize + kChecksumLineLength + kReplyLength) / kLineBytesPerSecond + kQuietSeconds;
    const double dPauseSeconds = kPauseAfterProgMs / 1000.0;
    const double dTotal = shape.imageFrames * dFrameSeconds + shape.blocks * dPauseSeconds;
    // If a frame took 0.5 s and a pause 5 s, 10 frames in 2 blocks would make 15 s; 6 frames and
    // one programmed block are 3 + 5 = 8 s, which gives 53. The running pause counts for one full
    // pause at most, so a late BlockProgrammed step cannot push the share past that block's worth,
    // and the share does not fall when the step arrives.
    const double dDone =
        framesAccepted * dFrameSeconds + blocksProgrammed * dPauseSeconds + std::min(dPauseSeconds, dPauseRunning);
    // 100 is kept for a unit that is done: EOT is what ends the work.
    return std::clamp(static_cast<int>(std::floor(100 * dDone / dTotal)), 0, 99);
}

}  // namespace drovik::station
