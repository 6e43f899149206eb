/*
 * Holds the port names and words the detail text for a port error, choosing the format by whether
 * QueryComPortDevice finds a device behind the name.
 */
#include "serial/PortNames.h"

#include "res/texts.h"

CString g_PortNames[kPortCount];

CString DescribePortError(int nPort, DWORD dwError) {
    char szDevice[256];
    CString strDetail;
    if (QueryComPortDevice(g_PortNames[nPort], szDevice, sizeof szDevice))
        strDetail.Format(kPortDeviceDetailFormat, static_cast<const char*>(g_PortNames[nPort]), szDevice,
                         DescribeWin32Error(dwError));
    else
        strDetail.Format(kNoSuchPortDetailFormat, static_cast<const char*>(g_PortNames[nPort]));
    return strDetail;
}
