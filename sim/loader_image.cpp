/*
 * Builds the first stage and checks a received copy by reading the same fields back at the same
 * offsets. Building goes from the inside out: body, then the header with the body's CRC, then the
 * header's own CRC. Checking goes the other way, from magic and header CRC to the fields and at
 * last the body. A change of layout has to be made on both sides.
 */
#include "sim/loader_image.h"

#include <cstdio>
#include <cstring>

#include "sim/crc32.h"

namespace drovik::sim {
namespace {

// Four characters with no terminating NUL, so it is copied and compared by length and never as a C
// string.
constexpr char kMagic[4] = {'V', 'K', 'L', 'D'};

// The strings the first stage carries: what it says when it starts and what it expects back.
constexpr char kBodyStrings[] = "VORKA01 first stage 3.01\0synch\0VORKA01\0>kelsio1\0PROG\0EOT\0";

// Low byte first whatever the host's byte order: 35216 is 0x8990 and is stored as 90 89.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::vector<uint8_t> MakeLoaderImage() {
    std::vector<uint8_t> image(kLoaderImageSize, 0);
    uint8_t* body = image.data() + kLoaderHeaderSize;
    const size_t body_size = kLoaderImageSize - kLoaderHeaderSize;
    std::memcpy(body, kBodyStrings, sizeof kBodyStrings);
    // Fixed-seed xorshift32: the same "code" on every machine, no library randomness.
    uint32_t state = 0x5EED0301u;
    // Filling starts after the strings, including the NUL that ends the array, so they stay
    // readable in the image.
    for (size_t i = sizeof kBodyStrings; i < body_size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        body[i] = static_cast<uint8_t>(state >> 24);
    }

    uint8_t* h = image.data();
    std::memcpy(h, kMagic, 4);
    Put16(h + 4, kLoaderFormatVersion);
    Put16(h + 6, static_cast<uint16_t>(kLoaderHeaderSize));
    Put32(h + 8, static_cast<uint32_t>(kLoaderImageSize));
    Put32(h + 12, kLoaderLoadAddress);
    Put32(h + 16, kLoaderEntryOffset);
    Put32(h + 20, Crc32(body, body_size));
    Put32(h + 24, kLoaderBuildNumber);
    // Written last because it covers bytes 0 to 27, the body CRC among them; any field changed
    // after this makes the check fail.
    Put32(h + 28, Crc32(h, 28));
    return image;
}

LoaderCheck CheckLoaderImage(const uint8_t* data, size_t size) {
    char text[96];
    // Ensures that every header read below, up to byte 31, stays inside the data.
    if (size < kLoaderHeaderSize) return {false, "shorter than its header"};
    if (std::memcmp(data, kMagic, 4) != 0) return {false, "bad magic"};
    // Checked before the single fields, so a damaged header is reported as such and not as an odd
    // version or length.
    if (Crc32(data, 28) != Get32(data + 28)) return {false, "header CRC mismatch"};
    if (Get16(data + 4) != kLoaderFormatVersion) {
        std::snprintf(text, sizeof text, "format version %u, expected %u", Get16(data + 4),
                      kLoaderFormatVersion);
        return {false, text};
    }
    if (Get16(data + 6) != kLoaderHeaderSize) return {false, "bad header size"};
    const uint32_t length = Get32(data + 8);
    // Demanding the exact length also keeps the subtraction in the body CRC from wrapping below
    // zero.
    if (length != kLoaderImageSize) {
        std::snprintf(text, sizeof text, "length %u, expected %zu", length, kLoaderImageSize);
        return {false, text};
    }
    if (size < length) {
        std::snprintf(text, sizeof text, "only %zu of %u bytes received", size, length);
        return {false, text};
    }
    if (Crc32(data + kLoaderHeaderSize, length - kLoaderHeaderSize) != Get32(data + 20))
        return {false, "body CRC mismatch"};
    return {true, ""};
}

}  // namespace drovik::sim
