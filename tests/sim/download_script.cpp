/*
 * Builds the tool's side of the wire as strings, so a test can feed them to the module and compare
 * its answers. FrameWire joins an AddressLine, one frame of data and a checksum line, and ReplyFor
 * uses the same XorOf, so a frame and its expected reply agree by construction. The functions keep
 * no state.
 */
#include "tests/sim/download_script.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace drovik::sim::test {

std::vector<uint8_t> ReadLoaderResource() {
    std::ifstream in(DROVIK_LOADER_BIN, std::ios::binary);
    EXPECT_TRUE(in.good()) << DROVIK_LOADER_BIN;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> PadToFrames(std::vector<uint8_t> data) {
    // Rounds up: 35216 bytes become 18 frames, 36864 bytes; whole frames and empty data stay as
    // they are.
    data.resize((data.size() + kFrame - 1) / kFrame * kFrame, 0xFF);
    return data;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t s = seed * 2654435761u + 1;
    for (uint8_t& b : out) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(s >> 24);
    }
    return out;
}

uint8_t XorOf(const uint8_t* data) {
    uint8_t x = 0;
    for (size_t i = 0; i < kFrame; ++i) x ^= data[i];
    return x;
}

std::string AddressLine(uint32_t address) {
    char line[16];
    std::snprintf(line, sizeof line, "%08X\r", address);
    return line;
}

std::string FrameWire(uint32_t address, const uint8_t* data) {
    char checksum[8];
    std::snprintf(checksum, sizeof checksum, "%04X\r", XorOf(data));
    return AddressLine(address) + std::string(reinterpret_cast<const char*>(data), kFrame) + checksum;
}

std::string ReplyFor(uint32_t address, const uint8_t* data, char status) {
    char reply[32];
    std::snprintf(reply, sizeof reply, "%08X%c:%02X\r", address, status, XorOf(data));
    return reply;
}

// state counts the characters matched in a row. find gives the first place of a character, so a
// word must not repeat one.
bool ToolWouldRecognise(const std::string& bytes, const std::string& word) {
    size_t state = 0;
    for (char c : bytes) {
        if (c == '\r') {
            if (state == word.size()) return true;
            state = 0;
            continue;
        }
        const size_t at = word.find(c);
        if (at == std::string::npos) continue;
        state = at == 0 ? 1 : (state == at ? at + 1 : 0);
    }
    return false;
}

}  // namespace drovik::sim::test
