// fake_terminal.h - a terminal screen for tests: it takes the bytes a program
// wrote and keeps what a terminal of a given width would show. It knows what
// the live rows use: printable ASCII, carriage return, line feed (to the start
// of the next line, as a terminal with output processing does), cursor up
// (ESC [ n A), erase line (ESC [ 2 K) and erase below (ESC [ J); a line that
// reaches the right edge wraps, as on a real terminal.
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
                        Row().resize(static_cast<std::size_t>(m_nColumn), ' ');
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
                if (m_nColumn == m_nWidth) {  // the right edge: wrap
                    ++m_nRow;
                    m_nColumn = 0;
                }
                std::string& row = Row();
                if (row.size() < static_cast<std::size_t>(m_nColumn) + 1) row.resize(static_cast<std::size_t>(m_nColumn) + 1, ' ');
                row[static_cast<std::size_t>(m_nColumn++)] = c;
            }
        }
    }

    // The screen's lines, trailing spaces and empty last lines removed.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines = m_Screen;
        for (std::string& line : lines)
            while (!line.empty() && line.back() == ' ') line.pop_back();
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }

private:
    std::string& Row() {
        if (m_Screen.size() <= static_cast<std::size_t>(m_nRow)) m_Screen.resize(static_cast<std::size_t>(m_nRow) + 1);
        return m_Screen[static_cast<std::size_t>(m_nRow)];
    }

    int m_nWidth;
    int m_nRow = 0;
    int m_nColumn = 0;
    std::vector<std::string> m_Screen;
};

}  // namespace drovik::clitest
