// test_image.h - image files for tests: deterministic bytes, and the image as
// the module keeps it. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace drovik::test {

// Bytes that differ from frame to frame and block to block, so a frame sent
// from the wrong place shows; the same seed gives the same bytes.
std::vector<std::uint8_t> PatternBytes(std::size_t nCount, std::uint32_t nSeed);
// The bytes raised to whole frames of 2048 with 0xFF, as the module keeps them.
std::vector<std::uint8_t> PadToFrames(std::vector<std::uint8_t> bytes);

}  // namespace drovik::test
