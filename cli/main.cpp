// drovik-cli: flashes camera modules from a script or a station, one engine
// per port. Everything but the signals lives in the library (cli.h).
#include <iostream>

#include "cli/cli.h"
#include "cli/signals_and_terminal.h"

int main(int argc, char** argv) {
    static drovik::cli::StopSource stop;  // outlives the signal thread's last use
    drovik::cli::WatchSignals(stop);
    std::function<int()> terminalWidth;
    std::function<int()> terminalHeight;
    if (drovik::cli::StdoutIsTerminal()) {
        terminalWidth = drovik::cli::StdoutTerminalWidth;
        terminalHeight = drovik::cli::StdoutTerminalHeight;
    }
    return drovik::cli::RunCli(argc, argv, std::cout, std::cerr, stop, terminalWidth, terminalHeight);
}
