// process_census.cpp - see process_census.h.
#include "tests/program_harness/process_census.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace drovik::harness {
namespace {

// Calls `visit` with the name of every entry of a /proc directory other than
// "." and ".."; false when the directory cannot be read.
bool ForEachEntry(const char* path, const std::function<void(const char*)>& visit) {
    DIR* dir = opendir(path);
    if (dir == nullptr) return false;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // The next readdir may overwrite the name, so visit has to copy what it wants to keep.
        visit(entry->d_name);
    }
    closedir(dir);
    return true;
}

// Entries of a /proc directory, or -1.
int CountEntries(const char* path, bool isFdDirectory) {
    int count = 0;
    // -1 keeps an unreadable directory apart from a real count.
    if (!ForEachEntry(path, [&count](const char*) { ++count; })) return -1;
    // The directory stream itself holds a descriptor while it is read.
    return isFdDirectory ? count - 1 : count;
}

// Lets the caller's `idle` use the pause (processing events, say), or sleeps.
void Pause(const std::function<void(std::chrono::milliseconds)>& idle, std::chrono::milliseconds pause) {
    if (idle)
        idle(pause);
    else
        std::this_thread::sleep_for(pause);
}

long ReadRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number starts after the 6 characters of "VmRSS:"; strtol skips the blanks before it
        // and stops at the unit, so "VmRSS:   81234 kB" gives 81234.
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

}  // namespace

// The three values are read one after another, not at one instant, so a thread that is just ending
// can show in one and not in another.
Census Census::Take() {
    Census census;
    census.threads = CountEntries("/proc/self/task", false);
    census.descriptors = CountEntries("/proc/self/fd", true);
    census.rssKiB = ReadRssKiB();
    return census;
}

std::string Census::Describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "threads %d, descriptors %d, VmRSS %ld KiB", threads, descriptors,
                  rssKiB);
    return text;
}

Census TakeSettled(std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                   const std::function<void(std::chrono::milliseconds)>& idle) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    Census last = Census::Take();
    auto unchangedSince = Clock::now();
    for (;;) {
        // The pause comes before the second census, so at least two are taken even with a limit of
        // 0.
        Pause(idle, std::chrono::milliseconds(10));
        const Census now = Census::Take();
        // Each change restarts the quiet time: with 200 ms of quiet, a change seen at 150 ms puts
        // the return at 350 ms or later. Memory is not compared.
        if (now.threads != last.threads || now.descriptors != last.descriptors) unchangedSince = Clock::now();
        last = now;
        // At the deadline the last census is returned although the counts may still be moving.
        if (Clock::now() - unchangedSince >= quiet || Clock::now() >= deadline) return last;
    }
}

Census SettleTo(const Census& baseline, std::chrono::milliseconds limit,
                const std::function<void(std::chrono::milliseconds)>& idle) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const Census now = Census::Take();
        // One match is enough, with no quiet time, and counts that already match return without a
        // pause. Only the numbers are compared, not which threads or descriptors they are.
        if (now.threads == baseline.threads && now.descriptors == baseline.descriptors) return now;
        // Running out of time is not reported; the caller has to compare the result itself.
        if (std::chrono::steady_clock::now() >= deadline) return now;
        Pause(idle, std::chrono::milliseconds(5));
    }
}

std::string ListDescriptors() {
    std::string list;
    // The descriptor of the directory stream being read is listed too, though the census leaves it
    // out.
    ForEachEntry("/proc/self/fd", [&list](const char* fd) {
        const std::string path = std::string("/proc/self/fd/") + fd;
        char target[512];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        // readlink writes no end mark, so one byte was kept free for it. A failed call returns -1
        // and gives an empty target; a path over 511 bytes is cut.
        target[n > 0 ? n : 0] = '\0';
        list += std::string(fd) + " -> " + target + "\n";
    });
    return list;
}

std::string ListThreads() {
    std::string list;
    ForEachEntry("/proc/self/task", [&list](const char* tid) {
        // If the thread has ended by now, the file does not open and the line shows the id without
        // a name.
        std::ifstream comm(std::string("/proc/self/task/") + tid + "/comm");
        std::string name;
        std::getline(comm, name);
        list += std::string(tid) + " " + name + "\n";
    });
    return list;
}

}  // namespace drovik::harness
