// text_table.cpp - see text_table.h.
#include "cli/text_table.h"

#include <algorithm>
#include <utility>

namespace drovik::cli {

namespace {

// The columns a cell takes: one per UTF-8 character.
std::size_t Width(const std::string& cell) {
    // A byte of the form 10xxxxxx continues a character and adds nothing: "é", 0xC3 0xA9, has
    // width 1.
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
            // The pair is one character, so its second byte is skipped and one "?" stands for
            // both.
            ++i;
        } else {
            shown += c < 0x20 || c == 0x7F ? '?' : text[i];
        }
    }
    return shown;
}

void WriteTextTable(const std::vector<TextColumn>& columns, const std::vector<std::vector<std::string>>& rows,
                    std::ostream& out) {
    // Every row is a sizing row here, so the last Add writes the table; Finish matters when rows
    // is empty, and then writes the titles alone.
    TextTableWriter table(columns, out, rows.size());
    for (const auto& row : rows) table.Add(row);
    table.Finish();
}

TextTableWriter::TextTableWriter(std::vector<TextColumn> columns, std::ostream& out, std::size_t nSizingRows)
    : columns_(std::move(columns)), out_(out), nSizingRows_(nSizingRows), widths_(columns_.size(), 0) {
    std::vector<std::string> titles;
    for (const TextColumn& column : columns_) titles.push_back(column.title);
    held_.push_back(std::move(titles));
    for (std::size_t c = 0; c < columns_.size(); ++c) widths_[c] = Width(held_[0][c]);
}

void TextTableWriter::Add(const std::vector<std::string>& row) {
    std::vector<std::string> cells;
    cells.reserve(columns_.size());
    for (const std::string& cell : row) cells.push_back(Shown(cell));
    // A short row gets empty cells and a long one loses its extra ones, since the loops here and
    // in WriteLine index one cell per column.
    cells.resize(columns_.size());
    // Widths grow before the row is written: WriteLine subtracts unsigned sizes, which would wrap
    // round if a cell were wider than its column.
    for (std::size_t c = 0; c < columns_.size(); ++c) widths_[c] = std::max(widths_[c], Width(cells[c]));
    if (bSized_) {
        WriteLine(cells);
        return;
    }
    held_.push_back(std::move(cells));
    if (held_.size() > nSizingRows_) Finish();  // the titles and nSizingRows rows are held
}

void TextTableWriter::Finish() {
    if (bSized_) return;
    bSized_ = true;
    for (const auto& line : held_) WriteLine(line);
    held_.clear();
}

void TextTableWriter::WriteLine(const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
        const std::string padding(widths_[c] - Width(cells[c]), ' ');
        if (c > 0) text += "  ";
        text += columns_[c].bRight ? padding + cells[c] : cells[c] + padding;
    }
    // For a line of blanks alone find_last_not_of returns npos, and npos + 1 is 0, so the whole
    // text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    out_ << text << '\n';
}

}  // namespace drovik::cli
