// live_rows.h - a block of lines redrawn in place on a terminal: one row per
// port and a count below them. A few ANSI sequences do it: carriage return,
// cursor up (CSI n A), erase line (CSI 2K) and erase below (CSI J). Each line
// is cut to the terminal's width, so a redraw never wraps and never scrolls.
//
// Only for a terminal: plain output (a pipe, a file) gets whole lines instead.
// Thread rules: one thread (the main thread). Nothing fails; output errors are
// the stream's.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace drovik::cli {

class LiveRows {
public:
    // width: the terminal's width in columns now (asked before every draw, so
    // a resized window is followed).
    LiveRows(std::ostream& out, std::function<int()> width);

    // Replaces the block on screen by these lines.
    void Draw(const std::vector<std::string>& lines);
    // Prints a line above the block; it scrolls up with the output and stays.
    void PrintAbove(const std::string& line);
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
