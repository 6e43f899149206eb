// computer_name.cpp - GetComputerNameA: the host name, as uname reports it.
#include <sys/utsname.h>

#include <cstring>

#include "platform/win32/win32.h"

// On input *nSize is the buffer's size with the terminator, on success the length without it. For
// "bench", a size of 5 fails and stores 6; a size of 6 succeeds and stores 5.
BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
    utsname names{};
    if (uname(&names) != 0 || nSize == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD dwLength = static_cast<DWORD>(std::strlen(names.nodename));
    if (lpBuffer == nullptr || *nSize <= dwLength) {
        *nSize = dwLength + 1;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(lpBuffer, names.nodename, dwLength + 1);
    *nSize = dwLength;
    return TRUE;
}
