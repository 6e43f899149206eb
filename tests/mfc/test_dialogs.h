// test_dialogs.h - dialog templates and dialog classes the window-layer
// tests share.
#pragma once

#include "platform/mfc/mfc.h"

#include <string>
#include <vector>

namespace drovik::mfctest {

// OK (default push button), Cancel, a label, a sorted list, a bar, "Go"
// (no tab stop) and an owner-drawn button.
constexpr UINT kTestDialog = 9001;
// Only OK and a label: no control 2.
constexpr UINT kNoCancelDialog = 9002;
constexpr UINT kUnregisteredDialog = 9999;

constexpr int kListId = 500;
constexpr int kBarId = 501;
constexpr int kGoId = 502;
constexpr int kPictureId = 503;
constexpr int kLabelId = 504;

// Registers the templates above (again, harmlessly, on every call).
void RegisterTestDialogs();
const AfxDialogTemplate& TestDialogTemplate();

// A dialog that writes down what reaches its handlers. A click of control 2
// is only counted (the dialog stays open) unless endOnCancelClick is set.
class RecordingDialog : public CDialog {
public:
    explicit RecordingDialog(UINT id = kTestDialog, CWnd* parent = nullptr) : CDialog(id, parent) {}

    std::vector<std::string> events;
    int cancelClicks = 0;
    bool endOnCancelClick = false;
    CComboBox m_List;
    CProgressCtrl m_Bar;

    using CDialog::EndDialog;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    afx_msg void OnCancelClicked();
    afx_msg void OnGoClicked();
    afx_msg void OnPictureClicked();
    afx_msg void OnListChanged();
    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};

// The same template without any map entries of its own: IDOK and IDCANCEL
// reach CDialog's OnOK and OnCancel.
class PlainDialog : public CDialog {
public:
    explicit PlainDialog(UINT id = kTestDialog, CWnd* parent = nullptr) : CDialog(id, parent) {}
    using CDialog::EndDialog;
};

}  // namespace drovik::mfctest
