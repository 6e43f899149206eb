// The line settings of the tool's end of the pseudo-terminal, as the module
// checks them: 57600 baud both ways, 8 data bits, no parity and no parity
// checking, two stop bits, no RTS/CTS or XON/XOFF flow control, the receiver
// on and the modem lines ignored, and raw (no line editing, signals, echo,
// input translation or output processing).
//
// What a pseudo-terminal cannot show: DTR and RTS; and its driver keeps 8
// data bits, no parity and the receiver on whatever is set, so those pass
// here whatever the tool asks for. A tool that drops carriage returns
// (IGNCR) never sees the module's lines end and never answers, so that one
// is left out.
//
// SpoilLineSettings gives the module's own end a value different from the
// right one in every field the check looks at (where the driver keeps it),
// except echo: an echoing end would hand the module its own announcements
// back before any tool has opened the line. So a tool that sets nothing is
// caught; that it turns echo off is checked by the tests of the port itself.
//
// Pure functions, any thread; nothing fails.
#pragma once

#include <termios.h>

#include <string>

namespace drovik::sim {

// Every setting of t that differs from what the tool must set, in words
// ("one stop bit, expected two; XON/XOFF flow control on"); empty when t is right.
std::string WrongLineSettings(const termios& t);

// Makes t wrong in every field WrongLineSettings looks at but echo.
void SpoilLineSettings(termios& t);

// Gives t the settings the check wants, for programs that play the tool
// against the module (test and benchmark peers; the tool sets its own).
void MakeToolLineSettings(termios& t);

}  // namespace drovik::sim
