// DrovikDlg.h - the main window: pick a port, press "Cam Image" (or the logo),
// pick the image file; the download window does the rest.
//
// CDrovikDlg checks that the chosen port opens (a probe: open and close at
// once), asks for the image file, opens it for exclusive reading, hands port
// and file to m_ProgressDlg and runs it modally, then closes the file. It holds
// no port and no file between events. User-interface thread only; every
// failure is a message box owned by this window.
#pragma once

#include "download/ProgressDlg.h"
#include "platform/mfc/mfc.h"
#include "serial/SerialPort.h"

class CDrovikDlg : public CDialog {
public:
    explicit CDrovikDlg(CWnd* pParent = nullptr);
    ~CDrovikDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnPortSelChange();
    afx_msg void OnCamImage();
    afx_msg void OnLogoClicked();
    DECLARE_MESSAGE_MAP()

public:
    HICON m_hIcon;
    CBitmapButton m_Logo;
    CComboBox m_PortCombo;
    CSerialPort m_Serial;
    CProgressDlg m_ProgressDlg;
    BYTE m_bReady;

private:
    bool ProbePort(int nPort);
    void ShowPortError(const char* pszText, int nPort);
    void ShowPortInTooltip();
};
