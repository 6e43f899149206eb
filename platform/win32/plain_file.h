// plain_file.h - the kernel object behind a plain file handle.
//
// CreateFileA opens any name that is not a port name as a plain file: only
// regular files (a folder fails with ERROR_ACCESS_DENIED, as on Windows; a
// missing file with ERROR_FILE_NOT_FOUND). Share mode 0 takes an exclusive
// advisory lock (flock LOCK_EX | LOCK_NB), any other share mode a shared one,
// so a second opener through the same kind of lock fails with
// ERROR_SHARING_VIOLATION. A read is a point where a terminated thread ends.
//
// Thread rules: one thread uses a file handle at a time. Failures return
// FALSE / nullptr with the last error set.
#pragma once

#include "platform/win32/handle_table.h"

#include <memory>

namespace drovik::win32 {

class PlainFile final : public KernelObject {
public:
    static std::shared_ptr<PlainFile> Open(const char* path, DWORD access, DWORD shareMode,
                                           DWORD disposition);
    ~PlainFile() override;

    BOOL Read(void* buffer, DWORD count, DWORD* received) override;
    BOOL Write(const void* buffer, DWORD count, DWORD* written) override;
    BOOL Flush() override;  // fsync

    BOOL Seek(LONGLONG distance, DWORD method, LONGLONG* position);
    BOOL Size(LONGLONG* size);

private:
    explicit PlainFile(int fd) : fd_(fd) {}
    const int fd_;
};

}  // namespace drovik::win32
