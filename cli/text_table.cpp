// text_table.cpp - see text_table.h.
#include "cli/text_table.h"

#include <algorithm>

namespace drovik::cli {

namespace {

// The columns a cell takes: one per UTF-8 character.
std::size_t Width(const std::string& cell) {
    std::size_t nWidth = 0;
    for (char c : cell) nWidth += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return nWidth;
}

}  // namespace

std::string Shown(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls are U+0080..U+009F: 0xC2 0x80..0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
            shown += '?';
            ++i;
        } else {
            shown += c < 0x20 || c == 0x7F ? '?' : text[i];
        }
    }
    return shown;
}

void WriteTextTable(const std::vector<TextColumn>& columns, const std::vector<std::vector<std::string>>& rows,
                    std::ostream& out) {
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> titles;
    for (const TextColumn& column : columns) titles.push_back(column.title);
    lines.push_back(titles);
    for (const auto& row : rows) {
        std::vector<std::string> cells;
        for (const std::string& cell : row) cells.push_back(Shown(cell));
        cells.resize(columns.size());
        lines.push_back(std::move(cells));
    }
    std::vector<std::size_t> widths(columns.size(), 0);
    for (const auto& line : lines)
        for (std::size_t c = 0; c < columns.size(); ++c) widths[c] = std::max(widths[c], Width(line[c]));
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::string padding(widths[c] - Width(line[c]), ' ');
            if (c > 0) text += "  ";
            text += columns[c].bRight ? padding + line[c] : line[c] + padding;
        }
        text.erase(text.find_last_not_of(' ') + 1);
        out << text << '\n';
    }
}

}  // namespace drovik::cli
