/*
 * Puts a simulated module, the COM1 mapping and the download window together for one download.
 * Open keeps a fixed order: the module must be started before COM1 can point at its device, and
 * the window gets the image last. After the window has run, Received judges the download by the
 * file the module left or, failing that, by its transcript.
 */
#include "bench/download_session.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/transcript.h"

namespace drovik::bench {
namespace {
constexpr std::chrono::milliseconds kSimEndLimit{2000};  // it ends within 100 ms of EOT
}

DownloadShape ShapeOfImage(const std::string& path) {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    // A size that cannot be read counts as 0 bytes, which gives a shape without image frames or
    // blocks.
    return ShapeOfDownload(error ? 0 : static_cast<int64_t>(bytes));
}

bool DownloadSession::Open(const MeasureRequest& request, const char* name, bool keepsImage,
                           std::string* error) {
    image_ = request.imagePath;
    setup_.pace = request.pace;
    if (keepsImage) {
        if (!dir_.Ok()) {
            *error = "no scratch directory";
            return false;
        }
        setup_.receivedPath = dir_.Join("received.pmx");
        // The process id keeps the transcripts of separate measurement processes apart in a shared
        // log directory.
        setup_.transcriptPath = request.logDir.empty() ? dir_.Join("transcript.txt")
                                                       : request.logDir + "/" + name + "-" +
                                                             std::to_string(getpid()) + ".transcript";
    }
    if (!module_.Start(request.simProgram, setup_, error)) return false;
    com1_ = std::make_unique<test::ScopedComPort>(1, module_.DevicePath());
    return window_.Open(image_, error);
}

bool DownloadSession::Received(bool* eotLost, std::string* why) {
    *eotLost = false;
    if (module_.WaitForExit(kSimEndLimit) == 0) return ReceivedMatches(image_, setup_.receivedPath, why);
    module_.Stop();
    // What its transcript says: the blocks it programmed, the checks that failed, the EOT line.
    int programmed = 0;
    int checksFailed = 0;
    bool eot = false;
    std::ifstream transcript(setup_.transcriptPath);
    sim::TranscriptEvent event;
    for (std::string line; std::getline(transcript, line);) {
        if (!sim::ParseEvent(line, &event)) continue;
        // Counted ahead of the filter below, which lets only control events through to the PROG
        // and EOT tests.
        checksFailed += event.kind == sim::EventKind::kCheckFailed;
        if (event.kind != sim::EventKind::kControl) continue;
        programmed += event.text.rfind("PROG: block", 0) == 0;
        eot = eot || event.text.rfind("EOT", 0) == 0;
    }
    const int blocks = ShapeOfImage(image_).blocks;
    *eotLost = !eot && checksFailed == 0 && programmed == blocks;
    *why = "the module saw no clean download (" + std::to_string(programmed) + " of " +
           std::to_string(blocks) + " blocks, " + std::to_string(checksFailed) + " failed checks, " +
           (eot ? "EOT received)" : "no EOT)");
    // The message is filled in for a lost EOT too, so a caller that gets true can still report it.
    return *eotLost;
}

}  // namespace drovik::bench
