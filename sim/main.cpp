// drovik-sim: the simulated camera module as a program, for the demo, the
// benchmarks and hands-on tests. See --help.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_command_line.h"
#include "sim/simulated_module.h"

using namespace drovik::sim;

// Runs the module on its own thread while this one waits for signals and polls for the end. The
// exit code is worked out from what the module reports just before it is stopped.
int main(int argc, char** argv) {
    const std::string program = "drovik-sim";
    SimProgramOptions options;
    std::string error;
    if (!ParseSimCommandLine(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), error.c_str(), program.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(SimUsage(program).c_str(), stdout);
        return kExitOk;
    }

    // Signals are taken by sigtimedwait below, on this thread only: block them
    // before the module's thread exists so it inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGUSR1, SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A reader that closes its end of a pipe then causes a failed write instead of ending the
    // program.
    signal(SIGPIPE, SIG_IGN);

    std::FILE* transcript_file = nullptr;
    if (!options.transcript_path.empty()) {
        transcript_file = std::fopen(options.transcript_path.c_str(), "w");
        if (!transcript_file) {
            std::perror(options.transcript_path.c_str());
            return kExitSetup;
        }
    }

    SimulatedModule module(options.sim);
    std::mutex log_mutex;
    const bool quiet = options.quiet;
    // The listener holds references to locals of main, among them the file pointer that is cleared
    // at the end; the mutex guards that pointer and keeps the lines whole.
    module.transcript().SetListener([&](const TranscriptEvent& event) {
        const std::string line = FormatEvent(event) + "\n";
        std::lock_guard<std::mutex> lock(log_mutex);
        if (!quiet) std::fputs(line.c_str(), stderr);
        if (transcript_file) {
            std::fputs(line.c_str(), transcript_file);
            // Flushed line by line, so the file can be followed while the module runs.
            std::fflush(transcript_file);
        }
    });
    if (!module.Start(&error)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), error.c_str());
        if (transcript_file) std::fclose(transcript_file);
        return kExitSetup;
    }
    std::printf("%s\n", module.DevicePath().c_str());
    // Output to a pipe is buffered, so without the flush a script waiting for the path would get
    // nothing while the loop runs.
    std::fflush(stdout);

    const timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
        // Returns the signal's number, or -1 when the 100 ms tick runs out; -1 matches no signal
        // below and the loop goes on to its polling.
        const int s = sigtimedwait(&signals, nullptr, &tick);
        if (s == SIGUSR1) module.Reset();
        if (s == SIGINT || s == SIGTERM || s == SIGHUP) break;
        if (options.once && module.WaitForEot(std::chrono::milliseconds(0))) break;
        if (!module.Running()) break;
    }
    // Gathered before Stop, so that the answers describe how the loop ended and not the stop made
    // here.
    const bool hung_up = module.HungUp();
    const bool line_failed = !module.Running();
    const bool got_image = module.WaitForEot(std::chrono::milliseconds(0));
    const bool clean = module.LastDownloadClean();
    const bool output_failed = module.OutputWriteFailed();
    module.Stop();
    {
        // Closing and clearing under the lock keeps a listener call from writing to a closed file.
        std::lock_guard<std::mutex> lock(log_mutex);
        if (transcript_file) std::fclose(transcript_file);
        transcript_file = nullptr;
    }

    // A failed write outranks the download's result, whatever the mode.
    if (output_failed) return kExitSetup;
    if (options.once) {
        if (!got_image) return kExitNoImage;
        return clean ? kExitOk : kExitNotClean;
    }
    if (hung_up || line_failed) return kExitNoImage;
    return kExitOk;
}
