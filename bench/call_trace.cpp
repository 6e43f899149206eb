// call_trace.cpp - see call_trace.h.
#include "bench/call_trace.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace drovik::bench {
namespace {

// This process's tracer, 0 when none.
long TracerPid() {
    std::ifstream status("/proc/self/status");
    // The label is ten characters long; stol skips the tab that follows it.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10));
    return 0;
}

// strace's summary line "100.00  0.012  3  4321  12 total": the calls column.
bool SummaryCalls(const std::string& line, double* calls) {
    std::istringstream words(line);
    std::vector<std::string> columns;
    for (std::string word; words >> word;) columns.push_back(word);
    // The errors column is blank when no call failed, so the row has five or six words. The calls
    // are the fourth either way, because the blank lies to their right: 4321 in the row above.
    if (columns.size() < 5 || columns.back() != "total") return false;
    char* end = nullptr;
    *calls = std::strtod(columns[3].c_str(), &end);
    return end != columns[3].c_str();
}

}  // namespace

// Ends a span that was started but never stopped, without reading its output. The wait reaps the
// child, so no zombie stays behind.
CallTrace::~CallTrace() {
    if (strace_ > 0) {
        kill(strace_, SIGKILL);
        waitpid(strace_, nullptr, 0);
    }
}

bool CallTrace::Start(const std::string& path, std::string* error) {
    path_ = path;
    // A child may trace its parent only when the parent says so (Yama).
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string self = std::to_string(getpid());
    strace_ = fork();
    if (strace_ < 0) {
        *error = "cannot start strace";
        return false;
    }
    if (strace_ == 0) {
        // Stop relies on these options: -f follows all threads and puts the thread id first on
        // each line, -ttt adds the time in seconds, -T ends the line with the time spent in the
        // call, and -C appends the summary table.
        execlp("strace", "strace", "-qq", "-f", "-C", "-ttt", "-T", "-o", path.c_str(), "-p", self.c_str(),
               static_cast<char*>(nullptr));
        // Reached only when strace could not be started. _exit leaves out the exit handlers and
        // buffered output that the fork copied from the parent.
        _exit(127);
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TracerPid() == 0) {
        int status = 0;
        if (waitpid(strace_, &status, WNOHANG) == strace_) {
            // The child is already reaped; forgetting its id keeps the destructor from signalling
            // a process that has since been given the same one.
            strace_ = -1;
            *error = "strace could not attach (is it installed? may this user trace?)";
            return false;
        }
        if (std::chrono::steady_clock::now() > limit) {
            *error = "strace did not attach within 10 s";
            // The id is kept here, so the destructor still ends the strace that is running.
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Settle: every thread there is attached before the span's work starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

bool CallTrace::Stop(CallCount* count, std::string* error) {
    if (strace_ <= 0) {
        *error = "no trace running";
        return false;
    }
    kill(strace_, SIGINT);  // detaches and writes the summary
    int status = 0;
    // strace writes its summary as it ends, so the file is complete only after this wait.
    waitpid(strace_, &status, 0);
    strace_ = -1;
    std::ifstream trace(path_);
    if (!trace) {
        *error = "cannot read strace's output " + path_;
        return false;
    }
    // "4711 1734630000.123456 write(7, "02000000\r", 9) = 9"
    bool summary = false;
    // Empty until a thread writes the PROG line, then the id of that thread. Only its lines count
    // towards the pause, up to its next write to the line.
    std::string pausePid;
    double pauseStart = 0;
    for (std::string line; std::getline(trace, line);) {
        if (SummaryCalls(line, &count->calls)) summary = true;
        std::istringstream words(line);
        std::string pid;
        double at = 0;
        std::string call;
        // Drops the heading and the rule of the summary table, which have no number in second
        // place.
        if (!(words >> pid >> at >> call)) continue;
        if (!pausePid.empty() && pid == pausePid) {
            // The next line on the wire; an event's write (8 bytes, a 1) is none.
            if (call.rfind("write(", 0) == 0 && line.find("\"\\1\\0\\0\\0\\0\\0\\0\\0\"") == std::string::npos) {
                // A PROG line written at 100.25 and the next write at 105.30 give 5.05 s. Once
                // this is set no later PROG line is looked at, so the figures are those of the
                // first pause, and count must come in with its zero defaults.
                count->pauseSeconds = at - pauseStart;
                pausePid.clear();
            } else {
                ++count->pauseCalls;
                // "... = 0 (Timeout) <5.000123>": the time spent in the call.
                // ("<unfinished ...>" ends a line too: no number.)
                const std::size_t open = line.rfind('<');
                if (line.find("ppoll") != std::string::npos && open != std::string::npos && line.back() == '>' &&
                    open + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[open + 1])))
                    count->pauseWaitSeconds =
                        std::max(count->pauseWaitSeconds, std::strtod(line.c_str() + open + 1, nullptr));
            }
        } else if (count->pauseSeconds == 0 && call.rfind("write(", 0) == 0 &&
                   line.find("\"02000000\\r\"") != std::string::npos) {
            pausePid = pid;
            pauseStart = at;
        }
    }
    // Without the total row there is no figure for the calls, so the span fails even if a pause
    // was found.
    if (!summary) {
        *error = "strace wrote no summary into " + path_;
        return false;
    }
    return true;
}

}  // namespace drovik::bench
