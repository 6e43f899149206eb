// unit_scanner.h - a barcode scanner that is a serial device (USB CDC-ACM or
// RS-232): one line of text a scan, ended by CR, LF or both. The station holds
// it for the whole run, as it holds its positions' ports, and names it the
// same way (a path, a /dev/serial/by-id or by-path link, or COM1..COM8 as
// DROVIK_COMn maps them).
//
// Principles of operation:
// - Its own thread opens the device through the serial layer with the
//   scanner's line settings, reads bytes as they come and hands every
//   non-empty line to the listener. A line longer than kScanLimit is cut
//   there and handed on with its tail dropped, so a scanner that never ends
//   a line costs no memory; the binding refuses it for its length.
// - A scanner lost (unplugged, hung up) is said once, tried again every
//   250 ms until it opens, and said again when it is back; the run goes on.
//
// Thread rules: construct, Start and the destructor on one thread; the
// listener is called on the scanner's thread. Failures: ParseScannerLine
// returns nullopt and what to write; the device's failures reach the
// listener as Lost with the reason.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/win32.h"

namespace drovik::station {

// The longest scan that is still read whole: one more character and it is
// refused.
constexpr std::size_t kScanLimit = 64;

// A scanner's line settings: "9600,8N1" (baud, data bits, parity N/E/O,
// stop bits 1 or 2). Scanners ship at 9600 8N1.
struct ScannerLine {
    DWORD dwBaud = 9600;
    BYTE byteSize = 8;
    char parity = 'N';
    BYTE stopBits = 1;
};
std::optional<ScannerLine> ParseScannerLine(const std::string& text, std::string& error);

// A scanner as a station is told of it.
struct ScannerPlan {
    std::string given;   // as written ("COM3", a by-id link)
    std::string device;  // the path opened ("" when COMn stands for no device)
    ScannerLine line;
};

class UnitScanner {
public:
    enum class Event { Scan, Lost, Back };
    // text: the scan (Scan) or why the device is away (Lost).
    using Listener = std::function<void(Event event, const std::string& text)>;

    UnitScanner(ScannerPlan plan, Listener listener);
    // Ends the thread (within one poll) and closes the device.
    ~UnitScanner();
    UnitScanner(const UnitScanner&) = delete;
    UnitScanner& operator=(const UnitScanner&) = delete;

    void Start();
    const ScannerPlan& Plan() const { return m_Plan; }

private:
    void Run();
    bool Open(std::string& reason);

    const ScannerPlan m_Plan;
    const Listener m_Listener;
    HANDLE m_hQuit;
    HANDLE m_hComm = INVALID_HANDLE_VALUE;
    std::atomic<bool> m_bQuit{false};
    std::thread m_Thread;
};

}  // namespace drovik::station
