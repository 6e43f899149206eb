/*
 * Runs the real download dialog under a script. Actions are registered first, by time or by status
 * text; Run arms them and blocks in DoModal until the window closes. An observer of window
 * messages follows the status line, and a subclass of the dialog times each hand-over between its
 * two update calls. Open must have succeeded before Run, since it gives the dialog its port and
 * file.
 */
#include "bench/download_window_run.h"

#include <QTest>
#include <QTimer>
#include <QWidget>

#include "bench/process_usage.h"
#include "platform/mfc/mfc_qt.h"

namespace drovik::bench {

DownloadWindowRun::DownloadWindowRun() = default;

DownloadWindowRun::~DownloadWindowRun() {
    // The observer set in Run captures this object, so none may stay behind it.
    AfxSetMessageObserver({});
    file_.Close();
}

bool DownloadWindowRun::Open(const std::string& imagePath, std::string* error) {
    CFileException failure;
    if (!file_.Open(imagePath.c_str(), CFile::modeRead, &failure)) {
        *error = "cannot open the image " + imagePath;
        return false;
    }
    dialog_.m_nPort = 0;  // COM1
    dialog_.m_pFile = &file_;
    dialog_.m_bEnable = 1;
    dialog_.m_bDownload = 1;
    return true;
}

// Only stored here; the time counts from Run, which starts the timers just before the window
// opens.
void DownloadWindowRun::After(int ms, std::function<void()> action) {
    timed_.emplace_back(ms, std::move(action));
}

// Fires once at most, on the first status text that starts with the prefix.
void DownloadWindowRun::WhenStatus(const std::string& prefix, std::function<void()> action) {
    on_status_.push_back(StatusAction{prefix, std::move(action)});
}

void DownloadWindowRun::RecordFrameTimes(size_t expectedFrames) {
    dialog_.record = true;
    dialog_.frameTimes.clear();
    // The reserved capacity is also the limit: SetProgressPos stops recording when it is full, so
    // no reallocation falls into a timed frame.
    dialog_.frameTimes.reserve(expectedFrames + 16);
    dialog_.handOverMs.clear();
    dialog_.handOverMs.reserve(expectedFrames + 16);
}

// The engine sets the status line, then the bar, once per accepted image frame.
void DownloadWindowRun::FrameTimedProgressDlg::SetStatusText(CString strText) {
    // Taken before the base call, so that the figure covers both updates: a start at 10.000 s and
    // an end at 10.002 s give 2 ms.
    hand_over_start_ = MonotonicSeconds();
    CProgressDlg::SetStatusText(strText);
}

void DownloadWindowRun::FrameTimedProgressDlg::SetProgressPos(UINT nPercent) {
    CProgressDlg::SetProgressPos(nPercent);
    if (!record || frameTimes.size() >= frameTimes.capacity()) return;
    const double now = MonotonicSeconds();
    frameTimes.push_back(hand_over_start_);
    handOverMs.push_back((now - hand_over_start_) * 1000.0);
}

double DownloadWindowRun::ClickCancel() {
    CWnd* cancel = dialog_.GetDlgItem(IDCANCEL);
    QWidget* button = cancel != nullptr ? AfxWidgetOfWindow(cancel->m_hWnd) : nullptr;
    // Read before the click, so that a time measured from it includes the handling of the click.
    // It is returned even when there is no button to press.
    const double at = MonotonicSeconds();
    if (button != nullptr) QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    return at;
}

bool DownloadWindowRun::Run(std::string* error) {
    AfxSetMessageObserver([this](HWND hWnd, UINT message, WPARAM, LPARAM lParam) {
        if (message == WM_SETTEXT && dialog_.m_Status.m_hWnd == hWnd && lParam != 0) {
            last_status_ = reinterpret_cast<const char*>(lParam);
            for (StatusAction& s : on_status_) {
                if (s.done || last_status_.compare(0, s.prefix.size(), s.prefix) != 0) continue;
                // Marked before the action is queued, so a second matching text cannot queue it
                // again.
                s.done = true;
                // Not from inside the message: the action may wait on the worker.
                QTimer::singleShot(0, s.action);
            }
        }
    });
    // These timers need an event loop and so fire only once DoModal runs one.
    for (auto& [ms, action] : timed_) QTimer::singleShot(ms, Qt::PreciseTimer, action);
    const INT_PTR result = dialog_.DoModal();
    end_time_ = MonotonicSeconds();
    AfxSetMessageObserver({});
    // IDCANCEL is the one result taken as a run; the end time is set in either case.
    if (result != IDCANCEL) {
        *error = "the download window did not run (DoModal returned " + std::to_string(result) + ")";
        return false;
    }
    return true;
}

}  // namespace drovik::bench
