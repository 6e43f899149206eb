// error_text.cpp - DescribeWin32Error: short reasons a technician can act on.
#include "platform/win32/win32.h"

#include <cstdio>

// Turns a Win32 error code into a short phrase through one switch, with no lookup in system
// message tables. Known codes return string literals, which stay valid for the whole run; any
// other code is formatted into a buffer of the calling thread. The caller never frees the result,
// and the last error is not touched here.
const char* DescribeWin32Error(DWORD dwErrCode) {
    switch (dwErrCode) {
        case ERROR_SUCCESS:
            return "no error";
        case ERROR_INVALID_FUNCTION:
            return "not possible on this kind of device";
        case ERROR_FILE_NOT_FOUND:
            return "no such device or file";
        case ERROR_PATH_NOT_FOUND:
            return "a folder in the path does not exist";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "too many open files";
        case ERROR_ACCESS_DENIED:
            // EACCES, EPERM, EROFS and EISDIR all arrive as this code, so the serial port hint
            // stands in parentheses for the cases that are not about a port.
            return "permission denied (for a serial port: join the dialout group)";
        case ERROR_INVALID_HANDLE:
            return "invalid handle (already closed, or not of the right kind)";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "out of memory";
        case ERROR_BAD_UNIT:
            return "not a serial device";
        case ERROR_NOT_READY:
            return "the device is not ready";
        case ERROR_BAD_COMMAND:
            // This is kPortHungUpError, the code for EIO on a port; EIO elsewhere becomes
            // ERROR_GEN_FAILURE and reads "input/output error".
            return "the port was hung up or unplugged";
        case ERROR_WRITE_FAULT:
            return "write error";
        case ERROR_READ_FAULT:
            return "read error";
        case ERROR_GEN_FAILURE:
            return "input/output error";
        case ERROR_SHARING_VIOLATION:
            return "in use by another program";
        case ERROR_HANDLE_EOF:
            return "end of file";
        case ERROR_NOT_SUPPORTED:
            return "not supported";
        case ERROR_DEV_NOT_EXIST:
            return "the device is not present (disconnected or no hardware behind it)";
        case ERROR_INVALID_PARAMETER:
            return "invalid parameter (a setting the device does not support)";
        case ERROR_BROKEN_PIPE:
            return "the other end was closed";
        case ERROR_BUSY:  // kPortLeftExclusiveError: the only use of this code
            return "marked for exclusive use, yet no program holds its lock: a program that ended without "
                   "releasing it left the mark, or one that does not lock ports has it open; close that "
                   "program, or unplug and replug the adapter, or run Drovik on it once as root, which clears "
                   "the mark";
        case ERROR_BAD_PATHNAME:
            return "invalid path name";
        case ERROR_ALREADY_EXISTS:
            return "already exists";
        case ERROR_DIRECTORY:
            return "not a folder";
        case ERROR_TIMEOUT:
            return "no answer within the time limit";
        case ERROR_COUNTER_TIMEOUT:  // kPortNotDrainedError: the only use of this code
            return "the adapter did not send its data (it stayed queued in the port past its time on the line): "
                   "unplug and replug the adapter, or use another one";
        case ERROR_OPERATION_ABORTED:
            return "the operation was aborted";
        default: {
            // Each thread has its own buffer, so threads cannot overwrite each other's text, but
            // the next unknown code on the same thread replaces it: copy the text to keep it. The
            // longest result, "unknown error 4294967295", takes 25 bytes with its terminator.
            thread_local char unknown[48];
            std::snprintf(unknown, sizeof unknown, "unknown error %u", static_cast<unsigned>(dwErrCode));
            return unknown;
        }
    }
}
