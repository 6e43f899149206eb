// SerialPort.h - the serial link to the camera module: one Win32 handle.
//
// CSerialPort opens and configures a COM port by its index in g_PortNames,
// polls for single bytes and releases the port. Its users write, flush and
// purge with the Win32 calls on the public handle m_hComm directly. The owner
// ends its use with Release (purge, drain, close); the main window's probe
// closes the handle alone and keeps the stale value, as it always has.
// Destruction closes nothing: a window's member outlives many runs.
//
// Open runs on the thread that owns the port (the user-interface thread for
// the windows); ReadByte on the download worker.
// The class holds no lock: one thread at a time uses a port.
#pragma once

#include "platform/mfc/afx_core.h"

class CSerialPort : public CObject {
public:
    // Every PurgeComm flag: abort what is pending and empty both queues.
    static constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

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

    // Ends the use of an open port: discards what is queued either way
    // (PurgeComm with kPurgeAll), waits until what was written has left the
    // driver (FlushFileBuffers), closes the handle and sets m_hComm to
    // INVALID_HANDLE_VALUE. Nothing is lost by the purge: a write returns once
    // its bytes have left the driver. On a hung-up line each step fails at
    // once and the handle is still closed. No results are looked at; with no
    // handle open it does nothing, so a second call is harmless. The thread
    // that uses the port calls it, or the owner once no other thread does.
    void Release();

    HANDLE m_hComm;  // meaningful only after Open returned 1, until closed

private:
    int OpenName(LPCSTR pszName);
};
