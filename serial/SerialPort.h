// SerialPort.h - the serial link to the camera module: one Win32 handle.
//
// CSerialPort opens and configures a COM port by its index in g_PortNames and
// polls for single bytes. It has no write, flush, purge or close of its own:
// its users apply the Win32 calls to the public handle m_hComm directly, and
// the owner closes it with CloseHandle. Destruction closes nothing.
//
// Open runs on the thread that owns the port (the user-interface thread for
// the windows); ReadByte on the download worker.
// The class holds no lock: one thread at a time uses a port.
#pragma once

#include "mfc/afx_core.h"

class CSerialPort : public CObject {
public:
    CSerialPort();
    ~CSerialPort() override;

    // Opens the port g_PortNames[nPort] (0 to 7) at 57600 baud, 8 data bits,
    // no parity, two stop bits, no flow control, DTR and RTS off, with a read
    // interval time-out of 10 ms and no total read time-out. Returns 1 with the
    // open handle in m_hComm, or 0 with no handle left open (the port does not
    // exist, another program holds it, or it refuses the settings).
    int Open(unsigned char nPort);
    // The same for a device named by its path ("/dev/ttyUSB0", a
    // /dev/serial/by-path link): what a front end without the port list uses.
    // The system console is refused.
    int OpenDevice(LPCSTR pszDevicePath);

    // The next received byte, or 0 when none arrived within one short poll
    // (at most one 10 ms pause and three queries on an idle line). A received
    // byte of value 0 is indistinguishable from no byte at all.
    char ReadByte();

    HANDLE m_hComm;  // meaningful only after Open returned 1, until closed

private:
    int OpenName(LPCSTR pszName);
};
