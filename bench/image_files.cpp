#include "image_files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/test_image.h"

namespace drovik::bench {
namespace {

constexpr std::uint32_t kImageSeed = 20240611u;

bool ReadAll(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

ScratchDir::ScratchDir() {
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / "drovik-bench.XXXXXX").string();
    if (!error && mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code error;
    if (ok()) std::filesystem::remove_all(path_, error);
}

bool WriteImage(const std::string& path, int64_t bytes, std::string* error) {
    const std::vector<std::uint8_t> image = test::PatternBytes(static_cast<size_t>(bytes), kImageSeed);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) *error = "cannot write " + path;
    return static_cast<bool>(out);
}

bool ReceivedMatches(const std::string& imagePath, const std::string& receivedPath, std::string* why) {
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> received;
    if (!ReadAll(imagePath, &image)) {
        *why = "cannot read " + imagePath;
        return false;
    }
    if (!ReadAll(receivedPath, &received)) {
        *why = "the module wrote no image";
        return false;
    }
    if (test::PadToFrames(std::move(image)) != received) {
        *why = "the module received " + std::to_string(received.size()) + " bytes that differ from the image";
        return false;
    }
    return true;
}

}  // namespace drovik::bench
