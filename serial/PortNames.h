// PortNames.h - the eight port names "COM1" to "COM8".
//
// Entry i is the port with zero-based index i everywhere in the program: entry
// i of the main window's port list, the download window's m_nPort and the
// argument of CSerialPort::Open. The entries start empty; the main window fills
// them once, on the user-interface thread, before any port is opened, and
// nothing changes them afterwards, so other threads may read them freely.
#pragma once

#include "platform/mfc/afx_core.h"

constexpr int kPortCount = 8;
extern CString g_PortNames[kPortCount];

// The detail text for a message about port nPort (0 to 7) that failed with
// dwError: the device its name stands for and the system's reason ("COM1
// (/dev/ttyUSB0): in use by another program."), or that no device of this
// computer answers to the name. Any thread; never fails.
CString DescribePortError(int nPort, DWORD dwError);
