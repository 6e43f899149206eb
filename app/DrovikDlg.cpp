#include "app/DrovikDlg.h"

#include "app/AboutDlg.h"
#include "protocol/ProtocolLimits.h"
#include "res/resource.h"
#include "res/texts.h"
#include "serial/PortNames.h"

namespace {

constexpr char kImageFilter[] = "Palmor V2 File (*.pmx)|*.pmx|All Files (*.*)|*.*||";

}  // namespace

BEGIN_MESSAGE_MAP(CDrovikDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_CBN_SELCHANGE(IDC_COMBO_PORT, &CDrovikDlg::OnPortSelChange)
    ON_BN_CLICKED(IDC_BUTTON_CAMIMAGE, &CDrovikDlg::OnCamImage)
    ON_BN_CLICKED(IDC_BUTTON_LOGO, &CDrovikDlg::OnLogoClicked)
END_MESSAGE_MAP()

CDrovikDlg::CDrovikDlg(CWnd* pParent) : CDialog(IDD_DROVIK_DIALOG, pParent), m_bReady(0) {
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

CDrovikDlg::~CDrovikDlg() {}

void CDrovikDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_COMBO_PORT, m_PortCombo);
}

BOOL CDrovikDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The line number is the one this trace has always carried, not this
    // file's: scripts and people that read the debug output match the start
    // line whole, so it stays fixed whatever this file looks like.
    DebugTrace("##### %s:%d start\n", "CDrovikDlg::OnInitDialog", 96);

    if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
        CString strAboutMenu;
        if (strAboutMenu.LoadString(IDS_ABOUTBOX) && !strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    for (int n = 1; n <= kPortCount; ++n) {
        g_PortNames[n - 1].Format("COM%d", n);
        m_PortCombo.AddString(g_PortNames[n - 1]);
    }
    int nPort = 0;
    DWORD dwFirstPortError = ERROR_SUCCESS;
    while (nPort < kPortCount && !ProbePort(nPort)) {
        if (nPort == 0) dwFirstPortError = GetLastError();
        ++nPort;
    }
    if (nPort < kPortCount) {
        m_PortCombo.SetCurSel(nPort);
    } else {
        // Nothing is selected yet; the message names the port that will be,
        // with that port's own reason (not the last probe's).
        SetLastError(dwFirstPortError);
        ShowPortError(kPortOpenErrorFormat, 0);
        m_PortCombo.SetCurSel(0);
    }
    ShowPortInTooltip();
    m_bReady = 1;

    m_Logo.LoadBitmaps(IDB_BITMAP_LOGO, IDB_BITMAP_LOGO, IDB_BITMAP_LOGO, IDB_BITMAP_LOGO);
    m_Logo.SubclassDlgItem(IDC_BUTTON_LOGO, this);
    m_Logo.SizeToContent();
    return TRUE;
}

// Opens the port and closes it at once; the stale handle stays in the member.
// CloseHandle alone, not CSerialPort::Release: nothing was written to purge
// or drain, and the probe has always left the member as it is.
bool CDrovikDlg::ProbePort(int nPort) {
    if (m_Serial.Open(static_cast<unsigned char>(nPort)) != 1) return false;
    CloseHandle(m_Serial.m_hComm);
    return true;
}

// The exact text of the message, with the device the name stands for and the
// system's reason below it, read before anything else changes the last error.
void CDrovikDlg::ShowPortError(const char* pszText, int nPort) {
    const CString strDetail = DescribePortError(nPort, GetLastError());
    CString strText;
    strText.Format(pszText, nPort + 1);
    AfxSetNextMessageBoxDetail(strDetail);
    MessageBox(strText, kMessageCaption, MB_ICONERROR | MB_OK);
}

void CDrovikDlg::ShowPortInTooltip() {
    const int nPort = m_PortCombo.GetCurSel();
    if (nPort < 0 || nPort >= kPortCount) return;
    char szDevice[256];
    CString strTip;
    if (QueryComPortDevice(g_PortNames[nPort], szDevice, sizeof szDevice))
        strTip.Format("%s is %s", static_cast<const char*>(g_PortNames[nPort]), szDevice);
    else
        strTip.Format("%s: no such port on this computer", static_cast<const char*>(g_PortNames[nPort]));
    m_PortCombo.SetToolTipText(strTip);
}

void CDrovikDlg::OnPortSelChange() {
    const int nPort = m_PortCombo.GetCurSel();
    ShowPortInTooltip();
    if (nPort < 0 || ProbePort(nPort)) return;
    ShowPortError(kPortOpenErrorFormat, nPort);
}

void CDrovikDlg::OnCamImage() {
    CFileDialog fileDialog(TRUE, "pmx", "*.pmx", OFN_FILEMUSTEXIST | OFN_READONLY, kImageFilter, this);
    CFile file;

    const int nPort = m_PortCombo.GetCurSel();
    if (nPort < 0 || !ProbePort(nPort)) {
        ShowPortError(kPortUnusableText, nPort < 0 ? 0 : nPort);
        return;
    }
    if (fileDialog.DoModal() != IDOK) return;
    if (file.Open(fileDialog.GetPathName(), CFile::modeRead) != 1) {
        const DWORD dwError = GetLastError();
        char szReason[512];
        DescribeFileOpenError(fileDialog.GetPathName(), GENERIC_READ, dwError, szReason, sizeof szReason);
        CString strDetail;
        strDetail.Format(kFileOpenDetailFormat, static_cast<const char*>(fileDialog.GetPathName()), szReason);
        AfxSetNextMessageBoxDetail(strDetail);
        MessageBox(kFileOpenErrorText, kMessageCaption, MB_ICONERROR | MB_OK);
        return;
    }
    // Refused before the module is reset: it could not take the whole image.
    const ULONGLONG nLength = file.GetLength();
    if (nLength > static_cast<ULONGLONG>(kImageCapacity)) {
        CTransferFailure failure;
        failure.cause = FailureCause::ImageTooLarge;
        failure.nLength = nLength;
        MessageBox(failure.Describe(), kMessageCaption, MB_ICONERROR | MB_OK);
        return;
    }

    m_ProgressDlg.m_nPort = static_cast<BYTE>(m_PortCombo.GetCurSel());
    m_ProgressDlg.m_pFile = &file;
    m_ProgressDlg.m_bEnable = m_bReady;
    m_ProgressDlg.m_bDownload = 1;
    m_ProgressDlg.DoModal();
    file.Close();
}

void CDrovikDlg::OnLogoClicked() { OnCamImage(); }

void CDrovikDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CDrovikDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        const int x = (rect.Width() - cxIcon + 1) / 2;
        const int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CDrovikDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }
