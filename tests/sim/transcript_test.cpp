// The transcript: formatting, queries, waiting across threads, bounded memory.
#include <gtest/gtest.h>

#include <thread>

#include "sim/transcript.h"

namespace drovik::sim {
namespace {

using std::chrono::milliseconds;

TEST(Transcript, FormatsOneLinePerEvent) {
    // The count 1234567 prints as 1.235, so it is divided by a million and rounded to three
    // decimals. The time is right-aligned in ten columns and the kind padded to eight, which keeps
    // the texts of all events in one column.
    const TranscriptEvent event{SimTime(1234567), EventKind::kFrame, "loader frame 0: status 0 accepted"};
    EXPECT_EQ(FormatEvent(event), "     1.235 frame    loader frame 0: status 0 accepted");
    EXPECT_STREQ(EventKindName(EventKind::kCheckFailed), "CHECK");
    EXPECT_STREQ(EventKindName(EventKind::kFault), "FAULT");
}

TEST(Transcript, LinesOfATranscriptFileReadBack) {
    // Covers the values from 0 up to kInfo; a kind numbered above kInfo would go untested here.
    for (int k = 0; k <= static_cast<int>(EventKind::kInfo); ++k) {
        // The time has to be a whole number of thousandths to survive the three printed decimals:
        // 21305000 is written as 21.305 and reads back exact, while 1234567 would lose its last
        // digits.
        const TranscriptEvent event{SimTime(21305000), static_cast<EventKind>(k), "PROG: block 1 programmed"};
        TranscriptEvent read;
        ASSERT_TRUE(ParseEvent(FormatEvent(event), &read)) << FormatEvent(event);
        EXPECT_EQ(read.at, event.at);
        EXPECT_EQ(read.kind, event.kind);
        EXPECT_EQ(read.text, event.text);
    }
    TranscriptEvent read;
    EXPECT_FALSE(ParseEvent("", &read));
    EXPECT_FALSE(ParseEvent("/dev/pts/3", &read));
    // The word fits the kind column, so the line has to be refused for an unknown kind name and
    // not for its layout.
    EXPECT_FALSE(ParseEvent("     1.235 nothing  at all", &read));
}

TEST(Transcript, QueriesAndListener) {
    Transcript transcript;
    std::vector<std::string> heard;
    // The test reads heard straight after Add without waiting, so it relies on the listener having
    // run before Add returns.
    transcript.SetListener([&](const TranscriptEvent& e) { heard.push_back(e.text); });
    transcript.Add(SimTime(1), EventKind::kReset, "reset (power on)");
    transcript.Add(SimTime(2), EventKind::kCheckFailed,
                   "image frame 3: checksum line 0001 but the data XOR is 02");
    EXPECT_EQ(transcript.Count(EventKind::kCheckFailed), 1u);
    EXPECT_EQ(transcript.Count(EventKind::kFault), 0u);
    EXPECT_TRUE(transcript.Contains(EventKind::kCheckFailed, "XOR is 02"));
    // The text is in the transcript, but under another kind: kind and text must match in the same
    // event.
    EXPECT_FALSE(transcript.Contains(EventKind::kReset, "XOR is 02"));
    EXPECT_EQ(heard, (std::vector<std::string>{"reset (power on)",
                                               "image frame 3: checksum line 0001 but the data XOR is 02"}));
    EXPECT_EQ(transcript.Events().size(), 2u);
}

TEST(Transcript, WaitForSeesEventsOfAnotherThread) {
    Transcript transcript;
    std::thread adder([&] {
        std::this_thread::sleep_for(milliseconds(30));
        transcript.Add(SimTime(5), EventKind::kControl, "EOT");
    });
    // The adder sleeps first so that the wait normally begins before the event exists. The 5000 ms
    // are only an upper limit. EXPECT, unlike ASSERT, carries on after a failure, so the join
    // below is still reached; destroying a joinable std::thread would end the program.
    EXPECT_TRUE(transcript.WaitFor(EventKind::kControl, "EOT", milliseconds(5000)));
    adder.join();
    const auto t0 = std::chrono::steady_clock::now();
    // No event holds this text, so the call has to use up its timeout; the check below allows 5 ms
    // of slack.
    EXPECT_FALSE(transcript.WaitFor(EventKind::kControl, "PROG", milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(45));
}

TEST(Transcript, MemoryStaysBounded) {
    Transcript transcript;
    size_t heard = 0;
    transcript.SetListener([&](const TranscriptEvent&) { ++heard; });
    const size_t total = Transcript::kMaxEvents + 1000;
    for (size_t i = 0; i < total; ++i) transcript.Add(SimTime(i), EventKind::kFrame, std::to_string(i));
    const std::vector<TranscriptEvent> events = transcript.Events();
    // The listener hears every event, including those the transcript has since dropped.
    EXPECT_EQ(heard, total);
    EXPECT_LE(events.size(), Transcript::kMaxEvents);
    EXPECT_EQ(events.back().text, std::to_string(total - 1));  // the newest are kept
    EXPECT_FALSE(transcript.Contains(EventKind::kFrame, "zzz"));
    EXPECT_NE(events.front().text, "0");
}

}  // namespace
}  // namespace drovik::sim
