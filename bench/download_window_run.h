// download_window_run.h - one download through the program's own download
// window (CProgressDlg on dialog template 129), run modally on the calling
// user-interface thread, exactly as the main window runs it: the same port
// opening, worker thread, protocol code, status line, progress bar and
// cancel path.
//
// Actions are queued before Run and carried out inside the modal loop:
// After(ms) once the run has been going that long; WhenStatus(prefix) the
// first time the status line starts with prefix. RecordFrameTimes stores, on
// the worker, the time at which each image frame was accepted (the engine
// gives the window its percentage then) and how long the worker took to hand
// that frame's status line and bar position over to the window, in buffers
// reserved up front, so recording does not grow memory as it goes. The window
// itself shows a position only when the percentage changes, so its own
// updates cannot time frames.
//
// Thread rules: user-interface thread only (the worker records into buffers
// read only after Run, when the worker has ended). Failures: Open and Run
// return false with a message (the image cannot be opened; the window did not
// run).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "download/ProgressDlg.h"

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
    void RecordFrameTimes(size_t expectedFrames);

    // Clicks the window's Cancel button as a user would; returns the time of
    // the click (MonotonicSeconds).
    double ClickCancel();

    // DoModal; returns when the window has ended (its time in EndTime).
    bool Run(std::string* error);
    double EndTime() const { return end_time_; }
    // When each image frame was accepted (MonotonicSeconds), in order.
    const std::vector<double>& FrameTimes() const { return dialog_.frameTimes; }
    // The worker's time, in ms, to hand each frame's progress to the window.
    const std::vector<double>& HandOverMs() const { return dialog_.handOverMs; }
    const std::string& LastStatus() const { return last_status_; }

private:
    struct StatusAction {
        std::string prefix;
        std::function<void()> action;
        bool done = false;
    };

    // The program's own download window, with the engine's per-frame calls timed on the worker.
    class FrameTimedProgressDlg : public CProgressDlg {
    public:
        bool record = false;
        std::vector<double> frameTimes;
        std::vector<double> handOverMs;

    protected:
        void SetStatusText(CString strText) override;
        void SetProgressPos(UINT nPercent) override;

    private:
        double hand_over_start_ = 0;
    };

    FrameTimedProgressDlg dialog_;
    CFile file_;
    std::vector<std::pair<int, std::function<void()>>> timed_;
    std::vector<StatusAction> on_status_;
    std::string last_status_;
    double end_time_ = 0;
};

}  // namespace drovik::bench
