// live_rows.h - a block of lines redrawn in place on a terminal: one row per
// port and a count below them. A few ANSI sequences do it: carriage return,
// cursor up (CSI n A), erase line (CSI 2K) and erase below (CSI J). Each line
// is cut to the terminal's width in display columns (a CJK character takes
// two, a combining mark none), so a redraw never wraps and never scrolls.
//
// Only for a terminal: plain output (a pipe, a file) gets whole lines
// instead, and so does a terminal with fewer lines than the block (the
// caller asks Fits first).
// Thread rules: one thread (the main thread). Nothing fails; output errors are
// the stream's.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace drovik::cli {

// The columns a terminal gives this UTF-8 text (a byte that is not valid
// UTF-8 counts as one column, as most terminals show a replacement).
int DisplayWidth(const std::string& text);
// The longest start of text that takes at most nColumns columns.
std::string FitColumns(const std::string& text, int nColumns);
// text in at most nColumns columns: whole when it fits, else cut and ended
// with "…".
std::string Shortened(const std::string& text, int nColumns);
// text padded with spaces to nColumns columns (never cut).
std::string PadColumns(const std::string& text, int nColumns);

class LiveRows {
public:
    // width: the terminal's width in columns now (asked before every draw, so
    // a resized window is followed).
    LiveRows(std::ostream& out, std::function<int()> width);

    // Replaces the block on screen by these lines.
    void Draw(const std::vector<std::string>& lines);
    // Prints a line above the block; it scrolls up with the output and stays.
    // With other, the line goes to that stream (standard error on the same
    // terminal) between the erase and the redraw.
    void PrintAbove(const std::string& line, std::ostream* other = nullptr);
    // Erases the block: the screen is as before the first Draw.
    void Erase();
    // Leaves the block as it stands; what follows is printed below it.
    void Close();

private:
    void MoveToTop();
    void Write(const std::vector<std::string>& lines);

    std::ostream& m_Out;
    std::function<int()> m_Width;
    std::vector<std::string> m_Lines;
    int m_nDrawn = 0;
};

}  // namespace drovik::cli
