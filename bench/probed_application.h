// probed_application.h - the benchmark's QApplication: it times every event
// the user-interface thread delivers, so the longest stretch during which the
// thread could not take input (a stall of its event loop) is known.
//
// Only outermost deliveries count (an event sent from inside a handler is
// part of its handler's time). The delivery in which the download window's
// Cancel button (control 2) is disabled is the cancel path: its time (the
// wait for the worker, the release of the port) is kept apart as the close
// time and is not a stall. Timing runs between Arm and Disarm.
//
// Thread rules: user-interface thread only. Never fails.
#pragma once

#include <QApplication>

namespace drovik::bench {

class ProbedApplication : public QApplication {
public:
    ProbedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    void Arm();
    void Disarm() { armed_ = false; }
    double LongestStallMs() const { return longest_stall_ms_; }
    double CloseMs() const { return close_ms_; }  // the longest cancel-path delivery

private:
    bool armed_ = false;
    int depth_ = 0;
    bool cancel_path_ = false;  // the current outermost delivery runs the cancel path
    double longest_stall_ms_ = 0;
    double close_ms_ = 0;
};

}  // namespace drovik::bench
