// error_map.h - the one place where errno values become Win32 error codes.
//
// Every call of the layer that fails because a POSIX call failed sets the
// calling thread's last error through SetLastErrorFromErrno (or, on a port,
// SetLastErrorFromPortErrno). Any thread may call these; nothing here fails.
#pragma once

#include "platform/win32/win32.h"

namespace drovik::win32 {

// The code a port reports once its line has been hung up: the peer closed the
// pseudo-terminal, or the USB adapter was unplugged. Windows reports an
// unplugged adapter much the same way.
inline constexpr DWORD kPortHungUpError = ERROR_BAD_COMMAND;

// The code an open reports when the terminal refuses it for its exclusive
// mark (TIOCEXCL) although no program holds the port's lock: the mark was
// left behind (see serial_port.h), and only the lock tells "in use".
inline constexpr DWORD kPortLeftExclusiveError = ERROR_BUSY;

// The code a write (or FlushFileBuffers) reports when what it queued did not
// leave the driver within the line time of those bytes plus a margin: a stuck
// adapter, or a line held back (see serial_port.h).
inline constexpr DWORD kPortNotDrainedError = ERROR_COUNTER_TIMEOUT;

DWORD Win32ErrorFromErrno(int err);

// Like Win32ErrorFromErrno, but on an open terminal EIO means the line was hung up.
DWORD Win32ErrorFromPortErrno(int err);

// Set the calling thread's last error; both return FALSE so that a failing
// call can end with `return SetLastErrorFromErrno(errno);`.
BOOL SetLastErrorFromErrno(int err);
BOOL SetLastErrorFromPortErrno(int err);
BOOL FailWith(DWORD win32Error);

}  // namespace drovik::win32
