// filedialog.cpp - CFileDialog on Qt's own (non-native) file dialog.
#include "platform/mfc/afx_filedialog.h"

#include "platform/mfc/internal/window_registry.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>

using namespace drovik::mfc;

IMPLEMENT_DYNAMIC(CFileDialog, CCmdTarget)

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

bool HasWildcards(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// The folder of the file chosen last in this run, where the next dialog opens
// (as the platform's own dialog does); the working folder before that, or
// when that folder is gone. User-interface thread only.
QString& LastFolder() {
    static QString folder;
    return folder;
}

// Wide enough that the names, sizes and dates of a folder show uncut.
void ShowColumnsWhole(QFileDialog& dialog) {
    for (QTreeView* view : dialog.findChildren<QTreeView*>()) {
        view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view->header()->setStretchLastSection(false);
    }
}

// One Qt name filter. Qt reads the patterns from the last parentheses, so
// they go there (with "*.*" as "*": every file, dots or not) and the
// dialog is told to hide them, leaving the description as written.
QString QtNameFilter(const CFileDialog::FilterEntry& entry) {
    QStringList patterns;
    for (const std::string& p : entry.patterns)
        patterns << (p == "*.*" ? QStringLiteral("*") : QString::fromStdString(p));
    return QString::fromStdString(entry.description) + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

}  // namespace

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                         LPCSTR lpszFilter, CWnd* pParentWnd)
    : m_dwFlags(dwFlags),
      m_bOpenFileDialog(bOpenFileDialog),
      m_defExt(lpszDefExt ? lpszDefExt : ""),
      m_initialName(lpszFileName ? lpszFileName : ""),
      m_filters(ParseFilter(lpszFilter)),
      m_pParentWnd(pParentWnd) {}

std::vector<CFileDialog::FilterEntry> CFileDialog::ParseFilter(LPCSTR lpszFilter) {
    std::vector<FilterEntry> entries;
    if (lpszFilter == nullptr) return entries;
    const std::vector<std::string> parts = Split(lpszFilter, '|');
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty()) break;  // "||" ends the list
        FilterEntry entry{parts[i], {}};
        for (const std::string& pattern : Split(parts[i + 1], ';')) {
            if (!pattern.empty()) entry.patterns.push_back(pattern);
        }
        if (!entry.patterns.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

INT_PTR CFileDialog::DoModal() {
    QWidget* parent = nullptr;
    if (m_pParentWnd != nullptr && m_pParentWnd->m_hWnd != nullptr) parent = WidgetOf(m_pParentWnd->m_hWnd);
    if (parent == nullptr) parent = QApplication::activeModalWidget();
    if (parent != nullptr) parent = parent->window();

    QFileDialog dialog(parent, m_bOpenFileDialog ? QStringLiteral("Open") : QStringLiteral("Save As"),
                       !LastFolder().isEmpty() && QDir(LastFolder()).exists() ? LastFolder() : QDir::currentPath());
    dialog.setObjectName(QStringLiteral("CFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(m_bOpenFileDialog && (m_dwFlags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                                            : QFileDialog::AnyFile);
    if (!m_defExt.empty()) dialog.setDefaultSuffix(QString::fromStdString(m_defExt));
    QStringList filters;
    for (const FilterEntry& entry : m_filters) filters << QtNameFilter(entry);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!m_initialName.empty() && !HasWildcards(m_initialName))
        dialog.selectFile(QString::fromStdString(m_initialName));

    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(760, 460);
    ShowColumnsWhole(dialog);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [&dialog] { ShowColumnsWhole(dialog); });

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
    m_pathName = CString(QDir::toNativeSeparators(dialog.selectedFiles().first()).toUtf8().constData());
    LastFolder() = QFileInfo(dialog.selectedFiles().first()).absolutePath();
    return IDOK;
}

CString CFileDialog::GetPathName() const { return m_pathName; }
