/*
 * Compares a termios with the line the module wants, and can also make one wrong or right. All
 * three jobs walk the same table of flags, so a new entry is checked, spoilt and set without
 * further code. Speeds and data bits stay outside the table because they are codes spread over
 * several bits and not single flags. The functions work on the termios handed in and touch no
 * device.
 */
#include "sim/line_settings.h"

namespace drovik::sim {
namespace {

// The member pointer says which flag word the bit belongs to, so one loop can serve all four
// words.
struct Flag {
    tcflag_t termios::*field;
    tcflag_t bit;
    bool wanted;
    const char* words;  // what it means when it differs from wanted
};

// One entry per flag the check looks at.
constexpr Flag kFlags[] = {
    {&termios::c_cflag, PARENB, false, "parity on, expected none"},
    {&termios::c_iflag, INPCK, false, "parity checking on, expected off"},
    {&termios::c_cflag, CSTOPB, true, "one stop bit, expected two"},
    {&termios::c_cflag, CRTSCTS, false, "RTS/CTS flow control on, expected none"},
    {&termios::c_iflag, IXON, false, "XON/XOFF flow control of the output on, expected none"},
    {&termios::c_iflag, IXOFF, false, "XON/XOFF flow control of the input on, expected none"},
    {&termios::c_cflag, CREAD, true, "receiver off (no CREAD)"},
    {&termios::c_cflag, CLOCAL, true, "modem lines not ignored (no CLOCAL)"},
    {&termios::c_lflag, ICANON, false, "not raw: line editing (ICANON) on"},
    {&termios::c_lflag, ISIG, false, "not raw: signal characters (ISIG) on"},
    {&termios::c_lflag, IEXTEN, false, "not raw: extended input processing (IEXTEN) on"},
    {&termios::c_lflag, ECHO, false, "not raw: echo on"},
    {&termios::c_oflag, OPOST, false, "not raw: output processing (OPOST) on"},
    {&termios::c_iflag, ICRNL, false, "not raw: carriage returns turned into line feeds (ICRNL)"},
    {&termios::c_iflag, INLCR, false, "not raw: line feeds turned into carriage returns (INLCR)"},
    {&termios::c_iflag, ISTRIP, false, "not raw: the eighth bit stripped (ISTRIP)"},
};

// CSIZE is a mask over a small code, so the masked value is compared as a whole; testing single
// bits would confuse the sizes.
int DataBits(const termios& t) {
    switch (t.c_cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

// The B constants are codes, not portable numbers of baud, hence the mapping to words.
const char* SpeedWords(speed_t speed) {
    switch (speed) {
        case B57600:
            return "57600";
        case B9600:
            return "9600";
        case B19200:
            return "19200";
        case B38400:
            return "38400";
        case B115200:
            return "115200";
        default:
            return "another speed than 57600";
    }
}

void Add(std::string* text, const std::string& words) {
    if (!text->empty()) *text += "; ";
    *text += words;
}

}  // namespace

std::string WrongLineSettings(const termios& t) {
    std::string wrong;
    if (cfgetospeed(&t) != B57600)
        Add(&wrong, std::string("sends at ") + SpeedWords(cfgetospeed(&t)) + " baud, expected 57600");
    // B0 passes here because a tool may set the output speed alone.
    if (cfgetispeed(&t) != B57600 && cfgetispeed(&t) != B0)  // B0: the same as the output speed
        Add(&wrong, std::string("receives at ") + SpeedWords(cfgetispeed(&t)) + " baud, expected 57600");
    if (DataBits(t) != 8) Add(&wrong, std::to_string(DataBits(t)) + " data bits, expected 8");
    for (const Flag& flag : kFlags) {
        const bool set = (t.*flag.field & flag.bit) != 0;
        if (set != flag.wanted) Add(&wrong, flag.words);
    }
    return wrong;
}

void SpoilLineSettings(termios& t) {
    cfsetospeed(&t, B9600);
    cfsetispeed(&t, B9600);
    // The old size must be cleared first: on Linux CS7 ORed into CS8 would still read as CS8.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7;
    for (const Flag& flag : kFlags) {
        // Echo keeps the value t came with.
        if (flag.field == &termios::c_lflag && flag.bit == ECHO) continue;  // see the header
        if (flag.wanted)
            t.*flag.field &= ~flag.bit;
        else
            t.*flag.field |= flag.bit;
    }
}

void MakeToolLineSettings(termios& t) {
    // This must come first, as it also clears flags the table lacks, such as IGNCR. It leaves stop
    // bits, flow control by RTS/CTS, CREAD and CLOCAL alone; the table loop settles those.
    cfmakeraw(&t);
    cfsetospeed(&t, B57600);
    cfsetispeed(&t, B57600);
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
    for (const Flag& flag : kFlags) {
        if (flag.wanted)
            t.*flag.field |= flag.bit;
        else
            t.*flag.field &= ~flag.bit;
    }
}

}  // namespace drovik::sim
