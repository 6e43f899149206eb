// afx_file.h - CFile, reading a file through the win32 layer's file calls
// (CreateFileA, ReadFile, SetFilePointerEx, GetFileSizeEx, CloseHandle), and
// CFileException.
//
// Open with modeRead (0) opens for reading a file that must exist, without
// sharing (shareExclusive is the default share mode): a second opener that
// asks for the same exclusive access, in this process or another, fails with
// a sharing violation. shareDenyNone opens without the lock. Other open modes
// (writing, creating) are not provided: Open fails with
// CFileException::genericException for them.
//
// Thread rules: one CFile is used by one thread at a time. Read is a blocking
// call of the win32 layer: TerminateThread ends the reading thread there.
// Failures: Open returns FALSE and fills the optional CFileException. Read,
// Seek and GetLength throw a CFileException by value on an operating-system
// error; Read returns fewer bytes than asked only at the end of the file.
// Close never throws.
#pragma once

#include "platform/mfc/afx_object.h"
#include "platform/mfc/afx_string.h"

class CFileException : public CObject {
    DECLARE_DYNAMIC(CFileException)
public:
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    explicit CFileException(int cause = none, LONG lOsError = -1, LPCSTR lpszFileName = nullptr);
    CFileException(const CFileException& other);
    CFileException& operator=(const CFileException& other);
    ~CFileException() override = default;

    // The cause that stands for a Win32 error code.
    static int OsErrorToException(LONG lOsError);

    int m_cause;
    LONG m_lOsError;  // the Win32 error code, -1 when none
    CString m_strFileName;
};

class CFile : public CObject {
    DECLARE_DYNAMIC(CFile)
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : UINT { begin = 0x0, current = 0x1, end = 0x2 };

    static const HANDLE hFileNull;

    CFile();
    ~CFile() override;

    virtual BOOL Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
    virtual UINT Read(void* lpBuf, UINT nCount);
    virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
    virtual ULONGLONG GetLength() const;
    virtual void Close();

    HANDLE m_hFile;

private:
    CString m_strFileName;
};
