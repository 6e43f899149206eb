// drovik-sim-scanner: a barcode scanner that is a serial device, simulated
// on a pseudo-terminal, for the demo and hands-on tries. It prints the
// device's path, then sends each line of its standard input as one scan
// (ended by CR LF), until its input ends or it is interrupted.
//
// A scan waits until the station has opened the scanner and set its line
// (the device's line settings are no longer the ones it starts with): a station purges
// what came before it opened the device, and that scan would be lost.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "sim/pseudo_terminal.h"

namespace {

const char kUsage[] =
    "Usage: drovik-sim-scanner [--link PATH]\n"
    "A barcode scanner on a pseudo-terminal: prints the device's path, then sends each line of standard\n"
    "input as one scan (CR LF), each once the station has opened the device. Ends when standard input\n"
    "ends, or on SIGINT or SIGTERM.\n"
    "  --link PATH   also name the device by this symbolic link (replaced if it is one)\n";

volatile sig_atomic_t g_bQuit = 0;

void OnSignal(int) { g_bQuit = 1; }

// The device's line settings, as one value to compare.
std::string LineOf(const drovik::sim::PseudoTerminal& terminal) {
    termios line{};
    if (!terminal.LineSettings(&line)) return "";
    return std::to_string(line.c_iflag) + " " + std::to_string(line.c_oflag) + " " + std::to_string(line.c_cflag) +
           " " + std::to_string(line.c_lflag) + " " + std::to_string(cfgetispeed(&line));
}

}  // namespace

int main(int argc, char** argv) {
    std::string link;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--link" && i + 1 < argc) {
            link = argv[++i];
        } else {
            std::fputs(kUsage, arg == "--help" ? stdout : stderr);
            return arg == "--help" ? 0 : 2;
        }
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;  // no SA_RESTART: a blocked read of the input ends
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    drovik::sim::PseudoTerminal terminal;
    std::string error;
    if (!terminal.Open(&error) || (!link.empty() && !terminal.MakeLink(link, &error))) {
        std::fprintf(stderr, "drovik-sim-scanner: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", (link.empty() ? terminal.slave_path() : link).c_str());
    std::fflush(stdout);
    const std::string unset = LineOf(terminal);
    std::string scan;
    while (!g_bQuit && std::getline(std::cin, scan)) {
        while (!g_bQuit && LineOf(terminal) == unset) usleep(20000);
        const std::string line = scan + "\r\n";
        for (std::size_t sent = 0; !g_bQuit && sent < line.size();) {
            const ssize_t n = write(terminal.master_fd(), line.data() + sent, line.size() - sent);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else
                usleep(5000);  // the master is non-blocking: the station has not read yet
        }
    }
    terminal.Close();
    return 0;
}
