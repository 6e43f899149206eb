// comm_state.h - DCB line settings onto termios and back.
//
// What termios can hold is kept there: speed, data bits, parity (PARENB,
// PARODD, CMSPAR for mark/space), stop bits (CSTOPB), parity checking (INPCK),
// CTS/RTS flow (CRTSCTS), XON/XOFF (IXON, IXOFF) and their characters (VSTART,
// VSTOP). The port is always raw: CLOCAL | CREAD, no echo, no line editing,
// no output processing, VMIN = 0 and VTIME = 0 (the layer times reads itself).
// The fields termios cannot hold (XonLim, XoffLim, ErrorChar, EofChar,
// EvtChar, fAbortOnError, fErrorChar, fTXContinueOnXoff, the DTR and RTS
// modes ...) are remembered per handle, so a GetCommState after a
// SetCommState returns what was set.
//
// Pure functions, any thread.
#pragma once

#include "platform/win32/win32.h"

#include <termios.h>

#include <chrono>
#include <optional>

namespace drovik::win32 {

std::optional<speed_t> SpeedFromBaudRate(DWORD baudRate);
DWORD BaudRateFromSpeed(speed_t speed);  // 0 for a speed with no Win32 number

// Puts the DCB's line settings into t (keeping nothing of its old line
// discipline). Returns ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for a setting
// this platform cannot carry out (an unsupported speed, 1.5 stop bits with
// more than 5 data bits, DSR flow control, DTR handshake, RTS toggle ...).
DWORD ApplyDcbToTermios(const DCB& dcb, termios& t);

// The DCB a port reports: what t holds, and the remembered fields.
DCB DcbFromTermios(const termios& t, const DCB& remembered);

// What a freshly opened port reports before any SetCommState; dtrOn/rtsOn
// are the modem lines as the driver has them (a pseudo-terminal has none:
// pass true, the Windows default for a newly opened port).
DCB InitialDcb(const termios& t, bool dtrOn, bool rtsOn);

// How long one character takes on the line t describes: a start bit, the data
// bits, the parity bit, the stop bits (1.5 with CSTOPB at 5 data bits), at
// the output speed. nullopt when the speed has no number (B0).
std::optional<std::chrono::nanoseconds> CharacterTime(const termios& t);

}  // namespace drovik::win32
