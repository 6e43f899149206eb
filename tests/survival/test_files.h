// test_files.h - the files and ports the survival tests work with: a scratch
// folder that is removed afterwards, image files with known contents, what
// the module should hold after a complete download, and the simulated module
// reached as COM1 through a fixed link in the scratch folder.
//
// Thread rules: the test's main thread. Failures: ScratchFolder and WriteImage
// report through GoogleTest (ADD_FAILURE) and leave an empty path / no bytes.
#pragma once

#include "simulated_module.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace drovik::survival {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();  // removes everything below it
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string Join(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes `size` bytes of a pattern that differs from frame to frame (so a
// frame sent to the wrong place shows) and returns them.
std::vector<std::uint8_t> WriteImage(const std::string& path, std::size_t size, unsigned seed = 1);

// The image as the module holds it after a complete download: the file's
// bytes followed by 0xFF up to a whole number of 2048-byte frames.
std::vector<std::uint8_t> AsReceived(std::vector<std::uint8_t> image);

// A simulated module whose device is reached through `linkPath` (point
// DROVIK_COM1 at it). Start failures are test failures; the module is stopped
// and the link removed when the object goes.
std::unique_ptr<drovik::sim::SimulatedModule> StartModule(drovik::sim::SimOptions options,
                                                          const std::string& linkPath);

// Scales a time limit for builds that run slower (the sanitizers).
std::chrono::milliseconds Allowing(std::chrono::milliseconds limit);
bool SlowBuild();

}  // namespace drovik::survival
