// AboutDlg.h - the About box: the icon, the version line, the maker's notice
// and OK. No members, no data exchange, no handlers of its own: OK, Escape and
// the close box end it through the base dialog. User-interface thread only.
#pragma once

#include "platform/mfc/mfc.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();
    ~CAboutDlg() override;

protected:
    DECLARE_MESSAGE_MAP()
};
