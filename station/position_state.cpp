// position_state.cpp - see position_state.h.
#include "station/position_state.h"

namespace drovik::station {

void PositionState::Follow(const UnitEvent& event) {
    switch (event.kind) {
        case UnitEventKind::Began:
            units = event.outcome.unit;
            running = true;
            detected = false;
            phase = Phase::Starting;
            block = blocks = percent = resends = 0;
            started = event.time;
            detectedTime.reset();
            startedClock = std::chrono::steady_clock::now();
            break;
        case UnitEventKind::Progress:
            percent = event.nPercent;
            break;
        case UnitEventKind::Ended:
            running = false;
            phase = Phase::Ended;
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
                    detected = true;
                    detectedTime = event.time;
                    detectedClock = std::chrono::steady_clock::now();
                    phase = Phase::FirstStage;
                    break;
                case DownloadStepKind::FirstStageSent:
                    phase = Phase::Block;
                    block = 1;
                    break;
                case DownloadStepKind::BlockProgrammed:
                    blocks = step.nBlocks;
                    block = step.nBlock + 1;
                    phase = step.nBlock < step.nBlocks ? Phase::Block : Phase::Finishing;
                    break;
                case DownloadStepKind::Resend:
                    ++resends;
                    break;
                case DownloadStepKind::Completed:
                case DownloadStepKind::Failed:
                    break;
            }
            break;
        }
        case UnitEventKind::PortLost:
            running = false;
            phase = Phase::PortMissing;
            missingSince = event.time;
            missingReason = event.reason;
            break;
        case UnitEventKind::PortBack:
            phase = Phase::Waiting;
            missingSince.reset();
            missingReason.clear();
            break;
        case UnitEventKind::Trace:
        case UnitEventKind::PortDone:
            break;
    }
}

}  // namespace drovik::station
