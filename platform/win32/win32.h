// win32.h - the Win32 calls Drovik makes, implemented on POSIX.
//
// Principles of operation
//   Every kernel object (serial port, plain file, event, thread) lives in one
//   process-wide handle table; a HANDLE is its key and CloseHandle releases any
//   of them. Failures return FALSE, 0, INVALID_HANDLE_VALUE or WAIT_FAILED as
//   Win32 does, and set the calling thread's GetLastError from one
//   errno-to-Win32 mapping.
//
//   Serial ports: CreateFileA("COMn") resolves the name to a device. The
//   environment variable DROVIK_COMn (a path) wins when set; otherwise COMn is
//   the n-th serial device of the machine (USB and ACM adapters first, then
//   UARTs that really exist; never Bluetooth, virtual consoles or the system
//   console). A device path in the device namespace ("\\.\/dev/ttyUSB0")
//   opens that device as a port, as "\\.\COM10" does on Windows. The system
//   console is refused (ERROR_ACCESS_DENIED) however it is named.
//   Ports open exclusively: one held by another program fails with
//   ERROR_SHARING_VIOLATION. A WriteFile to a port returns once its bytes have
//   left the driver's queue, so a PurgeComm after it never discards them.
//   Any other name opens a plain file (read access, share mode 0 takes an
//   exclusive advisory lock).
//
//   Threads: CreateThread runs the routine on its own thread. TerminateThread
//   cannot kill a POSIX thread safely, so it ends the thread at its next
//   blocking call of this layer (ReadFile, WriteFile, FlushFileBuffers, Sleep,
//   WaitForSingleObject, and the window layer's cross-thread calls, which wait
//   through WaitForSingleObject). A call already blocked is woken at once.
//   TerminateThread returns only when the thread has stopped: from then on the
//   thread runs none of its own code again. A thread that never reaches a
//   blocking call of the layer cannot be stopped, and TerminateThread waits.
//   The thread is unwound by an internal exception that only the layer's
//   thread start catches (not a std::exception, so catch handlers of the
//   system's code do not stop it). So the system's code must not make a
//   blocking call of this layer from a destructor or a noexcept function, nor
//   make its thread routine noexcept. (During unwinding the blocking calls fail
//   at once with ERROR_OPERATION_ABORTED instead of throwing again.)
//
//   Sleep goes through a clock that tests may replace (win32_testing.h); the
//   program always uses the real one.
//
// Thread rules: every call may be made from any thread. A serial handle is
// used by one thread at a time (the owner's business, as on Windows).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Basic types -----------------------------------------------------------
using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;
using HANDLE = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPCSTR = const char*;
using LPSTR = char*;
using LPDWORD = DWORD*;
using SIZE_T = std::size_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

struct HWND__;
using HWND = HWND__*;  // a window of the window layer (platform/mfc)

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define INFINITE 0xFFFFFFFFu
#define MAXDWORD 0xFFFFFFFFu

// ---- CreateFileA -----------------------------------------------------------
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_FLAG_OVERLAPPED 0x40000000u

struct SECURITY_ATTRIBUTES;  // never used: every caller passes nullptr
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
struct OVERLAPPED;  // synchronous I/O only: every caller passes nullptr
using LPOVERLAPPED = OVERLAPPED*;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL FlushFileBuffers(HANDLE hFile);
BOOL CloseHandle(HANDLE hObject);

// Plain files (the window layer's CFile sits on these).
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
union LARGE_INTEGER {
    LONGLONG QuadPart;
};
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, LARGE_INTEGER* lpNewFilePointer,
                      DWORD dwMoveMethod);
BOOL GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize);

// ---- Errors ----------------------------------------------------------------
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_BAD_COMMAND 22u
#define ERROR_READ_FAULT 30u
#define ERROR_WRITE_FAULT 29u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_DEV_NOT_EXIST 55u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_BUSY 170u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_DIRECTORY 267u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_COUNTER_TIMEOUT 1121u
#define ERROR_NOT_READY 21u
#define ERROR_BAD_UNIT 20u

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// ---- Serial communications -------------------------------------------------
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2
#define DTR_CONTROL_DISABLE 0x00
#define DTR_CONTROL_ENABLE 0x01
#define DTR_CONTROL_HANDSHAKE 0x02
#define RTS_CONTROL_DISABLE 0x00
#define RTS_CONTROL_ENABLE 0x01
#define RTS_CONTROL_HANDSHAKE 0x02
#define RTS_CONTROL_TOGGLE 0x03
#define CBR_57600 57600

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
using LPDCB = DCB*;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

#define CE_RXOVER 0x0001u
#define CE_OVERRUN 0x0002u
#define CE_RXPARITY 0x0004u
#define CE_FRAME 0x0008u
#define CE_BREAK 0x0010u

#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags);
BOOL GetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL SetCommState(HANDLE hFile, LPDCB lpDCB);
BOOL GetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL SetCommTimeouts(HANDLE hFile, LPCOMMTIMEOUTS lpCommTimeouts);
BOOL ClearCommError(HANDLE hFile, LPDWORD lpErrors, LPCOMSTAT lpStat);

// ---- Threads, events, waiting ----------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);
#define CREATE_SUSPENDED 0x00000004u
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x1F0003u

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
#define STILL_ACTIVE 259u

// Named events live in one registry per process, so two instances of the
// program never share one. A name whose last handle is closed ceases to exist.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Waits for an event or a thread (signalled once it has ended).
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

void Sleep(DWORD dwMilliseconds);
// Our own: Sleep that an event ends early. One wait on the event, so a pause
// of dwMilliseconds ends at its deadline (no slices) or at once when the
// event is signalled (taken as WaitForSingleObject takes it). WAIT_TIMEOUT
// when the whole pause passed, WAIT_OBJECT_0 when the event ended it,
// WAIT_FAILED with the last error set. Like Sleep it goes through the clock
// a test may install. A blocking call: TerminateThread ends it.
DWORD SleepOrEvent(DWORD dwMilliseconds, HANDLE hEvent);
DWORD GetTickCount();

// ---- Windows messages (declared here, carried out by the window layer) ------
#define WM_NULL 0x0000u
#define WM_CLOSE 0x0010u
#define WM_PAINT 0x000Fu
#define WM_SETTEXT 0x000Cu
#define WM_SETICON 0x0080u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_ICONERASEBKGND 0x0027u
#define WM_QUERYDRAGICON 0x0037u
#define WM_USER 0x0400u
#define WM_APP 0x8000u  // the first message a program may define for itself
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define CB_ADDSTRING 0x0143u
#define CB_GETCURSEL 0x0147u
#define CB_SETCURSEL 0x014Eu
#define CB_ERR (-1)
#define ICON_SMALL 0
#define ICON_BIG 1

// Both are implemented by the window layer (platform/mfc). SendMessageA from a
// thread other than the window's is carried out on the window's thread while
// the caller waits (a blocking call: TerminateThread ends it). PostMessageA
// queues and returns. A message to a window that no longer exists is dropped.
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// ---- System information ----------------------------------------------------
// The machine's name (the host name) into lpBuffer, *nSize characters at most
// with the terminator; on success *nSize receives its length. FALSE with
// ERROR_BUFFER_OVERFLOW (and the size needed in *nSize) when it does not fit.
#define ERROR_BUFFER_OVERFLOW 111u
BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize);

// ---- Debugger output -------------------------------------------------------
// As on Windows with no debugger listening, the text goes nowhere by default.
// DROVIK_TRACE=1 sends it to standard error, DROVIK_TRACE=FILE appends it to
// that file (read once, at the first trace); either way unchanged, with no
// newline or prefix added. A file that cannot be opened is named once on
// standard error, and the traces go nowhere.
void OutputDebugStringA(LPCSTR lpOutputString);

// printf-style trace: formats into a 2048-byte buffer (at most 2047 characters
// and the terminator; longer text is cut) and hands it to OutputDebugStringA.
// Adds nothing of its own, so every format ends in "\n" itself.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Drovik's own additions ------------------------------------------------
// The device a port name stands for ("COM3" -> "/dev/ttyUSB0"), as
// CreateFileA would resolve it now. Returns FALSE (ERROR_FILE_NOT_FOUND) when
// the name stands for no device; path receives "" then.
BOOL QueryComPortDevice(LPCSTR lpPortName, char* path, DWORD pathSize);

// Clears the terminal's exclusive mark of every serial port this process has
// open, and does nothing else: for a program about to end at once (_exit)
// while its threads may still hold ports, so that no mark outlives it and
// refuses the next opener. Takes no lock: any thread, even a signal handler.
// The ports stay open (the end of the process closes them). Never fails.
void ReleaseSerialPortMarks();

// Waits until at least one received byte is waiting on a serial port, at most
// dwMilliseconds (INFINITE: no limit), without changing the port's time-outs
// and without polling: a limit on the wait for a reply. Returns TRUE when a
// byte is waiting; FALSE with ERROR_TIMEOUT when the limit ran out, or with the
// port's error when it failed (hung up, unplugged). A blocking call:
// TerminateThread ends it.
#define ERROR_TIMEOUT 1460u
BOOL WaitCommInput(HANDLE hComm, DWORD dwMilliseconds);

// Waits until a received byte is waiting on the serial port hComm or the
// event hEvent is signalled, at most dwMilliseconds (INFINITE: no limit), in
// one wait that takes no processor time meanwhile; what a stop request wakes
// (a manual-reset event) and a byte from the line both end it at once.
// Returns WAIT_OBJECT_0 when a byte is waiting (it is not read; a byte wins
// when both are ready), WAIT_OBJECT_0 + 1 when the event is signalled (a
// manual-reset event stays so; an auto-reset one is reset, as by
// WaitForSingleObject), WAIT_TIMEOUT when the limit ran out, WAIT_FAILED with
// the last error set when the port failed (hung up, unplugged) or a handle is
// not a port or an event: a hung-up line fails instead of waking for ever.
// A blocking call: TerminateThread ends it.
DWORD WaitCommInputOrEvent(HANDLE hComm, HANDLE hEvent, DWORD dwMilliseconds);

// A short English reason for a Win32 error code, for a message box's detail
// text ("in use by another program", "permission denied ..."). Never null.
const char* DescribeWin32Error(DWORD dwErrCode);

// Why CreateFileA(lpFileName, dwDesiredAccess, ...) failed with dwErrCode,
// for a message box's detail text, in a file's words: for ERROR_ACCESS_DENIED
// whose file (or folder on the way) it is and which permission the caller
// lacks ("permission denied: the file belongs to alice (group staff) and its
// permissions (rw-------) give you no read permission; ..."), or that the name
// is a folder; otherwise DescribeWin32Error's text. Writes at most nSize
// bytes, always terminated. Any thread; looks at the file system as it is now.
void DescribeFileOpenError(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwErrCode, LPSTR lpBuffer,
                           DWORD nSize);
