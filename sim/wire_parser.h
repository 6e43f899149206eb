// Cuts what the tool sends into the module's units, by byte counts:
//   - a line of N upper-case hex digits and a carriage return ("%08X\r" address
//     and control lines, "%04X\r" start-block line),
//   - a frame body: exactly 2048 data bytes (binary, may hold CR) and then exactly
//     5 bytes of checksum line,
//   - a fixed answer word (">rom-dn<\r", ">kelsio1\r").
// The caller says what it expects next; everything that does not fit is junk,
// collected with a short printable preview and handed out at the next carriage
// return or before the next unit, so a confused tool cannot flood the transcript.
// A line is found by its carriage return, so the parser finds its footing again
// after junk. Memory stays bounded whatever arrives.
//
// Pure, single-threaded (the module's thread). Never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace drovik::sim {

inline constexpr size_t kFrameDataSize = 2048;

enum class WireItem {
    kNone,   // nothing complete yet
    kLine,   // line_value() holds the number
    kFrame,  // frame_data(), checksum_line(), checksum_line_ok(), checksum_value()
    kWord,   // the expected word has arrived
};

struct Junk {
    size_t count = 0;
    std::string preview;  // the first bytes, escaped (\r, \n, \xNN)
};

class WireParser {
public:
    WireParser();

    void ExpectLine(int digits);  // back to line mode (also after a frame)
    void ExpectFrameBody();       // after an address line: 2048 bytes + checksum line
    void ExpectWord(const std::string& word);

    WireItem Feed(uint8_t byte);

    uint32_t line_value() const { return line_value_; }
    const std::vector<uint8_t>& frame_data() const { return data_; }
    const std::string& checksum_line() const { return checksum_line_; }  // the 5 bytes as received
    bool checksum_line_ok() const { return checksum_ok_; }
    uint32_t checksum_value() const { return checksum_value_; }

    // Junk is ready at a carriage return that ended no unit, or just before a unit.
    bool junk_ready() const { return junk_ready_; }
    Junk TakeJunk();
    // Hands out whatever junk is pending (e.g. when the module changes state).
    Junk FlushJunk();

private:
    enum class Mode { kLine, kData, kChecksum, kWord };

    void AddJunk(uint8_t byte);
    void MoveHeldToJunk();

    Mode mode_ = Mode::kLine;
    int digits_ = 8;
    std::string word_;
    std::string held_;  // candidate bytes of the current line or word
    std::vector<uint8_t> data_;
    std::string checksum_line_;
    bool checksum_ok_ = false;
    uint32_t checksum_value_ = 0;
    uint32_t line_value_ = 0;
    Junk junk_;
    bool junk_ready_ = false;
};

// "00000800\r" -> true and 0x800; only upper-case hex digits count.
bool ParseHex(const std::string& digits, uint32_t* value);

// Bytes for the transcript: printable as they are, others as \r, \n, \0 or \xNN.
std::string EscapeBytes(const uint8_t* data, size_t size);
std::string EscapeBytes(const std::string& bytes);

}  // namespace drovik::sim
