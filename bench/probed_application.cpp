/*
 * While armed, times each outermost event delivery and files its duration as either a stall or a
 * close.
 */
#include "bench/probed_application.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

#include "bench/process_usage.h"
#include "platform/mfc/mfc_qt.h"

namespace drovik::bench {
namespace {
constexpr int kCancelControl = 2;  // IDCANCEL
}

ProbedApplication::ProbedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void ProbedApplication::Arm() {
    longest_stall_ms_ = 0;
    close_ms_ = 0;
    armed_ = true;
}

bool ProbedApplication::notify(QObject* receiver, QEvent* event) {
    if (!armed_) return QApplication::notify(receiver, event);
    if (depth_ > 0) {
        // setEnabled sends this event synchronously, so a button disabled by a handler shows up
        // here, nested in the delivery being timed; the flag set now decides where that delivery's
        // time goes.
        if (event->type() == QEvent::EnabledChange && receiver->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(receiver);
            if (!widget->isEnabled() && AfxControlIdOfWidget(widget) == kCancelControl) cancel_path_ = true;
        }
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        return handled;
    }
    const double start = MonotonicSeconds();
    depth_ = 1;
    cancel_path_ = false;
    const bool handled = QApplication::notify(receiver, event);
    depth_ = 0;
    const double ms = (MonotonicSeconds() - start) * 1000.0;
    // Deliveries of 12, 40 and 8 ms leave a longest stall of 40; one of 300 ms on the cancel path
    // raises only close_ms_.
    double& longest = cancel_path_ ? close_ms_ : longest_stall_ms_;
    longest = std::max(longest, ms);
    return handled;
}

}  // namespace drovik::bench
