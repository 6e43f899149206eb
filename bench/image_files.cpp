/*
 * Writes and checks benchmark images by handing the byte pattern and the padding to the test
 * support, keeping whole files in memory.
 */
#include "bench/image_files.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/test_image.h"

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

bool WriteImage(const std::string& path, int64_t bytes, std::string* error) {
    // bytes must not be negative: the cast to size_t would turn -1 into the largest size there is.
    return test::WriteFileBytes(path, test::PatternBytes(static_cast<size_t>(bytes), kImageSeed), error);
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
    // The vectors differ when either length or content does, so a missing or extra frame fails
    // too. image is moved from here and must not be read afterwards.
    if (test::PadToFrames(std::move(image)) != received) {
        *why = "the module received " + std::to_string(received.size()) + " bytes that differ from the image";
        return false;
    }
    return true;
}

}  // namespace drovik::bench
