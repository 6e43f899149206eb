/*
 * Sorts a byte stream into lines, frame bodies, words and junk, one byte per Feed call. In line
 * and word modes held_ is a sliding window over the newest bytes; a frame body fills data_ and
 * then checksum_line_ by count alone. Bytes pushed out of the window, or still in it when an
 * Expect call changes the mode, move to junk_ until it is taken. The caller must set the mode
 * before feeding the first byte of that unit.
 */
#include "sim/wire_parser.h"

#include <cstdio>

namespace drovik::sim {
namespace {

constexpr size_t kJunkPreview = 24;
constexpr uint8_t kCr = 13;

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

// More than 8 digits would overflow 32 bits, so they are refused. On failure *value keeps its old
// content.
bool ParseHex(const std::string& digits, uint32_t* value) {
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t v = 0;
    for (char c : digits) {
        if (!IsUpperHex(c)) return false;
        v = (v << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    *value = v;
    return true;
}

std::string EscapeBytes(const uint8_t* data, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == 0) {
            // The backslash itself is doubled, so a backslash and an r in the input cannot be
            // mistaken for a carriage return.
            out += "\\0";
        } else if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

std::string EscapeBytes(const std::string& bytes) {
    return EscapeBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

WireParser::WireParser() { data_.reserve(kFrameDataSize); }

void WireParser::ExpectLine(int digits) {
    MoveHeldToJunk();
    mode_ = Mode::kLine;
    digits_ = digits;
}

void WireParser::ExpectFrameBody() {
    MoveHeldToJunk();
    mode_ = Mode::kData;
    data_.clear();
    checksum_line_.clear();
}

void WireParser::ExpectWord(const std::string& word) {
    MoveHeldToJunk();
    mode_ = Mode::kWord;
    word_ = word;
}

void WireParser::AddJunk(uint8_t byte) {
    // The limit counts input bytes, not characters: 24 bytes escaped as \xNN make 96 characters.
    // The count goes on past it.
    if (junk_.count < kJunkPreview) junk_.preview += EscapeBytes(&byte, 1);
    ++junk_.count;
}

void WireParser::MoveHeldToJunk() {
    for (char c : held_) AddJunk(static_cast<uint8_t>(c));
    held_.clear();
}

Junk WireParser::TakeJunk() {
    Junk out = std::move(junk_);
    // A moved-from Junk still has its old count, so it is reset explicitly.
    junk_ = Junk{};
    junk_ready_ = false;
    return out;
}

Junk WireParser::FlushJunk() {
    if (mode_ == Mode::kLine || mode_ == Mode::kWord) MoveHeldToJunk();
    return TakeJunk();
}

WireItem WireParser::Feed(uint8_t byte) {
    switch (mode_) {
        case Mode::kData:
            data_.push_back(byte);
            // A carriage return has no meaning here; only the 2048th byte ends the data.
            if (data_.size() == kFrameDataSize) mode_ = Mode::kChecksum;
            return WireItem::kNone;

        case Mode::kChecksum: {
            checksum_line_ += static_cast<char>(byte);
            if (checksum_line_.size() < 5) return WireItem::kNone;
            checksum_ok_ =
                checksum_line_[4] == '\r' && ParseHex(checksum_line_.substr(0, 4), &checksum_value_);
            // Clears what an earlier frame may have left, since a failed ParseHex does not write
            // the value.
            if (!checksum_ok_) checksum_value_ = 0;
            // Good checksum line or not, the next bytes are read as an 8-digit line. The frame's
            // data stays readable until the next ExpectFrameBody.
            mode_ = Mode::kLine;
            digits_ = 8;
            held_.clear();
            return WireItem::kFrame;
        }

        case Mode::kWord:
            held_ += static_cast<char>(byte);
            if (held_.size() > word_.size()) {
                AddJunk(static_cast<uint8_t>(held_.front()));
                held_.erase(0, 1);
            }
            if (held_ == word_) {
                held_.clear();
                junk_ready_ = junk_.count > 0;
                return WireItem::kWord;
            }
            if (byte == kCr) {  // the words end in their only CR: nothing held can still match
                MoveHeldToJunk();
                junk_ready_ = true;
            }
            return WireItem::kNone;

        case Mode::kLine:
            if (byte != kCr) {
                held_ += static_cast<char>(byte);
                // Keeps the last digits_ bytes: with 4 digits, "xx0800" and a carriage return give
                // 0x800 and two bytes of junk.
                if (held_.size() > static_cast<size_t>(digits_)) {
                    AddJunk(static_cast<uint8_t>(held_.front()));
                    held_.erase(0, 1);
                }
                return WireItem::kNone;
            }
            if (held_.size() == static_cast<size_t>(digits_) && ParseHex(held_, &line_value_)) {
                held_.clear();
                junk_ready_ = junk_.count > 0;
                return WireItem::kLine;
            }
            MoveHeldToJunk();
            AddJunk(byte);
            junk_ready_ = true;
            return WireItem::kNone;
    }
    return WireItem::kNone;
}

}  // namespace drovik::sim
