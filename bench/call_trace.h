// call_trace.h - the system calls of this process over a span, counted by
// strace attached to it (strace -f -C -ttt -p PID): every thread there is,
// and every thread started meanwhile, but no process started before (the
// simulated modules), so the count is the tool's (or the bare peer's) alone.
// From the same trace: the pause after a block as the line sees it, from the
// write of the PROG line to the next write (EOT or the next frame), the
// calls made in it, and the wait among them that is the pause itself. A
// traced call costs far more than an untraced one, so the first is an upper
// bound; the wait's own length is exact.
//
// Thread rules: one span at a time, started and stopped on one thread.
// Failures: false with a message (no strace, no permission to attach).
#pragma once

#include <string>
#include <sys/types.h>

namespace drovik::bench {

struct CallCount {
    double calls = 0;         // every system call of the span
    double pauseSeconds = 0;  // PROG's write to the next write; 0 when no PROG was written
    double pauseCalls = 0;    // the calls between them, on that thread
    double pauseWaitSeconds = 0;  // the longest wait among them: the pause itself (strace -T)
};

class CallTrace {
public:
    ~CallTrace();
    // Attaches strace; returns once it traces this process. path: its output.
    bool Start(const std::string& path, std::string* error);
    // Detaches it and reads what it found.
    bool Stop(CallCount* count, std::string* error);

private:
    pid_t strace_ = -1;
    std::string path_;
};

}  // namespace drovik::bench
