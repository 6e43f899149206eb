// live_rows.cpp - see live_rows.h.
#include "live_rows.h"

namespace drovik::cli {

namespace {
constexpr const char* kEraseLine = "\x1b[2K";
constexpr const char* kEraseBelow = "\x1b[J";
}  // namespace

LiveRows::LiveRows(std::ostream& out, std::function<int()> width) : m_Out(out), m_Width(std::move(width)) {}

void LiveRows::MoveToTop() {
    m_Out << '\r';
    if (m_nDrawn > 0) m_Out << "\x1b[" << m_nDrawn << 'A';
}

void LiveRows::Write(const std::vector<std::string>& lines) {
    // One column stays free: a line that fills the last column would move the
    // cursor on some terminals and wrap the next one.
    const int nWidth = m_Width ? m_Width() : 80;
    const std::size_t nColumns = nWidth > 1 ? static_cast<std::size_t>(nWidth - 1) : 1;
    for (const std::string& line : lines) m_Out << kEraseLine << line.substr(0, nColumns) << '\n';
    m_nDrawn = static_cast<int>(lines.size());
}

void LiveRows::Draw(const std::vector<std::string>& lines) {
    MoveToTop();
    const bool bShorter = static_cast<int>(lines.size()) < m_nDrawn;
    m_Lines = lines;
    Write(m_Lines);
    if (bShorter) m_Out << kEraseBelow;
    m_Out << std::flush;
}

void LiveRows::PrintAbove(const std::string& line) {
    MoveToTop();
    m_Out << kEraseBelow << line << '\n';
    m_nDrawn = 0;
    Write(m_Lines);
    m_Out << std::flush;
}

void LiveRows::Close() {
    m_nDrawn = 0;
    m_Out << std::flush;
}

}  // namespace drovik::cli
