// signals_and_terminal.cpp - see signals_and_terminal.h. The one POSIX file
// of drovik-cli.
#include "signals_and_terminal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
        for (;;) {
            int nSignal = 0;
            if (sigwait(&set, &nSignal) != 0) continue;
            // The second Ctrl-C: the user does not want to wait for the ports.
            if (bStopping && nSignal == SIGINT) _exit(128 + SIGINT);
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

}  // namespace drovik::cli
