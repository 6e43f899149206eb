/*
 * Turns summaries and machine facts into text and prints them as an aligned table. The machine's
 * description comes from /proc, uname and sysconf, with a fallback text where a processor name or
 * load average can't be read. PrintReport goes over the rows twice, first to find the column
 * widths and then to print, so the rows must be complete before the call.
 */
#include "bench/report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <fstream>

namespace drovik::bench {
namespace {

// Matches the key as a prefix of the line and returns what follows the first colon, without
// leading blanks. A file that can't be opened and a key that isn't found both give an empty
// string.
std::string FirstValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        return value;
    }
    return "";
}

bool HasCpuFlag(const std::string& flag) {
    // The added spaces let the first and last flags match, and keep a flag from matching inside a
    // longer one.
    const std::string flags = " " + FirstValue("/proc/cpuinfo", "flags") + " ";
    return flags.find(" " + flag + " ") != std::string::npos;
}

// Counts characters, not bytes, so that UTF-8 text lines up.
size_t Width(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are left out: "≤" is three bytes but
    // counts as one.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Pad(const std::string& text, size_t width) {
    const size_t w = Width(text);
    return w >= width ? text : text + std::string(width - w, ' ');
}

}  // namespace

std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 bytes is cut off.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

std::string MedianAndSpread(const Summary& s, const char* format, const char* unit) {
    if (s.count == 0) return "no result";
    const std::string median = Format(format, s.median);
    if (s.count == 1) return median + unit;
    return median + unit + " [" + Format(format, s.min) + "–" + Format(format, s.max) + "]";
}

std::string DescribeMachine() {
    std::string cpu = FirstValue("/proc/cpuinfo", "model name");
    if (cpu.empty()) cpu = "unknown processor";
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // MemTotal is in KiB and strtod stops at the unit behind the number: 16777216 becomes 16 GiB.
    const double memoryGib =
        std::strtod(FirstValue("/proc/meminfo", "MemTotal").c_str(), nullptr) / 1048576.0;
    utsname system{};
    uname(&system);
    std::string text = Format("%s, %ld cores%s, %.0f GiB, %s %s %s, Qt %s, build %s", cpu.c_str(), cores,
                              HasCpuFlag("hypervisor") ? " (virtual machine)" : "", memoryGib, system.sysname,
                              system.release, system.machine, qVersion(), DROVIK_BENCH_BUILD_TYPE);
    return text;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first.empty() ? "unknown" : first;
}

void PrintReport(std::FILE* out, const std::string& title, const std::vector<std::string>& notes,
                 const std::vector<ReportRow>& rows) {
    const ReportRow header{"#", "Figure", "Measured: median [min–max]", "Floor or goal", "Verdict"};
    size_t widths[4] = {0, 0, 0, 0};
    auto widen = [&](const ReportRow& r) {
        widths[0] = std::max(widths[0], Width(r.figure));
        widths[1] = std::max(widths[1], Width(r.what));
        widths[2] = std::max(widths[2], Width(r.measured));
        widths[3] = std::max(widths[3], Width(r.goal));
    };
    widen(header);
    for (const ReportRow& r : rows) widen(r);
    auto print = [&](const ReportRow& r) {
        std::string line = Pad(r.figure, widths[0]) + "  " + Pad(r.what, widths[1]) + "  " +
                           Pad(r.measured, widths[2]) + "  " + Pad(r.goal, widths[3]) + "  " + r.verdict;
        // Rows with an empty verdict would otherwise end in padding.
        line.erase(line.find_last_not_of(' ') + 1);
        std::fprintf(out, "%s\n", line.c_str());
    };
    std::fprintf(out, "%s\n", title.c_str());
    for (const std::string& note : notes) std::fprintf(out, "%s\n", note.c_str());
    std::fprintf(out, "\n");
    print(header);
    const size_t total = widths[0] + widths[1] + widths[2] + widths[3] + 8 + 6;
    std::fprintf(out, "%s\n", std::string(total, '-').c_str());
    for (const ReportRow& r : rows) {
        // A row with a figure number opens a new group; detail rows stay attached to the row
        // above.
        if (!r.figure.empty() && &r != &rows.front()) std::fprintf(out, "\n");
        print(r);
    }
}

}  // namespace drovik::bench
