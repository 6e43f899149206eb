// test_dialogs.cpp - the shared test templates and the recording dialog.
#include "tests/mfc/test_dialogs.h"

namespace drovik::mfctest {
namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// Both templates use this style. WS_SYSMENU in it is what gives these dialogs the system menu that
// the modal tests work with.
constexpr DWORD kDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;

AfxDialogTemplate MakeTestDialog() {
    AfxDialogTemplate d;
    d.caption = "Test dialog";
    d.cx = 200;
    d.cy = 90;
    d.fontName = "MS Shell Dlg";
    d.pointSize = 8;
    d.style = kDialogStyle;
    // The buttons at the right start at 143 and are 50 wide, ending at 193, which leaves a margin
    // of 7 in the width of 200. The tests find the controls by these ids, and DDX_Control needs
    // the list and the bar to exist.
    d.items = {
        {"button", IDOK, "OK", 143, 7, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
        {"button", IDCANCEL, "Cancel", 143, 24, 50, 14, kChild | BS_PUSHBUTTON | WS_TABSTOP},
        {"static", kLabelId, "Port:", 7, 9, 30, 8, kChild | SS_LEFT},
        {"COMBOBOX", kListId, "", 40, 7, 60, 60,
         kChild | CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
        {"msctls_progress32", kBarId, "", 7, 45, 186, 11, kChild | WS_BORDER},
        {"button", kGoId, "Go", 143, 69, 50, 14, kChild | BS_PUSHBUTTON},
        {"button", kPictureId, " ", 7, 62, 30, 21, kChild | BS_OWNERDRAW | WS_TABSTOP},
    };
    return d;
}

// Has no control with the id IDCANCEL, for tests that need a dialog without one. The point size is
// left at the structure's own default.
AfxDialogTemplate MakeNoCancelDialog() {
    AfxDialogTemplate d;
    d.caption = "No Cancel";
    d.cx = 120;
    d.cy = 40;
    d.fontName = "MS Shell Dlg";
    d.style = kDialogStyle;
    d.items = {
        {"static", IDC_STATIC, "Nothing to cancel here.", 7, 7, 100, 8, kChild | SS_LEFT},
        {"button", IDOK, "OK", 63, 20, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
    };
    return d;
}

}  // namespace

// The local static is built on the first call and lives until the program ends, so callers may
// keep the reference.
const AfxDialogTemplate& TestDialogTemplate() {
    static const AfxDialogTemplate dialog = MakeTestDialog();
    return dialog;
}

void RegisterTestDialogs() {
    AfxRegisterDialogTemplate(kTestDialog, TestDialogTemplate());
    AfxRegisterDialogTemplate(kNoCancelDialog, MakeNoCancelDialog());
}

// A click on IDCANCEL goes to OnCancelClicked because of its entry here. IDOK has no entry and so
// reaches the OnOK override through the default route.
BEGIN_MESSAGE_MAP(RecordingDialog, CDialog)
ON_BN_CLICKED(IDCANCEL, &RecordingDialog::OnCancelClicked)
ON_BN_CLICKED(kGoId, &RecordingDialog::OnGoClicked)
ON_BN_CLICKED(kPictureId, &RecordingDialog::OnPictureClicked)
ON_CBN_SELCHANGE(kListId, &RecordingDialog::OnListChanged)
ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

void RecordingDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, kListId, m_List);
    DDX_Control(pDX, kBarId, m_Bar);
}

BOOL RecordingDialog::OnInitDialog() {
    // The base call comes first because it runs the data exchange, which attaches m_List and
    // m_Bar. After it the members can be used.
    CDialog::OnInitDialog();
    events.push_back("init");
    return TRUE;
}

void RecordingDialog::OnOK() {
    // Written down before the base call ends the dialog, so the event stands ahead of whatever the
    // ending brings about.
    events.push_back("ok");
    CDialog::OnOK();
}

void RecordingDialog::OnCancel() {
    events.push_back("cancel");
    CDialog::OnCancel();
}

void RecordingDialog::OnCancelClicked() {
    ++cancelClicks;
    events.push_back("cancel-click");
    // Calls the base version directly, so a click that ends the dialog leaves "cancel-click" in
    // the events and no "cancel" entry after it.
    if (endOnCancelClick) CDialog::OnCancel();
}

void RecordingDialog::OnGoClicked() { events.push_back("go"); }

void RecordingDialog::OnPictureClicked() { events.push_back("picture"); }

void RecordingDialog::OnListChanged() { events.push_back("selchange"); }

void RecordingDialog::OnSysCommand(UINT nID, LPARAM lParam) {
    // The id is written in decimal, so 0x0010 is recorded as "syscommand 16". Passing the command
    // on keeps the standard ones, such as closing, working.
    events.push_back("syscommand " + std::to_string(nID));
    CDialog::OnSysCommand(nID, lParam);
}

}  // namespace drovik::mfctest
