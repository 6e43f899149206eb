// afx_filedialog.h - CFileDialog, the open/save file dialog.
//
// The dialog is Qt's own (never the desktop's native one), so tests can drive
// it. Its filter is given in the usual form
//   "Palmor V2 File (*.pmx)|*.pmx|All Files (*.*)|*.*||"
// (description|patterns pairs; patterns separated by ';'), shown with the
// descriptions exactly as written; "*.*" means every file, with or without a
// dot, and matching ignores case. OFN_FILEMUSTEXIST makes the dialog accept
// only an existing file. The default extension is appended when the typed
// name has none. An initial file name without wildcards is preselected; one
// with wildcards ("*.pmx") is not put into the name field, the first filter
// already lists those files. The dialog starts in the current directory.
// OFN_READONLY and OFN_HIDEREADONLY are accepted and have no effect: the
// dialog has no read-only check box.
//
// Thread rules: user-interface thread only.
// Failures: DoModal returns IDCANCEL when the user cancels; GetPathName is
// empty until a file has been chosen.
#pragma once

#include "platform/mfc/afx_wnd.h"

#include <string>
#include <vector>

class CFileDialog : public CCmdTarget {
    DECLARE_DYNAMIC(CFileDialog)
public:
    explicit CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt = nullptr, LPCSTR lpszFileName = nullptr,
                         DWORD dwFlags = OFN_HIDEREADONLY, LPCSTR lpszFilter = nullptr,
                         CWnd* pParentWnd = nullptr);
    ~CFileDialog() override = default;

    // IDOK when the user chose a file, IDCANCEL otherwise.
    virtual INT_PTR DoModal();

    CString GetPathName() const;  // full path of the chosen file

    // One entry of the filter: what the list shows and the patterns it means.
    struct FilterEntry {
        std::string description;
        std::vector<std::string> patterns;
    };
    // Parses a filter string ("A|a|B|b||"); an odd last description without
    // patterns is dropped.
    static std::vector<FilterEntry> ParseFilter(LPCSTR lpszFilter);

    DWORD m_dwFlags;

private:
    BOOL m_bOpenFileDialog;
    std::string m_defExt;
    std::string m_initialName;
    std::vector<FilterEntry> m_filters;
    CWnd* m_pParentWnd;
    CString m_pathName;
};
