/*
 * Turns a ModuleSetup into drovik-sim's command line, starts the child and takes the first line it
 * prints as the device path.
 */
#include "bench/module_process.h"

#include <signal.h>

#include <vector>

namespace drovik::bench {

bool ModuleProcess::Start(const std::string& program, const ModuleSetup& setup, std::string* error) {
    std::vector<std::string> argv{program, "--quiet", "--no-start-reset", "--sync-pause", "0"};
    if (setup.pace) argv.push_back("--pace");
    if (!setup.receivedPath.empty()) argv.insert(argv.end(), {"--once", "--out", setup.receivedPath});
    if (!setup.transcriptPath.empty()) argv.insert(argv.end(), {"--transcript", setup.transcriptPath});
    if (!ChildProcess::Start(argv, "", false, error)) return false;
    // Its first line is the device path.
    if (ReadLine(std::chrono::seconds(5), &device_) && !device_.empty()) return true;
    *error = "drovik-sim printed no device path";
    // The child is already running when its first line fails to come or is empty, so it is stopped
    // before the failure is returned.
    Stop();
    return false;
}

bool ModuleProcess::Reset() const { return Signal(SIGUSR1); }

}  // namespace drovik::bench
