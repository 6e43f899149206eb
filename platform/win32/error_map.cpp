// error_map.cpp - errno to Win32 error codes, and each thread's last error.
#include "platform/win32/error_map.h"

#include <cerrno>

namespace drovik::win32 {
namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}  // namespace

DWORD Win32ErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:  // Windows refuses to open a directory as a file this way
            return ERROR_ACCESS_DENIED;
        case EBUSY:        // a terminal another program holds with TIOCEXCL
        case EWOULDBLOCK:  // flock(LOCK_NB) on a file or port another opener locked
            return ERROR_SHARING_VIOLATION;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
        case ENOBUFS:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EINVAL:
        case ERANGE:
        case EOVERFLOW:
            return ERROR_INVALID_PARAMETER;
        case ENOTTY:
            return ERROR_BAD_UNIT;
        case ENXIO:
        case ENODEV:
            return ERROR_DEV_NOT_EXIST;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case ENAMETOOLONG:
        case ELOOP:
            return ERROR_BAD_PATHNAME;
        case EEXIST:
            return ERROR_ALREADY_EXISTS;
        case ENOSYS:
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        case EINTR:
        case ECANCELED:
            return ERROR_OPERATION_ABORTED;
        case EIO:
        default:
            return ERROR_GEN_FAILURE;
    }
}

DWORD Win32ErrorFromPortErrno(int err) {
    // A terminal answers EIO to reads, writes and ioctls once it has been hung up.
    return err == EIO ? kPortHungUpError : Win32ErrorFromErrno(err);
}

BOOL SetLastErrorFromErrno(int err) { return FailWith(Win32ErrorFromErrno(err)); }

BOOL SetLastErrorFromPortErrno(int err) { return FailWith(Win32ErrorFromPortErrno(err)); }

BOOL FailWith(DWORD win32Error) {
    t_lastError = win32Error;
    return FALSE;
}

}  // namespace drovik::win32

DWORD GetLastError() { return drovik::win32::t_lastError; }

void SetLastError(DWORD dwErrCode) { drovik::win32::t_lastError = dwErrCode; }
