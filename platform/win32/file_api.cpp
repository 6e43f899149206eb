// file_api.cpp - CreateFileA and the calls every handle that reads or writes
// shares: ReadFile, WriteFile, FlushFileBuffers; SetFilePointerEx and
// GetFileSizeEx of plain files.
#include "platform/win32/error_map.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/plain_file.h"
#include "platform/win32/port_names.h"
#include "platform/win32/serial_port.h"

// Opens a port or a plain file and returns one kind of handle for both. The name decides: a COM
// name is resolved to its device, a device path is taken as parsed, and all else goes to
// PlainFile. The object is then put in the handle table, where ReadFile, WriteFile and
// FlushFileBuffers find it and call its own Read, Write or Flush. Failure is INVALID_HANDLE_VALUE,
// not null, with the reason in the last error.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    using namespace drovik::win32;
    if (lpFileName == nullptr || *lpFileName == '\0') {
        FailWith(ERROR_BAD_PATHNAME);
        return INVALID_HANDLE_VALUE;
    }
    if (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) {
        FailWith(ERROR_NOT_SUPPORTED);  // synchronous I/O only
        return INVALID_HANDLE_VALUE;
    }
    std::shared_ptr<KernelObject> object;
    const auto port = ParseComPortName(lpFileName);
    // Tried only when the name is no COM name, so at most one of the two holds a value.
    const auto devicePath = port ? std::nullopt : ParseDevicePath(lpFileName);
    if (port || devicePath) {
        if (dwCreationDisposition != OPEN_EXISTING) {
            FailWith(ERROR_INVALID_PARAMETER);  // a device can only be opened, as on Windows
            return INVALID_HANDLE_VALUE;
        }
        // Ports are always opened for reading and writing, exclusively.
        const auto device = port ? ResolveComPort(*port) : devicePath;
        // Only a COM name can fail here, when it resolves to no device; a devicePath that led into
        // this branch always has a value.
        if (!device) {
            FailWith(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // Changing the console's line settings would disturb the machine,
        // however the console is named.
        if (IsSystemConsole(*device)) {
            FailWith(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        object = SerialPort::Open(*device);
        // Sets a definite code for the save below, so a success does not report an error left by
        // an earlier call; the plain file branch leaves its code to PlainFile::Open.
        if (object) SetLastError(ERROR_SUCCESS);
    } else {
        object = PlainFile::Open(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition);
    }
    if (!object) return INVALID_HANDLE_VALUE;
    const DWORD error = GetLastError();  // ERROR_ALREADY_EXISTS survives the insertion
    HANDLE handle = InsertHandle(std::move(object));
    SetLastError(error);
    return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
    using namespace drovik::win32;
    // Stands in when the caller passes no count pointer, so the object always gets a valid place
    // to write. The count is zeroed before any check, so a call refused here reports 0 bytes.
    DWORD ignored;
    DWORD* received = lpNumberOfBytesRead != nullptr ? lpNumberOfBytesRead : &ignored;
    *received = 0;
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead > 0)) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    auto object = LookupHandle(hFile);
    if (!object) return FALSE;
    return object->Read(lpBuffer, nNumberOfBytesToRead, received);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    using namespace drovik::win32;
    DWORD ignored;
    DWORD* written = lpNumberOfBytesWritten != nullptr ? lpNumberOfBytesWritten : &ignored;
    *written = 0;
    // A null buffer is accepted with a count of 0; such a call still goes on to the object's
    // Write.
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite > 0)) {
        return FailWith(ERROR_INVALID_PARAMETER);
    }
    auto object = LookupHandle(hFile);
    if (!object) return FALSE;
    return object->Write(lpBuffer, nNumberOfBytesToWrite, written);
}

BOOL FlushFileBuffers(HANDLE hFile) {
    using namespace drovik::win32;
    auto object = LookupHandle(hFile);
    if (!object) return FALSE;
    return object->Flush();
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod) {
    using namespace drovik::win32;
    auto file = LookupHandleAs<PlainFile>(hFile);
    if (!file) return FALSE;
    // Seek fills a local first, so the caller's variable keeps its old value when the move fails.
    LONGLONG position = 0;
    if (!file->Seek(liDistanceToMove.QuadPart, dwMoveMethod, &position)) return FALSE;
    if (lpNewFilePointer != nullptr) lpNewFilePointer->QuadPart = position;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
    using namespace drovik::win32;
    auto file = LookupHandleAs<PlainFile>(hFile);
    if (!file) return FALSE;
    // Checked after the lookup, so a bad handle is reported ahead of a null pointer.
    if (lpFileSize == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
    LONGLONG size = 0;
    if (!file->Size(&size)) return FALSE;
    lpFileSize->QuadPart = size;
    return TRUE;
}
