#include "PortNames.h"

CString g_PortNames[kPortCount];

CString DescribePortError(int nPort, DWORD dwError) {
    char szDevice[256];
    CString strDetail;
    if (QueryComPortDevice(g_PortNames[nPort], szDevice, sizeof szDevice))
        strDetail.Format("%s (%s): %s.", static_cast<const char*>(g_PortNames[nPort]), szDevice,
                         DescribeWin32Error(dwError));
    else
        strDetail.Format("%s: no serial device on this computer answers to that name.",
                         static_cast<const char*>(g_PortNames[nPort]));
    return strDetail;
}
