// test_icons.h - icon files made in memory for tests: every image a
// uncompressed device-independent bitmap with its AND mask, filled with one
// colour except a transparent top-left corner pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace drovik::mfctest {

struct TestIconImage {
    int size;      // width and height
    int bitCount;  // 4, 8, 24 or 32
    uint32_t rgb;  // 0xRRGGBB of every opaque pixel
};

std::vector<unsigned char> MakeIconFile(const std::vector<TestIconImage>& images);

}  // namespace drovik::mfctest
