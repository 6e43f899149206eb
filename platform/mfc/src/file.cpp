// file.cpp - CFile on the win32 layer's file calls, and CFileException.
#include "platform/mfc/afx_file.h"

// Gives read access to files: Open turns the flags into a CreateFileA call, and Read, Seek and
// GetLength work on the resulting handle until Close or the destructor releases it. A handle of
// INVALID_HANDLE_VALUE means that no file is open, and the methods test for it. Open reports
// failure by its result and the optional exception record, whereas the three others throw a
// CFileException by value.
IMPLEMENT_DYNAMIC(CFileException, CObject)
IMPLEMENT_DYNAMIC(CFile, CObject)

// Compared against INVALID_HANDLE_VALUE itself below, so a CFile made during
// static initialisation never sees this constant before it is set.
const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

CFileException::CFileException(int cause, LONG lOsError, LPCSTR lpszFileName)
    : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszFileName) {}

// Throwing by value needs a copy constructor. The CObject base is made afresh and only the three
// fields are taken over.
CFileException::CFileException(const CFileException& other)
    : CObject(), m_cause(other.m_cause), m_lOsError(other.m_lOsError), m_strFileName(other.m_strFileName) {}

CFileException& CFileException::operator=(const CFileException& other) {
    m_cause = other.m_cause;
    m_lOsError = other.m_lOsError;
    m_strFileName = other.m_strFileName;
    return *this;
}

// Several system errors share one cause, so the original number is kept beside it in m_lOsError by
// the callers. Codes not listed become genericException.
int CFileException::OsErrorToException(LONG lOsError) {
    switch (static_cast<DWORD>(lOsError)) {
        case ERROR_SUCCESS:
            return none;
        case ERROR_FILE_NOT_FOUND:
            return fileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return badPath;
        case ERROR_TOO_MANY_OPEN_FILES:
            return tooManyOpenFiles;
        case ERROR_ACCESS_DENIED:
        case ERROR_DIRECTORY:
            return accessDenied;
        case ERROR_INVALID_HANDLE:
            return invalidFile;
        case ERROR_SHARING_VIOLATION:
            return sharingViolation;
        case ERROR_HANDLE_EOF:
            return endOfFile;
        case ERROR_READ_FAULT:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_NOT_READY:
        case ERROR_BAD_UNIT:
            return hardIO;
        default:
            return genericException;
    }
}

CFile::CFile() : m_hFile(INVALID_HANDLE_VALUE) {}

CFile::~CFile() {
    if (m_hFile != INVALID_HANDLE_VALUE) Close();
}

BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    // The record is reset first, so nothing from an earlier call survives and a successful open
    // leaves the cause at none.
    if (pError) *pError = CFileException(CFileException::none, 0, lpszFileName);
    // An object that already holds a file refuses a second one; taking it would lose the first
    // handle without closing it.
    if (m_hFile != INVALID_HANDLE_VALUE || lpszFileName == nullptr) {
        if (pError) pError->m_cause = CFileException::genericException;
        return FALSE;
    }
    // Reading only: writing and creating are not part of this layer.
    const UINT access = nOpenFlags & 0x3;
    // The low two bits are one access value, and anything but modeRead is refused, as are the
    // creation flags. The last error is set, while m_lOsError in the record stays 0.
    if (access != modeRead || (nOpenFlags & (modeCreate | modeNoTruncate))) {
        if (pError) pError->m_cause = CFileException::genericException;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD share = 0;  // shareCompat and shareExclusive: nobody else
    // The sharing mode is a number in bits 4 to 6, so the masked field is compared as a whole
    // rather than bit by bit.
    switch (nOpenFlags & 0x70) {
        case shareDenyWrite:
            share = FILE_SHARE_READ;
            break;
        case shareDenyRead:
            share = FILE_SHARE_WRITE;
            break;
        case shareDenyNone:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        default:
            break;
    }
    HANDLE h = CreateFileA(lpszFileName, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read at once, before another call can replace the thread's last error.
        const DWORD error = GetLastError();
        if (pError) {
            pError->m_lOsError = static_cast<LONG>(error);
            pError->m_cause = CFileException::OsErrorToException(static_cast<LONG>(error));
        }
        return FALSE;
    }
    // The members change only after success, so a failed open leaves the object closed and ready
    // for another try.
    m_hFile = h;
    m_strFileName = lpszFileName;
    return TRUE;
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
    // A request for nothing succeeds even without an open file, because it returns before the
    // handle is checked.
    if (nCount == 0) return 0;
    if (m_hFile == INVALID_HANDLE_VALUE || lpBuf == nullptr)
        throw CFileException(CFileException::invalidFile, static_cast<LONG>(ERROR_INVALID_HANDLE),
                             m_strFileName);
    // ReadFile may return less than asked before the end; keep reading so a
    // short count means the end of the file.
    auto* out = static_cast<unsigned char*>(lpBuf);
    UINT total = 0;
    // Asking for 4096 bytes with 1000 left takes 1000 in one pass, gets 0 in the next and returns
    // 1000. If a later pass fails, the exception replaces the count, though earlier bytes are
    // already in the buffer.
    while (total < nCount) {
        DWORD got = 0;
        if (!ReadFile(m_hFile, out + total, nCount - total, &got, nullptr)) {
            const auto error = static_cast<LONG>(GetLastError());
            throw CFileException(CFileException::OsErrorToException(error), error, m_strFileName);
        }
        if (got == 0) break;
        total += got;
    }
    return total;
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    if (m_hFile == INVALID_HANDLE_VALUE)
        throw CFileException(CFileException::invalidFile, static_cast<LONG>(ERROR_INVALID_HANDLE),
                             m_strFileName);
    // Any origin other than current or end counts as the beginning of the file.
    const DWORD method = nFrom == current ? FILE_CURRENT : nFrom == end ? FILE_END : FILE_BEGIN;
    LARGE_INTEGER distance;
    distance.QuadPart = lOff;
    LARGE_INTEGER position;
    position.QuadPart = 0;
    if (!SetFilePointerEx(m_hFile, distance, &position, method)) {
        const auto error = static_cast<LONG>(GetLastError());
        throw CFileException(CFileException::badSeek, error, m_strFileName);
    }
    // The result is the new position from the start: seeking -10 from the end of a 100 byte file
    // returns 90.
    return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::GetLength() const {
    if (m_hFile == INVALID_HANDLE_VALUE)
        throw CFileException(CFileException::invalidFile, static_cast<LONG>(ERROR_INVALID_HANDLE),
                             m_strFileName);
    LARGE_INTEGER size;
    size.QuadPart = 0;
    if (!GetFileSizeEx(m_hFile, &size)) {
        const auto error = static_cast<LONG>(GetLastError());
        throw CFileException(CFileException::OsErrorToException(error), error, m_strFileName);
    }
    return static_cast<ULONGLONG>(size.QuadPart);
}

// Closing twice does no harm, since the handle is reset after the first time. The name is cleared
// as well, so an exception thrown by a later Read carries no file name.
void CFile::Close() {
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    m_strFileName.Empty();
}
