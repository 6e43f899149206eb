// drovik-cli: flashes camera modules from a script or a station, one engine
// per port. Everything but the signals lives in the library (cli.h).
#include <iostream>

#include "cli.h"
#include "signals.h"

int main(int argc, char** argv) {
    static drovik::cli::StopSource stop;  // outlives the signal thread's last use
    drovik::cli::WatchSignals(stop);
    return drovik::cli::RunCli(argc, argv, std::cout, std::cerr, stop);
}
