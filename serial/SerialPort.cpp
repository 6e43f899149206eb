#include "serial/SerialPort.h"

#include "serial/PortNames.h"

CSerialPort::CSerialPort() : m_hComm(INVALID_HANDLE_VALUE) {}

CSerialPort::~CSerialPort() {}

namespace {

// The line settings and time-outs of the link; every other field stays as the
// driver reported it. False when the port refuses them.
bool Configure(HANDLE hComm) {
    DCB dcb = {};
    dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(hComm, &dcb)) return false;
    dcb.BaudRate = 57600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.EvtChar = 0;
    if (!SetCommState(hComm, &dcb)) return false;

    COMMTIMEOUTS timeouts = {};
    GetCommTimeouts(hComm, &timeouts);
    // Wait without limit for the first byte, then end a read once the line has
    // been quiet for 10 ms: a reply sent in one burst arrives in one read.
    timeouts.ReadIntervalTimeout = 10;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    return SetCommTimeouts(hComm, &timeouts) != FALSE;
}

bool ByteWaiting(HANDLE hComm) {
    DWORD dwErrors = 0;  // line errors are cleared by the query and not reported
    COMSTAT stat = {};
    return ClearCommError(hComm, &dwErrors, &stat) && stat.cbInQue > 0;
}

}  // namespace

int CSerialPort::Open(unsigned char nPort) { return OpenName(g_PortNames[nPort]); }

int CSerialPort::OpenDevice(LPCSTR pszDevicePath) {
    // The device namespace, as Windows opens "\\.\COM10": the layer opens
    // the path itself as a port.
    return OpenName(CString("\\\\.\\") + pszDevicePath);
}

int CSerialPort::OpenName(LPCSTR pszName) {
    m_hComm = CreateFileA(pszName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (m_hComm == INVALID_HANDLE_VALUE) return 0;

    if (!Configure(m_hComm)) {
        const DWORD dwError = GetLastError();  // the reason a caller's message gives
        CloseHandle(m_hComm);
        m_hComm = INVALID_HANDLE_VALUE;
        SetLastError(dwError);
        return 0;
    }
    // Whatever the module sent before the line had its settings is stale (at
    // the speed the port was left at, it was not even read right).
    PurgeComm(m_hComm, PURGE_TXCLEAR | PURGE_RXCLEAR);
    return 1;
}

void CSerialPort::Release() {
    if (m_hComm == INVALID_HANDLE_VALUE) return;
    PurgeComm(m_hComm, kPurgeAll);
    FlushFileBuffers(m_hComm);
    CloseHandle(m_hComm);
    m_hComm = INVALID_HANDLE_VALUE;
}

char CSerialPort::ReadByte() {
    // One 10 ms pause at most: a byte already waiting is returned at once, an
    // idle line costs three queries and the pause.
    bool bPaused = false;
    for (;;) {
        if (!ByteWaiting(m_hComm) && !bPaused) {
            Sleep(10);
            bPaused = true;
            continue;
        }
        if (ByteWaiting(m_hComm)) {
            char c = 0;
            DWORD dwRead = 0;
            if (ReadFile(m_hComm, &c, 1, &dwRead, nullptr) && dwRead == 1) return c;
        }
        if (!bPaused) continue;
        return 0;
    }
}
