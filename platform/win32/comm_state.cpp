// comm_state.cpp - see comm_state.h.
#include "platform/win32/comm_state.h"

#include <cstring>

namespace drovik::win32 {
namespace {

// Translates serial settings between the Windows DCB and the Linux termios. ApplyDcbToTermios
// checks a DCB and writes it into a termios, and DcbFromTermios reads one back. Termios can't
// express every DCB field, so reading back starts from a remembered DCB, which InitialDcb supplies
// when there is none yet. The functions only work on structures in memory; the caller must fetch
// them from the device and set them there.
struct SpeedEntry {
    DWORD baud;
    speed_t speed;
};

// The speed constants are codes, not bit rates, so both directions search this table. A rate
// without an entry, such as 128000, is refused.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Either field is enough, because CRTSCTS switches both directions together.
bool CtsRtsWanted(const DCB& dcb) { return dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE; }

}  // namespace

std::optional<speed_t> SpeedFromBaudRate(DWORD baudRate) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.baud == baudRate) return e.speed;
    }
    return std::nullopt;
}

DWORD BaudRateFromSpeed(speed_t speed) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.speed == speed) return e.baud;
    }
    // 0 means a speed outside the table; callers must check for it before dividing.
    return 0;
}

DWORD ApplyDcbToTermios(const DCB& dcb, termios& t) {
    // All checks come before the first write to t, so a refused DCB leaves the caller's termios
    // unchanged.
    const auto speed = SpeedFromBaudRate(dcb.BaudRate);
    if (!speed) return ERROR_INVALID_PARAMETER;

    tcflag_t size;
    switch (dcb.ByteSize) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
    }
    // As on Windows: 1.5 stop bits only with 5 data bits, 2 only with more.
    // A UART sends 1.5 stop bits when asked for two at 5 data bits.
    bool twoStopBits;
    switch (dcb.StopBits) {
        case ONESTOPBIT:
            twoStopBits = false;
            break;
        case ONE5STOPBITS:
            if (dcb.ByteSize != 5) return ERROR_INVALID_PARAMETER;
            twoStopBits = true;
            break;
        case TWOSTOPBITS:
            if (dcb.ByteSize == 5) return ERROR_INVALID_PARAMETER;
            twoStopBits = true;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
    }
    // PARENB alone is even parity and PARODD makes it odd. With CMSPAR the parity bit is fixed
    // instead: 1 with PARODD, 0 without.
    tcflag_t parity;
    switch (dcb.Parity) {
        case NOPARITY:
            parity = 0;
            break;
        case ODDPARITY:
            parity = PARENB | PARODD;
            break;
        case EVENPARITY:
            parity = PARENB;
            break;
        case MARKPARITY:
            parity = PARENB | CMSPAR | PARODD;
            break;
        case SPACEPARITY:
            parity = PARENB | CMSPAR;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
    }
    // Linux has no DSR flow control, no DTR handshake and no RTS toggle on a
    // plain serial port; better to refuse them than to pretend.
    if (dcb.fOutxDsrFlow || dcb.fDsrSensitivity || dcb.fDtrControl == DTR_CONTROL_HANDSHAKE ||
        dcb.fRtsControl == RTS_CONTROL_TOGGLE || dcb.fNull) {
        return ERROR_INVALID_PARAMETER;
    }
    // With equal characters the receiver could not tell start from stop. Without software flow
    // control they don't matter.
    if ((dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar) return ERROR_INVALID_PARAMETER;

    // Raw mode: bytes pass unchanged in both directions.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IXANY | INPCK | IMAXBEL | IUCLC | IGNPAR);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    // The old bits must be cleared before new ones are ORed in. The size is a field, not a set of
    // flags: on Linux, CS6 ORed over a leftover CS7 would read as CS8.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem status lines, so a missing carrier does not block the port, and
    // CREAD turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD | size | parity;
    if (twoStopBits) t.c_cflag |= CSTOPB;
    if (CtsRtsWanted(dcb)) t.c_cflag |= CRTSCTS;
    // PARENB adds the parity bit, but incoming parity is only checked with INPCK, so the two are
    // set from separate DCB fields.
    if (dcb.fParity) t.c_iflag |= INPCK;
    // IXON lets the other side pause our output; IXOFF, below, lets the driver pause the other
    // side when our input queue fills.
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    // With both at 0 a read returns at once with whatever has arrived, possibly nothing, so
    // waiting for input has to be done apart from the read.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
    return ERROR_SUCCESS;
}

DCB DcbFromTermios(const termios& t, const DCB& remembered) {
    // Fields with no counterpart in termios, such as XonLim and fDtrControl, keep their remembered
    // values.
    DCB dcb = remembered;
    dcb.DCBlength = sizeof(DCB);
    dcb.fBinary = 1;  // Windows supports nothing else
    // Only the output speed is read, and one outside the table shows as 0.
    dcb.BaudRate = BaudRateFromSpeed(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5:
            dcb.ByteSize = 5;
            break;
        case CS6:
            dcb.ByteSize = 6;
            break;
        case CS7:
            dcb.ByteSize = 7;
            break;
        default:
            dcb.ByteSize = 8;
            break;
    }
    if (!(t.c_cflag & PARENB)) {
        dcb.Parity = NOPARITY;
    } else if (t.c_cflag & CMSPAR) {
        dcb.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    } else {
        dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    if (!(t.c_cflag & CSTOPB)) {
        dcb.StopBits = ONESTOPBIT;
    } else {
        // CSTOPB means 1.5 stop bits at 5 data bits and 2 otherwise, mirroring ApplyDcbToTermios;
        // ByteSize must therefore be set first.
        dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    }
    dcb.fParity = (t.c_iflag & INPCK) ? 1 : 0;
    dcb.fOutX = (t.c_iflag & IXON) ? 1 : 0;
    dcb.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    // One termios switch (CRTSCTS) stands for both directions of hardware flow
    // control; keep the remembered split of it while it agrees with termios.
    const bool ctsRts = (t.c_cflag & CRTSCTS) != 0;
    // If only fOutxCtsFlow was remembered and CRTSCTS is on, the two agree and fRtsControl stays
    // as it was. If CRTSCTS has since been turned off, fOutxCtsFlow is cleared and a handshake
    // becomes plain enable, while a disabled RTS stays disabled.
    if (ctsRts != CtsRtsWanted(remembered)) {
        dcb.fOutxCtsFlow = ctsRts ? 1 : 0;
        if (ctsRts) {
            dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        } else if (dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) {
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
        }
    }
    return dcb;
}

DCB InitialDcb(const termios& t, bool dtrOn, bool rtsOn) {
    DCB remembered;
    // Zeroing gives every field not set below a defined value, the bit fields included.
    std::memset(&remembered, 0, sizeof remembered);
    remembered.fDtrControl = dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    remembered.fRtsControl = rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    remembered.fOutxCtsFlow = (t.c_cflag & CRTSCTS) ? 1 : 0;
    // Under hardware flow control the driver runs the RTS line, so this overrides rtsOn. It also
    // makes the remembered fields agree with termios.
    if (remembered.fOutxCtsFlow) remembered.fRtsControl = RTS_CONTROL_HANDSHAKE;
    // The usual driver defaults on Windows.
    remembered.XonLim = 2048;
    remembered.XoffLim = 512;
    // Speed, size, parity, stop bits and software flow control are filled in from t.
    return DcbFromTermios(t, remembered);
}

// Gives the time one character takes on the line, counting start, data, parity and stop bits.
std::optional<std::chrono::nanoseconds> CharacterTime(const termios& t) {
    const DWORD baud = BaudRateFromSpeed(cfgetospeed(&t));
    // An unknown speed gives no value and keeps the division below from dividing by zero.
    if (baud == 0) return std::nullopt;
    int dataBits = 8;
    switch (t.c_cflag & CSIZE) {
        case CS5:
            dataBits = 5;
            break;
        case CS6:
            dataBits = 6;
            break;
        case CS7:
            dataBits = 7;
            break;
        default:
            break;
    }
    // In half bits, for the 1.5 stop bits of a 5-bit line.
    int halfBits = 2 * (1 + dataBits) + ((t.c_cflag & PARENB) ? 2 : 0);
    if (!(t.c_cflag & CSTOPB))
        halfBits += 2;
    else
        halfBits += dataBits == 5 ? 3 : 4;
    // At 9600 baud with 8 data bits, no parity and one stop bit, halfBits is 18 + 2 = 20, and
    // 20,000,000,000 / 19,200 gives 1,041,666 ns, rounded down. The product needs 64 bits. Five
    // data bits with parity and 1.5 stop bits make 12 + 2 + 3 = 17 half bits.
    return std::chrono::nanoseconds(static_cast<long long>(halfBits) * 1'000'000'000LL / (2LL * baud));
}

}  // namespace drovik::win32
