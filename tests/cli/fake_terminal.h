// fake_terminal.h - a terminal screen for tests: it takes the bytes a program
// wrote and keeps what a terminal of a given width would show. It knows what
// the live rows use: printable text in UTF-8 (East Asian wide characters
// take two columns, as on a real terminal), carriage return, line feed (to
// the start of the next line, as a terminal with output processing does),
// cursor up (ESC [ n A), erase line (ESC [ 2 K) and erase below (ESC [ J); a
// line that reaches the right edge wraps, as on a real terminal.
//
// Single-threaded; an escape sequence it does not know fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drovik::clitest {

class FakeTerminal {
public:
    explicit FakeTerminal(int nWidth) : m_nWidth(nWidth) {}

    void Feed(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\x1b') {
                ASSERT_LT(i + 1, bytes.size());
                ASSERT_EQ(bytes[i + 1], '[');
                std::size_t j = i + 2;
                int n = 0;
                bool bNumber = false;
                while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
                    n = n * 10 + (bytes[j++] - '0');
                    bNumber = true;
                }
                ASSERT_LT(j, bytes.size());
                switch (bytes[j]) {
                    case 'A':
                        m_nRow = std::max(0, m_nRow - (bNumber ? n : 1));
                        break;
                    case 'K':
                        ASSERT_EQ(n, 2);
                        Row().clear();
                        break;
                    case 'J':
                        Row().resize(static_cast<std::size_t>(m_nColumn), " ");
                        m_Screen.resize(static_cast<std::size_t>(m_nRow) + 1);
                        break;
                    default:
                        FAIL() << "unknown sequence ESC [ " << bytes[j];
                }
                i = j;
            } else if (c == '\r') {
                m_nColumn = 0;
            } else if (c == '\n') {
                ++m_nRow;
                m_nColumn = 0;
            } else {
                // One character: its UTF-8 bytes, and the columns it takes.
                std::size_t nBytes = 1;
                const unsigned char lead = static_cast<unsigned char>(c);
                if (lead >= 0xF0) nBytes = 4;
                else if (lead >= 0xE0) nBytes = 3;
                else if (lead >= 0xC0) nBytes = 2;
                const std::string character = bytes.substr(i, nBytes);
                i += nBytes - 1;
                const int nColumns = IsWide(character) ? 2 : 1;
                if (m_nColumn + nColumns > m_nWidth) {  // the right edge: wrap
                    ++m_nRow;
                    m_nColumn = 0;
                }
                std::vector<std::string>& row = Row();
                const std::size_t nEnd = static_cast<std::size_t>(m_nColumn + nColumns);
                if (row.size() < nEnd) row.resize(nEnd, " ");
                row[static_cast<std::size_t>(m_nColumn)] = character;
                if (nColumns == 2) row[static_cast<std::size_t>(m_nColumn) + 1] = "";  // covered by the wide one
                m_nColumn += nColumns;
            }
        }
    }

    // The screen's lines, trailing spaces and empty last lines removed.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const std::vector<std::string>& cells : m_Screen) {
            std::string line;
            for (const std::string& cell : cells) line += cell;
            while (!line.empty() && line.back() == ' ') line.pop_back();
            lines.push_back(line);
        }
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }

    // The column (0-based) at which a line's text begins, counted as the
    // terminal shows it; npos when the line does not hold it.
    std::size_t ColumnOf(std::size_t nLine, const std::string& text) const {
        if (nLine >= m_Screen.size()) return std::string::npos;
        std::string line;
        std::vector<std::size_t> columns;  // the column of each byte of line
        for (std::size_t column = 0; column < m_Screen[nLine].size(); ++column) {
            for (char byte : m_Screen[nLine][column]) {
                line += byte;
                columns.push_back(column);
            }
        }
        const std::size_t at = line.find(text);
        return at == std::string::npos ? at : columns[at];
    }

private:
    // The wide blocks the tests use: CJK, Hangul, fullwidth forms.
    static bool IsWide(const std::string& character) {
        if (character.size() != 3) return false;
        const unsigned value = (static_cast<unsigned char>(character[0]) & 0x0Fu) << 12 |
                               (static_cast<unsigned char>(character[1]) & 0x3Fu) << 6 |
                               (static_cast<unsigned char>(character[2]) & 0x3Fu);
        return (value >= 0x2E80 && value <= 0xA4CF) || (value >= 0xAC00 && value <= 0xD7A3) ||
               (value >= 0xF900 && value <= 0xFAFF) || (value >= 0xFF00 && value <= 0xFF60);
    }

    std::vector<std::string>& Row() {
        if (m_Screen.size() <= static_cast<std::size_t>(m_nRow)) m_Screen.resize(static_cast<std::size_t>(m_nRow) + 1);
        return m_Screen[static_cast<std::size_t>(m_nRow)];
    }

    int m_nWidth;
    int m_nRow = 0;
    int m_nColumn = 0;
    std::vector<std::vector<std::string>> m_Screen;  // rows of cells, one character each
};

}  // namespace drovik::clitest
