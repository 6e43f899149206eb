// signals_and_terminal.cpp - see signals_and_terminal.h. The one POSIX file
// of drovik-cli's program (its library writes files through
// output_files.cpp).
#include "cli/signals_and_terminal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace drovik::cli {

void WatchSignals(StopSource& stop) {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, &stop] {
        bool bStopping = false;
        std::chrono::steady_clock::time_point firstSignal;
        for (;;) {
            int nSignal = 0;
            if (sigwait(&set, &nSignal) != 0) continue;
            if (bStopping && nSignal == SIGINT) {
                // Counted only as a second, deliberate Ctrl-C: the offer to
                // quit has been on the screen for a while. Where no run
                // made the offer (a command that is not flash, or flash
                // before its run), the first signal stands for it.
                const auto since = stop.QuitOffered().value_or(firstSignal);
                if (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(kSecondInterruptAfterMs))
                    continue;
                stop.Hurry();
                // The run writes what it knows and returns; if it cannot,
                // leave no port marked for exclusive use behind.
                std::this_thread::sleep_for(std::chrono::milliseconds(kQuitLimitMs));
                ReleaseSerialPortMarks();
                _exit(128 + SIGINT);
            }
            if (!bStopping) firstSignal = std::chrono::steady_clock::now();
            bStopping = true;
            stop.Request(nSignal);
        }
    }).detach();
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int StdoutTerminalWidth() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

int StdoutTerminalHeight() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
    return 24;
}

}  // namespace drovik::cli
