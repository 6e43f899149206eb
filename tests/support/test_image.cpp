/*
 * Makes repeatable test bytes from a seed and pads images to whole frames.
 */
#include "tests/support/test_image.h"

namespace drovik::test {

std::vector<std::uint8_t> PatternBytes(std::size_t nCount, std::uint32_t nSeed) {
    std::vector<std::uint8_t> bytes(nCount);
    std::uint32_t x = nSeed * 2654435761u + 12345u;
    for (std::uint8_t& b : bytes) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

std::vector<std::uint8_t> PadToFrames(std::vector<std::uint8_t> bytes) {
    // Rounds up: 2049 bytes become 4096, while 2048 and 0 stay as they are.
    bytes.resize((bytes.size() + 2047) / 2048 * 2048, 0xFF);
    return bytes;
}

}  // namespace drovik::test
