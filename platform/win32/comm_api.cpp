// comm_api.cpp - the serial calls: PurgeComm, Get/SetCommState,
// Get/SetCommTimeouts, ClearCommError, and our own WaitCommInput and
// WaitCommInputOrEvent. A handle that is no port fails with ERROR_INVALID_HANDLE.
#include "platform/win32/error_map.h"
#include "platform/win32/serial_port.h"

using drovik::win32::FailWith;
using drovik::win32::KernelObject;
using drovik::win32::LookupHandle;
using drovik::win32::LookupHandleAs;
using drovik::win32::SerialPort;

// Each call turns its handle into a SerialPort and passes the work on to that object, so these
// functions hold no state of their own. They check the handle first, then the pointers they must
// read or fill, and only then touch the port.
BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
    auto port = LookupHandleAs<SerialPort>(hFile);
    return port ? port->Purge(dwFlags) : FALSE;
}

BOOL GetCommState(HANDLE hFile, LPDCB lpDCB) {
    auto port = LookupHandleAs<SerialPort>(hFile);
    if (!port) return FALSE;
    // With a bad handle and a null pointer together, the handle error is the one reported, since
    // the lookup comes first.
    if (lpDCB == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
    return port->GetState(lpDCB);
}

BOOL SetCommState(HANDLE hFile, LPDCB lpDCB) {
    auto port = LookupHandleAs<SerialPort>(hFile);
    if (!port) return FALSE;
    if (lpDCB == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
    // The port gets the settings by reference, so the null check has to come before this
    // dereference.
    return port->SetState(*lpDCB);
}

BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    auto port = LookupHandleAs<SerialPort>(hFile);
    if (!port) return FALSE;
    if (lpCommTimeouts == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
    return port->GetTimeouts(lpCommTimeouts);
}

BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts) {
    auto port = LookupHandleAs<SerialPort>(hFile);
    if (!port) return FALSE;
    if (lpCommTimeouts == nullptr) return FailWith(ERROR_INVALID_PARAMETER);
    return port->SetTimeouts(*lpCommTimeouts);
}

BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat) {
    auto port = LookupHandleAs<SerialPort>(hFile);
    // Both output pointers are passed on unchecked, unlike those of the state and timeout calls.
    return port ? port->ClearError(lpErrors, lpStat) : FALSE;
}

BOOL WaitCommInput(HANDLE hComm, DWORD dwMilliseconds) {
    auto port = LookupHandleAs<SerialPort>(hComm);
    return port ? port->WaitForInput(dwMilliseconds) : FALSE;
}

DWORD WaitCommInputOrEvent(HANDLE hComm, HANDLE hEvent, DWORD dwMilliseconds) {
    auto port = LookupHandleAs<SerialPort>(hComm);
    // Failure must be WAIT_FAILED here: a FALSE from FailWith would be 0, which equals
    // WAIT_OBJECT_0 and reads as a successful wait.
    if (!port) return WAIT_FAILED;
    std::shared_ptr<KernelObject> event = LookupHandle(hEvent);
    if (!event) return WAIT_FAILED;
    if (event->WaitFd() < 0) {
        FailWith(ERROR_INVALID_HANDLE);  // a port or a file: nothing to wait for
        return WAIT_FAILED;
    }
    // The port gets a plain pointer; the local shared pointer keeps the object alive until the
    // wait returns, even if its handle is closed meanwhile.
    return port->WaitForInputOrObject(dwMilliseconds, event.get());
}
