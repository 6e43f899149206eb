// live_rows.cpp - see live_rows.h.
#include "cli/live_rows.h"

#include <cstdint>
#include <iterator>

namespace drovik::cli {

namespace {

constexpr const char* kEraseLine = "\x1b[2K";
constexpr const char* kEraseBelow = "\x1b[J";
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026, one column

struct CodePoint {
    char32_t value;
    std::size_t length;  // its bytes
};

// The code point at text[at]; an invalid byte stands for itself (one byte).
CodePoint Decode(const std::string& text, std::size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // The lead byte alone gives the length; 0 marks a byte that cannot begin a sequence, such as a
    // stray continuation byte 0x80 to 0xBF.
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The bounds test keeps the loop below inside text when a sequence is cut short at the end.
    // Each return has a length of at least 1, so callers that step by it always reach the end.
    if (length == 0 || at + length > text.size()) return {c, 1};
    // The mask drops the length marker from the lead byte. For E2 80 A6 the length is 3, the mask
    // 0x0F, and value goes 0x2, 0x80, 0x2026.
    char32_t value = length == 1 ? c : c & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next >> 6) != 0x2) return {c, 1};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length};
}

// Both ends of a range count as inside.
bool InRanges(char32_t value, const char32_t (*ranges)[2], std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (value >= ranges[i][0] && value <= ranges[i][1]) return true;
    return false;
}

// Columns of one code point: the East Asian wide and fullwidth blocks and
// the emoji take two, combining marks and zero-width characters none.
int Columns(char32_t value) {
    static constexpr char32_t kZero[][2] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
        {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    };
    static constexpr char32_t kWide[][2] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    if (InRanges(value, kZero, std::size(kZero))) return 0;
    if (InRanges(value, kWide, std::size(kWide))) return 2;
    return 1;
}

}  // namespace

int DisplayWidth(const std::string& text) {
    int nColumns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const CodePoint point = Decode(text, at);
        nColumns += Columns(point.value);
        at += point.length;
    }
    return nColumns;
}

std::string FitColumns(const std::string& text, int nColumns) {
    int nUsed = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const CodePoint point = Decode(text, at);
        const int n = Columns(point.value);
        // A wide character is taken whole or not at all: two CJK characters in 3 columns give only
        // the first, 2 columns wide. A combining mark adds 0, so it still follows its letter when
        // the columns are used up.
        if (nUsed + n > nColumns) break;
        nUsed += n;
        at += point.length;
    }
    return text.substr(0, at);
}

std::string Shortened(const std::string& text, int nColumns) {
    if (DisplayWidth(text) <= nColumns) return text;
    if (nColumns <= 0) return "";
    // One column is kept for the ellipsis: "abcdef" in 4 columns becomes "abc…", and in 1 column
    // just "…".
    return FitColumns(text, nColumns - 1) + kEllipsis;
}

std::string PadColumns(const std::string& text, int nColumns) {
    const int nWidth = DisplayWidth(text);
    // The subtraction runs only when the text is narrower, since a negative count cast to size_t
    // would ask for a huge string.
    return nWidth >= nColumns ? text : text + std::string(static_cast<std::size_t>(nColumns - nWidth), ' ');
}

LiveRows::LiveRows(std::ostream& out, std::function<int()> width) : m_Out(out), m_Width(std::move(width)) {}

// Write ends each row with a newline, so the cursor rests one row below the block and m_nDrawn
// rows up is its first. Zero is skipped because terminals take CSI 0 A as a move of one row.
void LiveRows::MoveToTop() {
    m_Out << '\r';
    if (m_nDrawn > 0) m_Out << "\x1b[" << m_nDrawn << 'A';
}

void LiveRows::Write(const std::vector<std::string>& lines) {
    // One column stays free: a line that fills the last column would move the
    // cursor on some terminals and wrap the next one.
    const int nWidth = m_Width ? m_Width() : 80;
    const int nColumns = nWidth > 1 ? nWidth - 1 : 1;
    // Erasing first leaves no tail of a longer old row. A line must hold no newline, or m_nDrawn
    // would count fewer rows than the screen shows.
    for (const std::string& line : lines) m_Out << kEraseLine << FitColumns(line, nColumns) << '\n';
    m_nDrawn = static_cast<int>(lines.size());
}

void LiveRows::Draw(const std::vector<std::string>& lines) {
    MoveToTop();
    // Compared before Write, which overwrites m_nDrawn. Going from 5 rows to 3 leaves old rows 4
    // and 5 below the cursor, and the erase after Write removes them.
    const bool bShorter = static_cast<int>(lines.size()) < m_nDrawn;
    m_Lines = lines;
    Write(m_Lines);
    if (bShorter) m_Out << kEraseBelow;
    m_Out << std::flush;
}

void LiveRows::PrintAbove(const std::string& line, std::ostream* other) {
    MoveToTop();
    m_Out << kEraseBelow;
    if (other != nullptr) {
        // Two streams may share the terminal but not a buffer: the erase must be out before the
        // other stream writes, and std::endl sends that line out before the block is redrawn.
        m_Out << std::flush;
        *other << line << std::endl;
    } else {
        m_Out << line << '\n';
    }
    m_nDrawn = 0;
    Write(m_Lines);
    m_Out << std::flush;
}

void LiveRows::Erase() {
    MoveToTop();
    m_Out << kEraseBelow << std::flush;
    m_nDrawn = 0;
    // With no lines kept, a later PrintAbove redraws no block.
    m_Lines.clear();
}

void LiveRows::Close() {
    // With the count at 0, the next MoveToTop stays on the current row, so a later Draw starts a
    // new block instead of overwriting this one.
    m_nDrawn = 0;
    m_Out << std::flush;
}

}  // namespace drovik::cli
