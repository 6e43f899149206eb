// text_table.h - the tables of the records and yield commands: aligned
// columns in whole lines, two spaces apart, numbers right-aligned, no
// trailing spaces. What the records hold came from outside (a station name, a
// label), so control characters are shown as "?" and never reach the terminal.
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

// text with C0 and C1 control characters and DEL replaced by "?".
std::string Shown(const std::string& text);

}  // namespace drovik::cli
