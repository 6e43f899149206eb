// text_table.h - the tables of the records and yield commands: aligned
// columns in whole lines, two spaces apart, numbers right-aligned, no
// trailing spaces. What the records hold came from outside (a station name, a
// label), so control characters are shown as "?" and never reach the terminal.
//
// A long table is written as its rows come (TextTableWriter): its first rows
// size the columns, and a later cell wider than its column widens that
// column from its row on, so that the first lines of a million rows show at
// once and no row is held longer than it takes to write it.
//
// Pure; any thread.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace drovik::cli {

struct TextColumn {
    std::string title;
    bool bRight = false;  // right-aligned, for numbers
};

void WriteTextTable(const std::vector<TextColumn>& columns, const std::vector<std::vector<std::string>>& rows,
                    std::ostream& out);

class TextTableWriter {
public:
    // Up to nSizingRows rows are held and size the columns with the titles,
    // as WriteTextTable does: a table of no more rows is written exactly as
    // it would. Later rows are written as they are added.
    TextTableWriter(std::vector<TextColumn> columns, std::ostream& out, std::size_t nSizingRows);
    void Add(const std::vector<std::string>& row);
    // Writes what is still held (the titles at least). Once.
    void Finish();

private:
    void WriteLine(const std::vector<std::string>& cells);

    std::vector<TextColumn> columns_;
    std::ostream& out_;
    std::size_t nSizingRows_;
    std::vector<std::vector<std::string>> held_;  // the titles and the sizing rows, shown
    std::vector<std::size_t> widths_;
    bool bSized_ = false;
};

// text with C0 and C1 control characters and DEL replaced by "?".
std::string Shown(const std::string& text);

}  // namespace drovik::cli
