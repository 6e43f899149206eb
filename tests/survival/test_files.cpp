// test_files.cpp - see test_files.h.
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace drovik::survival {

// Supplies the survival tests with scratch files, reference bytes and a running simulated module.
// A test makes a folder, writes an image below it, and compares what the module ends up holding
// with the padded form of the bytes that were returned. Problems are recorded as non-fatal test
// failures, so callers still get an object or an empty result back.
ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "drovik-survival-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch folder";
        return;
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    if (path_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> WriteImage(const std::string& path, std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // The frame number is mixed in, so bytes 0 to 2047 are XORed with 0, the next 2048 with 1,
        // and so on.
        bytes[i] = static_cast<std::uint8_t>((state >> 16) ^ (i / 2048));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        ADD_FAILURE() << "cannot write " << path;
        return {};
    }
    return bytes;
}

std::vector<std::uint8_t> AsReceived(std::vector<std::uint8_t> image) {
    // Rounds up: 5000 bytes give 7047 / 2048 = 3 frames, so 6144 bytes, while an empty image stays
    // empty.
    const std::size_t frames = (image.size() + 2047) / 2048;
    image.resize(frames * 2048, 0xFF);
    return image;
}

std::unique_ptr<drovik::sim::SimulatedModule> StartModule(drovik::sim::SimOptions options,
                                                          const std::string& linkPath) {
    options.link_path = linkPath;
    auto module = std::make_unique<drovik::sim::SimulatedModule>(std::move(options));
    std::string error;
    if (!module->Start(&error)) ADD_FAILURE() << "the simulated module did not start: " << error;
    return module;
}

bool SlowBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The __has_feature test below is nested because a preprocessor without it could not parse the
    // call in the same condition.
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::chrono::milliseconds Allowing(std::chrono::milliseconds limit) { return SlowBuild() ? limit * 3 : limit; }

}  // namespace drovik::survival
