// download_window_run.h - one download through the program's own download
// window (CProgressDlg on dialog template 129), run modally on the calling
// user-interface thread, exactly as the main window runs it: the same port
// opening, worker thread, protocol code, status line, progress bar and
// cancel path.
//
// Actions are queued before Run and carried out inside the modal loop:
// After(ms) once the run has been going that long; WhenStatus(prefix) the
// first time the status line starts with prefix. RecordProgressTimes stores
// the time at which the window shows each progress-bar position, and each
// "Downloading" status line before it, in buffers reserved up front, so
// recording does not grow memory as it goes. The worker queues these changes
// for the window's thread without waiting, and the window drops repeats: a
// position shows when the percentage changes, not at every frame.
//
// Thread rules: user-interface thread only. Failures: Open and Run return
// false with a message (the image cannot be opened; the window did not run).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ProgressDlg.h"

namespace drovik::bench {

class DownloadWindowRun {
public:
    DownloadWindowRun();
    ~DownloadWindowRun();
    DownloadWindowRun(const DownloadWindowRun&) = delete;
    DownloadWindowRun& operator=(const DownloadWindowRun&) = delete;

    // Opens the image as the main window does and prepares a download on COM1.
    bool Open(const std::string& imagePath, std::string* error);

    void After(int ms, std::function<void()> action);
    void WhenStatus(const std::string& prefix, std::function<void()> action);
    void RecordProgressTimes(size_t expected);

    // Clicks the window's Cancel button as a user would; returns the time of
    // the click (MonotonicSeconds).
    double ClickCancel();

    // DoModal; returns when the window has ended (its time in EndTime).
    bool Run(std::string* error);
    double EndTime() const { return end_time_; }
    const std::vector<double>& ProgressTimes() const { return progress_times_; }
    // The time of each status line "Downloading ..." shown.
    const std::vector<double>& StatusTimes() const { return status_times_; }
    const std::string& LastStatus() const { return last_status_; }

private:
    struct StatusAction {
        std::string prefix;
        std::function<void()> action;
        bool done = false;
    };

    CProgressDlg dialog_;
    CFile file_;
    std::vector<std::pair<int, std::function<void()>>> timed_;
    std::vector<StatusAction> on_status_;
    bool record_progress_ = false;
    std::vector<double> progress_times_;
    std::vector<double> status_times_;
    std::string last_status_;
    double end_time_ = 0;
};

}  // namespace drovik::bench
