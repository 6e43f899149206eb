// afx_memfile.h - CMemFile: a CFile over bytes in memory, read-only.
//
// Several downloads of one image read the same bytes at once, each through its
// own CMemFile with its own position, so no one holds the file's exclusive
// lock and the image cannot change while it is sent. The bytes belong to the
// caller and must outlive the object; nothing here writes them. Growing and
// writing (MFC's nGrowBytes, Write) are not provided.
//
// Thread rules: one CMemFile is used by one thread at a time; any number of
// them may read one buffer from different threads.
// Failures: Seek throws CFileException(badSeek) for a position before the
// start, as CFile does; Read past the end returns 0.
#pragma once

#include "platform/mfc/afx_file.h"

class CMemFile : public CFile {
    DECLARE_DYNAMIC(CMemFile)
public:
    CMemFile(const BYTE* lpBuffer, UINT nBufferSize);
    ~CMemFile() override = default;

    UINT Read(void* lpBuf, UINT nCount) override;
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
    ULONGLONG GetLength() const override;
    void Close() override;

private:
    const BYTE* m_lpBuffer;
    UINT m_nFileSize;
    UINT m_nPosition = 0;
};
