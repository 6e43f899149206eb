// process_census.h - what the test process holds right now: its threads, its
// open file descriptors and its resident memory, read from /proc/self.
//
// A download must leave nothing behind: after every run the thread and
// descriptor counts are back where they started. The worker thread and the
// layer's thread object end a moment after the window has seen them end (the
// OS thread still unwinds), so SettleTo waits a short while for the counts to
// come back before it reports what it found.
//
// Thread rules: any thread. Failures: a count of -1 when /proc cannot be read.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace drovik::harness {

struct Census {
    int threads = -1;      // entries of /proc/self/task
    int descriptors = -1;  // entries of /proc/self/fd (without the one used to read it)
    long rssKiB = -1;      // VmRSS of /proc/self/status

    static Census Take();
    // "threads 7, descriptors 23, VmRSS 81234 KiB"
    std::string Describe() const;
};

// Takes censuses until threads and descriptors have not changed for `quiet`
// (a thread of a window that just closed may still be on its way out) or the
// time runs out; returns the last one taken. The baseline of a comparison.
// Between two censuses it calls idle(10 ms) (a user-interface thread passes
// one that processes events), or sleeps.
Census TakeSettled(std::chrono::milliseconds quiet = std::chrono::milliseconds(200),
                   std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
                   const std::function<void(std::chrono::milliseconds)>& idle = {});

// Takes censuses until threads and descriptors equal the baseline's or the
// time runs out; returns the last one taken. Between two censuses it calls
// idle(5 ms), or sleeps: a user-interface thread passes one that processes
// events, since a window's threads may end only once their window's last
// events are through. The limit leaves room for a sanitizer build, where
// a thread takes long to end; a descriptor or thread left behind never settles.
Census SettleTo(const Census& baseline, std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
                const std::function<void(std::chrono::milliseconds)>& idle = {});

// The open descriptors by what they point to, one per line ("5 -> /dev/pts/3"),
// to show what was left open when a count does not match.
std::string ListDescriptors();

// The threads by id and name, one per line ("4711 Thread (pooled)"), to show
// which thread was left behind when a count does not match.
std::string ListThreads();

}  // namespace drovik::harness
