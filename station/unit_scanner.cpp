// unit_scanner.cpp - see unit_scanner.h.
#include "station/unit_scanner.h"

#include <cctype>

#include "serial/SerialPort.h"

namespace drovik::station {

namespace {

// A scanner away is tried this often until it opens again.
constexpr DWORD kReopenPollMs = 250;

}  // namespace

// The error text is written before the checks, so each refusal returns with it filled in; only
// success clears it.
std::optional<ScannerLine> ParseScannerLine(const std::string& text, std::string& error) {
    error = "the scanner's line settings '" + text + "': write baud,format, for example 9600,8N1";
    const std::size_t comma = text.find(',');
    // Exactly three characters follow the comma: in "9600,8N1" it stands at 4 and the size is 8. A
    // comma at 0 would leave stoul no digits.
    if (comma == std::string::npos || comma == 0 || text.size() != comma + 4) return std::nullopt;
    ScannerLine line;
    const std::string baud = text.substr(0, comma);
    for (char c : baud)
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    // With at most seven digits, leading zeros included, stoul cannot overflow and the value fits
    // a DWORD.
    if (baud.size() > 7) return std::nullopt;
    line.dwBaud = static_cast<DWORD>(std::stoul(baud));
    const char bits = text[comma + 1];
    const char parity = static_cast<char>(std::toupper(static_cast<unsigned char>(text[comma + 2])));
    const char stop = text[comma + 3];
    if (line.dwBaud == 0 || bits < '5' || bits > '8' || (parity != 'N' && parity != 'E' && parity != 'O') ||
        (stop != '1' && stop != '2'))
        return std::nullopt;
    line.byteSize = static_cast<BYTE>(bits - '0');
    line.parity = parity;
    line.stopBits = static_cast<BYTE>(stop - '0');
    error.clear();
    return line;
}

// The quit event is manual-reset: once set it stays set, so whichever wait Run reaches next ends
// at once.
UnitScanner::UnitScanner(ScannerPlan plan, Listener listener)
    : m_Plan(std::move(plan)), m_Listener(std::move(listener)), m_hQuit(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

// The join comes before CloseHandle because Run waits on m_hQuit until it returns. The listener
// must not destroy the scanner, as the thread would then join itself.
UnitScanner::~UnitScanner() {
    m_bQuit = true;
    SetEvent(m_hQuit);
    if (m_Thread.joinable()) m_Thread.join();
    CloseHandle(m_hQuit);
}

void UnitScanner::Start() { m_Thread = std::thread([this] { Run(); }); }

bool UnitScanner::Open(std::string& reason) {
    if (m_Plan.device.empty()) {
        reason = m_Plan.given + " stands for no serial device on this machine";
        return false;
    }
    // The serial layer opens it (and refuses the system console); the
    // scanner's own settings then replace the module's.
    CSerialPort port;
    if (port.OpenDevice(m_Plan.device.c_str()) != 1) {
        reason = DescribeWin32Error(GetLastError());
        return false;
    }
    DCB dcb = {};
    dcb.DCBlength = sizeof(DCB);
    // The current state is read first so that the fields not set below keep their values.
    GetCommState(port.m_hComm, &dcb);
    dcb.BaudRate = m_Plan.line.dwBaud;
    dcb.ByteSize = m_Plan.line.byteSize;
    dcb.Parity = m_Plan.line.parity == 'E' ? EVENPARITY : m_Plan.line.parity == 'O' ? ODDPARITY : NOPARITY;
    dcb.fParity = m_Plan.line.parity != 'N';
    dcb.StopBits = m_Plan.line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    if (!SetCommState(port.m_hComm, &dcb)) {
        reason = DescribeWin32Error(GetLastError());
        port.Release();
        return false;
    }
    m_hComm = port.m_hComm;  // the port's object closes nothing when it goes
    return true;
}

void UnitScanner::Run() {
    std::string reason;
    bool bOpen = Open(reason);
    // A failed first open is reported here; the failed retries in the loop stay silent, so one
    // absence gives one Lost.
    if (!bOpen) m_Listener(Event::Lost, reason);
    std::string line;
    while (!m_bQuit) {
        if (!bOpen) {
            // The pause between retries waits on the quit event, so the destructor need not sit
            // out the interval.
            if (WaitForSingleObject(m_hQuit, kReopenPollMs) == WAIT_OBJECT_0) break;
            if (!Open(reason)) continue;
            bOpen = true;
            // What was read before the loss is dropped, or it would be joined to the first scan
            // after it.
            line.clear();
            m_Listener(Event::Back, "");
        }
        const DWORD dwWoken = WaitCommInputOrEvent(m_hComm, m_hQuit, INFINITE);
        if (dwWoken == WAIT_OBJECT_0 + 1) break;
        if (dwWoken != WAIT_OBJECT_0) {
            reason = DescribeWin32Error(GetLastError());
            // The reason is taken before this call, which may change the last error.
            CloseHandle(m_hComm);
            m_hComm = INVALID_HANDLE_VALUE;
            bOpen = false;
            m_Listener(Event::Lost, reason);
            continue;
        }
        char buffer[256];
        DWORD dwRead = 0;
        if (!ReadFile(m_hComm, buffer, sizeof buffer, &dwRead, nullptr)) continue;
        // Up to 65 characters are kept, one above kScanLimit, so a line of 70 arrives as 65 and
        // can still be told from one of exactly 64.
        for (DWORD i = 0; i < dwRead; ++i) {
            const char c = buffer[i];
            // With CR LF the CR hands the line on and the LF then finds it empty, so one scan
            // gives one event.
            if (c == '\r' || c == '\n') {
                if (!line.empty()) m_Listener(Event::Scan, line);
                line.clear();
            } else if (line.size() <= kScanLimit) {
                line += c;
            }
        }
    }
    if (m_hComm != INVALID_HANDLE_VALUE) CloseHandle(m_hComm);
    m_hComm = INVALID_HANDLE_VALUE;
}

}  // namespace drovik::station
