// download_session.h - one download through the program's download window
// (download_window_run.h) against a simulated module process of its own
// (module_process.h), as every measurement through the window makes it:
// COM1 points at the module for the session's life; with keepsImage the
// module ends after the download and leaves what it received, and its
// transcript (in the log directory when there is one), for Received to check.
//
// Thread rules: the user-interface thread. Failures: Open and Received
// return false with a message.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bench/download_window_run.h"
#include "bench/image_files.h"
#include "bench/measure_request.h"
#include "bench/module_process.h"
#include "protocol/DownloadShape.h"
#include "tests/support/com_port.h"

namespace drovik::bench {

class DownloadSession {
public:
    // `name` names the transcript in the log directory.
    bool Open(const MeasureRequest& request, const char* name, bool keepsImage, std::string* error);
    DownloadWindowRun& Window() { return window_; }
    bool ResetModule() const { return module_.Reset(); }

    // Did the module get the image? A benchmark of a broken download would
    // measure nothing. True when it got it whole, and when it took and
    // programmed every block without a failed check but never saw the EOT
    // line (*eotLost: the tool sent it, the window's close purged the port
    // before the line was through), which leaves the figures valid.
    bool Received(bool* eotLost, std::string* why);

private:
    ScratchDir dir_;
    std::string image_;
    ModuleSetup setup_;
    ModuleProcess module_;
    std::unique_ptr<test::ScopedComPort> com1_;
    DownloadWindowRun window_;  // ends before the module does
};

// The shape of the download of an image file.
DownloadShape ShapeOfImage(const std::string& path);

}  // namespace drovik::bench
