// plain_file.cpp - see plain_file.h.
#include "platform/win32/plain_file.h"

#include "platform/win32/error_map.h"
#include "platform/win32/thread_control.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace drovik::win32 {

// Puts a regular file behind the Win32 file calls with one POSIX descriptor. Open turns access and
// disposition into open flags, checks the file type, takes the share lock and only then empties
// the file if asked. The returned object owns the descriptor until its destructor closes it. Read,
// Write and Seek share the descriptor's offset, so a transfer continues where the last one ended.
std::shared_ptr<PlainFile> PlainFile::Open(const char* path, DWORD access, DWORD shareMode,
                                           DWORD disposition) {
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // O_NONBLOCK: a FIFO must not hang the open
    const bool reading = (access & GENERIC_READ) != 0;
    const bool writing = (access & GENERIC_WRITE) != 0;
    // With neither access bit set the file is opened read-only.
    flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        case OPEN_EXISTING:
            break;
        case CREATE_NEW:
            flags |= O_CREAT | O_EXCL;
            break;
        case CREATE_ALWAYS:  // truncated only once the lock is held
        case OPEN_ALWAYS:
            flags |= O_CREAT;
            break;
        default:
            FailWith(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
    struct stat before;
    // Asked before open, because O_CREAT would make the file exist either way.
    const bool existed = stat(path, &before) == 0;

    const int fd = open(path, flags, 0666);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    // No PlainFile owns fd yet, so failures from here on must close it. The error code is worked
    // out before the call, so close cannot disturb errno.
    auto fail = [fd](DWORD error) {
        close(fd);
        FailWith(error);
        return nullptr;
    };
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(Win32ErrorFromErrno(errno));
    // Windows refuses a folder here; devices and pipes are no files for us.
    if (!S_ISREG(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    // flock locks belong to the open file description, so two Opens in one process conflict too.
    // LOCK_NB makes the second fail at once instead of waiting.
    if (flock(fd, (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
        return fail(Win32ErrorFromErrno(errno));
    // Truncating earlier would wipe a file that another opener holds locked.
    if (disposition == CREATE_ALWAYS && existed && ftruncate(fd, 0) != 0)
        return fail(Win32ErrorFromErrno(errno));
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // As on Windows: these two succeed on an existing file and say so.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return std::shared_ptr<PlainFile>(new PlainFile(fd));
}

PlainFile::~PlainFile() { close(fd_); }

BOOL PlainFile::Read(void* buffer, DWORD count, DWORD* received) {
    *received = 0;
    if (!EnterBlockingCall()) return FALSE;
    auto* bytes = static_cast<unsigned char*>(buffer);
    DWORD got = 0;
    // read may return less than asked. With count 100 and 60 bytes left, the first pass gets 60,
    // the next gets 0, and the call succeeds with 60.
    while (got < count) {
        const ssize_t n = read(fd_, bytes + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *received = got;
            return SetLastErrorFromErrno(errno);
        }
        if (n == 0) break;  // end of file: success with fewer bytes
        got += static_cast<DWORD>(n);
    }
    *received = got;
    return TRUE;
}

BOOL PlainFile::Write(const void* buffer, DWORD count, DWORD* written) {
    *written = 0;
    if (!EnterBlockingCall()) return FALSE;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    DWORD sent = 0;
    while (sent < count) {
        const ssize_t n = write(fd_, bytes + sent, count - sent);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 would repeat forever, so it ends the call as EIO. Bytes already written
        // are still reported.
        if (n <= 0) {
            *written = sent;
            return SetLastErrorFromErrno(n < 0 ? errno : EIO);
        }
        sent += static_cast<DWORD>(n);
    }
    *written = sent;
    return TRUE;
}

BOOL PlainFile::Flush() {
    if (!EnterBlockingCall()) return FALSE;
    if (fsync(fd_) != 0) return SetLastErrorFromErrno(errno);
    return TRUE;
}

// FILE_END with distance -10 on a 100-byte file gives position 90. position is left untouched on
// failure.
BOOL PlainFile::Seek(LONGLONG distance, DWORD method, LONGLONG* position) {
    int whence;
    switch (method) {
        case FILE_BEGIN:
            whence = SEEK_SET;
            break;
        case FILE_CURRENT:
            whence = SEEK_CUR;
            break;
        case FILE_END:
            whence = SEEK_END;
            break;
        default:
            return FailWith(ERROR_INVALID_PARAMETER);
    }
    const off_t result = lseek(fd_, static_cast<off_t>(distance), whence);
    if (result < 0) return SetLastErrorFromErrno(errno);  // EINVAL: before the start
    if (position != nullptr) *position = static_cast<LONGLONG>(result);
    return TRUE;
}

// Uses fstat rather than seeking to the end, so the shared offset stays put.
BOOL PlainFile::Size(LONGLONG* size) {
    struct stat st;
    if (fstat(fd_, &st) != 0) return SetLastErrorFromErrno(errno);
    *size = static_cast<LONGLONG>(st.st_size);
    return TRUE;
}

}  // namespace drovik::win32
