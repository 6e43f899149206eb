// Cutting the tool's bytes into lines, frames and answer words by byte counts.
#include <gtest/gtest.h>

#include "sim/wire_parser.h"
#include "tests/sim/download_script.h"

namespace drovik::sim {
namespace {

// What one feed produced, in order of arrival. Junk the parser still holds at the end is not in
// here; tests that count it call FlushJunk as well.
struct Parsed {
    std::vector<WireItem> items;
    std::vector<uint32_t> lines;
    std::vector<Junk> junk;
};

Parsed FeedAll(WireParser& parser, const std::string& bytes) {
    Parsed out;
    for (char c : bytes) {
        // Plain char may be signed; the cast keeps a byte such as 0x80 from turning negative.
        const WireItem item = parser.Feed(static_cast<uint8_t>(c));
        // Junk is taken before the kNone check because a byte can complete a run of junk without
        // completing an item, as the CR after pure noise does.
        if (parser.junk_ready()) out.junk.push_back(parser.TakeJunk());
        if (item == WireItem::kNone) continue;
        out.items.push_back(item);
        if (item == WireItem::kLine) out.lines.push_back(parser.line_value());
    }
    return out;
}

TEST(WireParser, LinesOfEightAndFourDigits) {
    struct Case {
        int digits;
        std::string bytes;
        std::vector<uint32_t> lines;
        size_t junk_bytes;
    };
    const Case cases[] = {
        {8, "00000800\r", {0x800}, 0},
        {8, "01000000\r02000000\rFFFFFFFF\r", {0x01000000, 0x02000000, 0xFFFFFFFF}, 0},
        {8, "xy00001000\r", {0x1000}, 2},    // junk before a line is split off
        {8, "0000080\r00000000\r", {0}, 8},  // 7 digits: junk up to its CR
        {8, "0000ab00\r", {}, 9},            // lower case is not a number here
        {8, "\n00000000\r", {0}, 1},
        {4, "0004\r", {4}, 0},
        {4, "00004\r", {4}, 1},
        {4, "004\r0004\r", {4}, 4},
    };
    for (const Case& c : cases) {
        WireParser parser;
        // Set once per case: the parser stays in line mode, so the second case gets three lines
        // out of one feed.
        parser.ExpectLine(c.digits);
        const Parsed parsed = FeedAll(parser, c.bytes);
        EXPECT_EQ(parsed.lines, c.lines) << c.bytes;
        size_t junk = parser.FlushJunk().count;
        for (const Junk& j : parsed.junk) junk += j.count;
        EXPECT_EQ(junk, c.junk_bytes) << c.bytes;
    }
}

TEST(WireParser, FrameBodyIsCountedNotParsed) {
    // Data full of CRs and digit runs that look like lines.
    std::vector<uint8_t> data(2048);
    // Fourteen bytes that form a valid eight-digit and a valid four-digit line, repeated through
    // all 2048 data bytes. A parser that looked for lines inside the body would stop at the first
    // CR.
    const std::string fake = "00000800\r0004\r";
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(fake[i % fake.size()]);
    WireParser parser;
    // No ExpectLine call comes first: a new parser already reads eight-digit lines.
    ASSERT_EQ(FeedAll(parser, "00000000\r").lines, std::vector<uint32_t>{0});
    parser.ExpectFrameBody();
    // Drops the first nine bytes, the length of the "00000000\r" line fed above, so that only the
    // data and the checksum line remain.
    const std::string wire = test::FrameWire(0, data.data()).substr(9);
    const Parsed parsed = FeedAll(parser, wire);
    ASSERT_EQ(parsed.items, std::vector<WireItem>{WireItem::kFrame});
    EXPECT_TRUE(parsed.junk.empty());
    EXPECT_EQ(parser.frame_data(), data);
    EXPECT_TRUE(parser.checksum_line_ok());
    EXPECT_EQ(parser.checksum_value(), test::XorOf(data.data()));
    // Back in line mode after the frame.
    EXPECT_EQ(FeedAll(parser, "02000000\r").lines, std::vector<uint32_t>{0x02000000});
}

TEST(WireParser, MalformedChecksumLineStillEndsTheFrame) {
    // Each one is five bytes long, like a good checksum line, but wrong in its own way: a digit
    // that is not hex, LF in place of CR, CRs too early, a space and no CR. The frame ends by
    // count after 2048 + 5 bytes, so an early CR does not cut it short.
    for (const std::string checksum : {"00G1\r", "005A\n", "5A\r\r\r", "00 5A"}) {
        WireParser parser;
        parser.ExpectFrameBody();
        const Parsed parsed = FeedAll(parser, std::string(2048, '\x11') + checksum);
        ASSERT_EQ(parsed.items, std::vector<WireItem>{WireItem::kFrame}) << checksum;
        EXPECT_FALSE(parser.checksum_line_ok()) << checksum;
        // The raw five bytes stay readable even when they give no value.
        EXPECT_EQ(parser.checksum_line(), checksum);
    }
}

TEST(WireParser, AnswerWordsAmongJunk) {
    struct Case {
        std::string bytes;
        bool found;
        size_t junk_bytes;
    };
    // In the third case the word breaks off at its CR; those eight bytes become junk and matching
    // starts afresh at the next '>'. The last case passes its length, 10, because a string built
    // from the bare literal would end at the leading NUL.
    const Case cases[] = {
        {">rom-dn<\r", true, 0},
        {"xx>rom-dn<\r", true, 2},
        {">rom-dn\r>rom-dn<\r", true, 8},
        {">ROM-DN<\r", false, 9},
        {std::string("\0>rom-dn<\r", 10), true, 1},
    };
    for (const Case& c : cases) {
        WireParser parser;
        parser.ExpectWord(">rom-dn<\r");
        const Parsed parsed = FeedAll(parser, c.bytes);
        EXPECT_EQ(!parsed.items.empty(), c.found) << c.bytes;
        size_t junk = parser.FlushJunk().count;
        for (const Junk& j : parsed.junk) junk += j.count;
        EXPECT_EQ(junk, c.junk_bytes) << c.bytes;
    }
}

TEST(WireParser, JunkPreviewIsEscapedAndBounded) {
    WireParser parser;
    parser.ExpectLine(8);
    std::string noise(5000, '\x80');
    noise += "\r";
    const Parsed parsed = FeedAll(parser, noise);
    // The whole run comes out as one piece of junk, closed by the CR, which is counted too: 5000 +
    // 1.
    ASSERT_EQ(parsed.junk.size(), 1u);
    EXPECT_EQ(parsed.junk[0].count, 5001u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(parsed.junk[0].preview.rfind("\\x80\\x80", 0), 0u);
    // An escaped byte takes up to four characters, as "\x80" does, so the limit is that of 24
    // bytes however long the noise was.
    EXPECT_LE(parsed.junk[0].preview.size(), 24u * 4);
    EXPECT_EQ(EscapeBytes(std::string("a\r\n\0\\", 5)), "a\\r\\n\\0\\\\");
}

TEST(WireParser, ParseHexTakesUpperCaseOnly) {
    uint32_t v = 0;
    EXPECT_TRUE(ParseHex("FFFFFFFF", &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    EXPECT_TRUE(ParseHex("0004", &v));
    EXPECT_EQ(v, 4u);
    EXPECT_FALSE(ParseHex("ffffffff", &v));
    EXPECT_FALSE(ParseHex("", &v));
    // Nine digits would not fit in 32 bits, so the text is refused and not cut down to a wrong
    // value.
    EXPECT_FALSE(ParseHex("123456789", &v));
}

}  // namespace
}  // namespace drovik::sim
