// What the tool puts on the line, as bytes, for tests that play the tool: frame
// bytes, the module's expected replies, test data, and the first stage read
// from res/loader.bin. Pure helpers; any thread; failures are gtest failures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace drovik::sim::test {

inline constexpr size_t kFrame = 2048;

// The committed res/loader.bin, 35216 bytes.
std::vector<uint8_t> ReadLoaderResource();
// `data` raised to whole frames with 0xFF, as the tool sends it.
std::vector<uint8_t> PadToFrames(std::vector<uint8_t> data);
// Deterministic test bytes.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed);

uint8_t XorOf(const uint8_t* data);
std::string AddressLine(uint32_t address);
// Address line, 2048 data bytes and checksum line of one frame.
std::string FrameWire(uint32_t address, const uint8_t* data);
// The 13-byte reply the module gives to that frame.
std::string ReplyFor(uint32_t address, const uint8_t* data, char status = '0');

// The tool's announcement recogniser: is `word` followed by CR in `bytes`,
// skipping every byte outside the word's characters and CR?
bool ToolWouldRecognise(const std::string& bytes, const std::string& word);

}  // namespace drovik::sim::test
