// The announcement lines: which byte streams are recognised, and where.
#include <gtest/gtest.h>

#include <string>

#include "protocol/LineRecognizer.h"

namespace {

struct StreamCase {
    const char* pszWord;
    std::string stream;
    bool bRecognised;
    std::string rest;  // what stays unread after the recognising carriage return
};

// Feeds the stream until the recognizer completes; returns how many bytes it took.
size_t FeedUntilRecognised(CLineRecognizer& recognizer, const std::string& stream, bool* pbRecognised) {
    for (size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] == 0) continue;  // the port reads a NUL byte as nothing
        if (recognizer.Feed(stream[i])) {
            *pbRecognised = true;
            return i + 1;
        }
    }
    *pbRecognised = false;
    return stream.size();
}

class RecognizerStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RecognizerStreams, RecognisesExactlyItsLine) {
    const StreamCase& c = GetParam();
    CLineRecognizer recognizer(c.pszWord);
    bool bRecognised = false;
    const size_t nUsed = FeedUntilRecognised(recognizer, c.stream, &bRecognised);
    EXPECT_EQ(bRecognised, c.bRecognised);
    if (c.bRecognised) {
        EXPECT_EQ(c.stream.substr(nUsed), c.rest);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RecognizerStreams,
    ::testing::Values(
        StreamCase{kResetWord, "ROM-DN\r\n", true, "\n"},
        StreamCase{kResetWord, "xROM-DNz\r", true, ""},
        StreamCase{kResetWord, "RROM-DN\r", true, ""},
        StreamCase{kResetWord, "ROM-DDN\r", false, ""},
        StreamCase{kResetWord, "ROM-DN OK\r", false, ""},
        StreamCase{kResetWord, "ROM-DN\n", false, ""},
        StreamCase{kResetWord, "ROM-DN\n\r", true, ""},
        StreamCase{kResetWord, "rom-dn\r", false, ""},
        StreamCase{kResetWord, std::string("R\0O\0M-\0DN\0\r", 11), true, ""},
        StreamCase{kResetWord, "Boot v1.2\r\nROM-DN ready\r\nmore", true, "\nmore"},  // bytes outside the word are ignored
        StreamCase{kResetWord, "\x80\xffROM-DN\x80\r", true, ""},
        StreamCase{kSyncWord, "synch\r", true, ""},
        StreamCase{kSyncWord, "synchronized\r", false, ""},
        StreamCase{kSyncWord, "VORKA01\rsynch\rVORKA01\r", true, "VORKA01\r"},
        StreamCase{kIdentityWord, "VORKA01\r", true, ""},
        StreamCase{kIdentityWord, "VORKA010\r", false, ""},
        StreamCase{kIdentityWord, "VORKA0\rVORKA01\r", true, ""},
        StreamCase{kIdentityWord, "vorka01\r", false, ""}));

TEST(Recognizer, StatesFollowTheWord) {
    CLineRecognizer recognizer(kResetWord);
    const std::string stream = "ROM-DN";
    for (size_t i = 0; i < stream.size(); ++i) {
        EXPECT_FALSE(recognizer.Feed(stream[i]));
        EXPECT_EQ(recognizer.State(), static_cast<int>(i + 1));
    }
    EXPECT_FALSE(recognizer.Feed('x'));  // outside the word: unchanged
    EXPECT_EQ(recognizer.State(), 6);
    EXPECT_FALSE(recognizer.Feed('D'));  // out of order: back to 0
    EXPECT_EQ(recognizer.State(), 0);
    EXPECT_FALSE(recognizer.Feed('\r'));
    EXPECT_EQ(recognizer.State(), 0);
}

}  // namespace
