// DrovikApp.h - the application object: runs the main window modally and
// ends when it closes, without a message loop of its own. Exactly one
// instance, theApp; the framework calls InitInstance on the main thread.
#pragma once

#include "platform/mfc/mfc.h"

class CDrovikApp : public CWinApp {
public:
    CDrovikApp();
    ~CDrovikApp() override;
    BOOL InitInstance() override;

protected:
    DECLARE_MESSAGE_MAP()
};

extern CDrovikApp theApp;
