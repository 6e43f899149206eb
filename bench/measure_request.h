// measure_request.h - which single measurement a child process of the
// benchmark makes, and with what: the suite writes it as the child's command
// line (MeasureArguments), the child reads it back (AddMeasureOptions).
//
// Pure; any thread. A bad command line shows as a parse failure of the
// OptionParser the options were added to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace drovik::sim {
class OptionParser;
}

namespace drovik::bench {

enum class MeasureKind {
    kNone,         // not a measurement: the suite
    kPaced,        // a paced download through the window (window_measurements.h)
    kUnpaced,      // an unpaced one, the fixed pauses shortened
    kWaiting,      // the window waiting for a silent module, then Cancel
    kCancel,       // Cancel during an image block
    kBare,         // the module and line alone (reference_measurements.h)
    kSleeps,       // 100 sleeps a second alone
    kLayer,        // the win32 layer's latencies
    kStation,      // drovik-cli flashing many modules (station_measurement.h)
    kStationBare,  // that many modules alone
};

struct MeasureRequest {
    MeasureKind kind = MeasureKind::kNone;
    std::string imagePath;  // the image to download (the suite writes it)
    int seconds = 0;        // of waiting, or of sleeping
    int frames = 0;         // of each bare peer
    int ports = 1;          // modules at once
    bool pace = false;      // the module paces the line
    bool countCalls = false;  // station, station-bare: strace counts the system calls (call_trace.h)
    std::string simProgram;
    std::string logDir;  // keeps traces and transcripts when not empty
};

// "--measure paced --image PATH ..." for a child of this program.
std::vector<std::string> MeasureArguments(const MeasureRequest& request);

// The options MeasureArguments writes, read into *request.
void AddMeasureOptions(sim::OptionParser& parser, MeasureRequest* request);

}  // namespace drovik::bench
