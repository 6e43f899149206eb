// DCB line settings onto termios and back, without a device.
#include "platform/win32/comm_state.h"

#include <gtest/gtest.h>

#include <cstring>

namespace drovik::win32 {
namespace {

// A terminal as a fresh login line has it: cooked, echoing, translating.
termios CookedTermios() {
    termios t;
    // Zeroes everything first, so each flag or control character not named below starts out clear.
    std::memset(&t, 0, sizeof t);
    t.c_iflag = ICRNL | IXON | IXANY | IMAXBEL | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    // Seven data bits, even parity (PARENB without PARODD) and one stop bit (no CSTOPB), which is
    // what the InitialDcb test expects to read back.
    t.c_cflag = CS7 | CREAD | HUPCL | PARENB;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // Deliberately not zero, so the settings test can see that both values are brought to 0.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}

// Starting point for the other DCBs: 9600 8N1 without flow control. Callers change only the fields
// their case is about.
DCB BaseDcb() {
    DCB dcb;
    // Zero is a meaningful value for the fields left alone: NOPARITY, ONESTOPBIT, and DTR and RTS
    // disabled.
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.fBinary = 1;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    return dcb;
}

// Drovik's line: 57600 8N2, no flow control, DTR and RTS off.
DCB DrovikDcb() {
    DCB dcb = BaseDcb();
    dcb.BaudRate = CBR_57600;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    return dcb;
}

// Compares field by field, so a mismatch is reported under the field's name. The cast makes
// one-byte characters print as numbers. DCBlength is not compared.
void ExpectSameDcb(const DCB& a, const DCB& b) {
#define DROVIK_SAME(field) EXPECT_EQ(static_cast<long>(a.field), static_cast<long>(b.field)) << #field
    DROVIK_SAME(BaudRate);
    DROVIK_SAME(fBinary);
    DROVIK_SAME(fParity);
    DROVIK_SAME(fOutxCtsFlow);
    DROVIK_SAME(fOutxDsrFlow);
    DROVIK_SAME(fDtrControl);
    DROVIK_SAME(fDsrSensitivity);
    DROVIK_SAME(fTXContinueOnXoff);
    DROVIK_SAME(fOutX);
    DROVIK_SAME(fInX);
    DROVIK_SAME(fErrorChar);
    DROVIK_SAME(fNull);
    DROVIK_SAME(fRtsControl);
    DROVIK_SAME(fAbortOnError);
    DROVIK_SAME(XonLim);
    DROVIK_SAME(XoffLim);
    DROVIK_SAME(ByteSize);
    DROVIK_SAME(Parity);
    DROVIK_SAME(StopBits);
    DROVIK_SAME(XonChar);
    DROVIK_SAME(XoffChar);
    DROVIK_SAME(ErrorChar);
    DROVIK_SAME(EofChar);
    DROVIK_SAME(EvtChar);
#undef DROVIK_SAME
}

// One accepted DCB and the termios bits it must lead to. A bit named in neither the set nor the
// clear mask is not checked through the masks, though the round trip back to a DCB may still cover
// it.
struct GoodCase {
    const char* what;
    DCB dcb;
    // A termios constant such as B57600, to be compared with what cfgetospeed returns.
    speed_t speed;
    tcflag_t cflagSet;    // must be set
    tcflag_t cflagClear;  // must be clear
    tcflag_t iflagSet;
    tcflag_t iflagClear;
};

std::vector<GoodCase> GoodCases() {
    std::vector<GoodCase> cases;
    // The clear masks name PARENB, IXON and ICRNL, which CookedTermios turns on, so this case
    // shows that old settings are removed and not merely added to.
    cases.push_back({"Drovik: 57600 8N2, no flow control", DrovikDcb(), B57600, CS8 | CSTOPB | CLOCAL | CREAD,
                     PARENB | CRTSCTS, 0, IXON | IXOFF | INPCK | ICRNL});
    // fParity asks for checking of received parity and must appear as INPCK, separately from
    // PARENB, which turns parity on.
    DCB even7 = BaseDcb();
    even7.ByteSize = 7;
    even7.Parity = EVENPARITY;
    even7.fParity = 1;
    cases.push_back(
        {"7E1 with parity checking", even7, B9600, CS7 | PARENB, PARODD | CSTOPB | CMSPAR, INPCK, 0});
    // Output gated by CTS and the RTS handshake are two DCB settings but share the single flag
    // CRTSCTS, so they are set together.
    DCB oddCts = BaseDcb();
    oddCts.BaudRate = 115200;
    oddCts.Parity = ODDPARITY;
    oddCts.fOutxCtsFlow = 1;
    oddCts.fRtsControl = RTS_CONTROL_HANDSHAKE;
    cases.push_back(
        {"8O1 with CTS/RTS flow", oddCts, B115200, CS8 | PARENB | PARODD | CRTSCTS, CSTOPB, 0, 0});
    // CSTOPB stands for one and a half stop bits when there are five data bits. Mark parity is
    // CMSPAR together with PARODD.
    DCB five = BaseDcb();
    five.ByteSize = 5;
    five.StopBits = ONE5STOPBITS;
    five.Parity = MARKPARITY;
    cases.push_back({"5M1.5", five, B9600, CS5 | CSTOPB | PARENB | PARODD | CMSPAR, 0, 0, 0});
    // Space parity differs from mark parity only in that PARODD must be clear.
    DCB space = BaseDcb();
    space.ByteSize = 6;
    space.Parity = SPACEPARITY;
    cases.push_back({"6S1", space, B9600, CS6 | PARENB | CMSPAR, PARODD, 0, 0});
    DCB xonxoff = BaseDcb();
    xonxoff.BaudRate = 4000000;
    xonxoff.fOutX = 1;
    xonxoff.fInX = 1;
    // Differs from the 0x11 and 0x13 already in CookedTermios, so the test can tell copied
    // characters from leftovers.
    xonxoff.XonChar = 'Q';
    xonxoff.XoffChar = 'S';
    // This field and the two characters below have no bit in the masks; only the round-trip
    // comparison covers them.
    xonxoff.fAbortOnError = 1;
    xonxoff.EvtChar = '\r';
    xonxoff.EofChar = 0x1a;
    cases.push_back({"XON/XOFF at 4 Mbit/s", xonxoff, B4000000, CS8, CRTSCTS, IXON | IXOFF, 0});
    return cases;
}

TEST(CommState, SettingsLandInTermiosAndComeBack) {
    for (const GoodCase& c : GoodCases()) {
        SCOPED_TRACE(c.what);
        termios t = CookedTermios();
        // Fatal on refusal, because the checks below would then read settings that were not
        // applied.
        ASSERT_EQ(ApplyDcbToTermios(c.dcb, t), ERROR_SUCCESS);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & c.cflagSet, c.cflagSet);
        EXPECT_EQ(t.c_cflag & c.cflagClear, 0u);
        EXPECT_EQ(t.c_iflag & c.iflagSet, c.iflagSet);
        EXPECT_EQ(t.c_iflag & c.iflagClear, 0u);
        // Raw whatever came before.
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXANY | BRKINT), 0u);
        // With VMIN and VTIME both 0, a read on the device returns at once with whatever is there.
        EXPECT_EQ(t.c_cc[VMIN], 0);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        // The DCB characters are plain char; the cast avoids a sign mismatch for values above
        // 0x7F.
        EXPECT_EQ(t.c_cc[VSTART], static_cast<cc_t>(c.dcb.XonChar));
        EXPECT_EQ(t.c_cc[VSTOP], static_cast<cc_t>(c.dcb.XoffChar));
        // Converting back also settles the data width: on Linux the bits of CS7 are contained in
        // CS8, so the mask check alone does not separate them.
        ExpectSameDcb(DcbFromTermios(t, c.dcb), c.dcb);
    }
}

TEST(CommState, RefusesWhatThePlatformCannotDo) {
    struct BadCase {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(DCB&);
    };
    const BadCase cases[] = {
        {"a speed with no termios constant", [](DCB& d) { d.BaudRate = 12345; }},
        {"zero speed", [](DCB& d) { d.BaudRate = 0; }},
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }},
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }},
        {"unknown stop bits", [](DCB& d) { d.StopBits = 3; }},
        {"1.5 stop bits with 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; }},
        {"2 stop bits with 5 data bits",
         [](DCB& d) {
             // Five data bits with CSTOPB already means 1.5 stop bits, so exactly 2 cannot be
             // expressed.
             d.ByteSize = 5;
             d.StopBits = TWOSTOPBITS;
         }},
        {"unknown parity", [](DCB& d) { d.Parity = 5; }},
        {"DSR flow control", [](DCB& d) { d.fOutxDsrFlow = 1; }},
        {"DSR sensitivity", [](DCB& d) { d.fDsrSensitivity = 1; }},
        {"DTR handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }},
        {"RTS toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }},
        {"discarding NULs", [](DCB& d) { d.fNull = 1; }},
        {"XON equal to XOFF with XON/XOFF on",
         [](DCB& d) {
             // Equal characters matter only with flow control on, which DrovikDcb leaves off, so
             // both changes are needed.
             d.fOutX = 1;
             d.XoffChar = d.XonChar;
         }},
    };
    for (const BadCase& c : cases) {
        // Each case starts from a fresh, acceptable DCB, so the refusal comes from its one change.
        DCB dcb = DrovikDcb();
        c.change(dcb);
        termios t = CookedTermios();
        const termios before = t;
        EXPECT_EQ(ApplyDcbToTermios(dcb, t), ERROR_INVALID_PARAMETER) << c.what;
        // A refusal must leave the caller's termios untouched, byte for byte.
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << c.what << ": termios changed although refused";
    }
}

TEST(CommState, InitialDcbReportsTheDriversState) {
    termios t = CookedTermios();
    // The two flags are the DTR and RTS states, in that order, as the expectations below show.
    const DCB dcb = InitialDcb(t, true, false);
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 7);
    EXPECT_EQ(dcb.Parity, EVENPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    // Follows from IXON in the cooked settings.
    EXPECT_EQ(dcb.fOutX, 1u);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.fBinary, 1u);
    // What GetCommState reports, SetCommState takes back unchanged.
    DCB again = dcb;
    again.fOutX = 0;  // the cooked line's XON/XOFF characters are distinct, but keep it plain
    EXPECT_EQ(ApplyDcbToTermios(again, t), ERROR_SUCCESS);
}

// The time a byte takes on the line, which a flush sleeps for instead of
// polling: start bit, data bits, parity bit, stop bits, at the speed.
TEST(CommState, CharacterTimeFollowsTheLineSettings) {
    struct Case {
        const char* what;
        DWORD baud;
        BYTE byteSize;
        BYTE parity;
        BYTE stopBits;
        // Bit times rounded down: 8N2 is 1 + 8 + 2 = 11 bits, and 11 / 57600 s is 190972 ns; 5N1.5
        // is 7.5 bits, and 7.5 / 300 s is 25 ms.
        long long nanoseconds;
    };
    const Case cases[] = {
        {"57600 8N2 (the module's line)", 57600, 8, NOPARITY, TWOSTOPBITS, 190972},
        {"57600 8N1", 57600, 8, NOPARITY, ONESTOPBIT, 173611},
        {"9600 7E1", 9600, 7, EVENPARITY, ONESTOPBIT, 1041666},
        {"300 5N1.5", 300, 5, NOPARITY, ONE5STOPBITS, 25000000},
    };
    for (const Case& c : cases) {
        // XON and XOFF are both 0 here, which is accepted because neither direction uses them.
        DCB dcb{};
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.byteSize;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stopBits;
        termios t = CookedTermios();
        ASSERT_EQ(ApplyDcbToTermios(dcb, t), ERROR_SUCCESS) << c.what;
        const auto time = CharacterTime(t);
        ASSERT_TRUE(time.has_value()) << c.what;
        EXPECT_EQ(time->count(), c.nanoseconds) << c.what;
    }
    // A piece of a frame, 256 bytes at 57600 8N2, takes 48.9 ms: one wait, not 25 polls.
    DCB dcb{};
    dcb.BaudRate = 57600;
    dcb.ByteSize = 8;
    dcb.StopBits = TWOSTOPBITS;
    termios t = CookedTermios();
    ASSERT_EQ(ApplyDcbToTermios(dcb, t), ERROR_SUCCESS);
    // 256 x 190972 ns = 48888832 ns, cut to whole microseconds.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(*CharacterTime(t) * 256).count(), 48888);
    // A speed of B0 has no bit time, so the result must be empty instead of a division by zero.
    cfsetospeed(&t, B0);
    EXPECT_FALSE(CharacterTime(t).has_value());
}

}  // namespace
}  // namespace drovik::win32
