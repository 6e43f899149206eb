// module_process.h - a simulated module (drovik-sim) as a process of its
// own, so that its processor time and memory never count as the tool's.
//
// It starts silent until Reset (SIGUSR1: it reboots and announces itself at
// once), logs nothing, and its first stage starts without a pause, so that
// every millisecond of a run is the line's, the pauses' or the tool's. It
// stays in the caller's process group, which the suite ends as a whole.
//
// Thread rules: one thread uses an object (Reset from any). Failures: Start
// returns false with a message.
#pragma once

#include <string>

#include "tests/support/child_process.h"

namespace drovik::bench {

struct ModuleSetup {
    bool pace = false;           // at 57600 baud both ways
    std::string receivedPath;    // not empty: it ends after the first EOT and leaves the image it got here
    std::string transcriptPath;  // not empty: its transcript goes here
};

class ModuleProcess : public test::ChildProcess {
public:
    bool Start(const std::string& program, const ModuleSetup& setup, std::string* error);
    const std::string& DevicePath() const { return device_; }
    bool Reset() const;

private:
    std::string device_;
};

}  // namespace drovik::bench
