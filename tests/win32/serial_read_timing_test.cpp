// ReadFile time-outs on a real pseudo-terminal. The upper bounds leave room
// for sanitizer builds on a busy machine: they catch a read that waits for
// something it should not, not one that is a few milliseconds late.
#include "tests/support/port_on_pty.h"
#include "tests/support/wait.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace drovik::win32 {
namespace {

using test::MsSince;
using test::PortOnPty;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A reply line as the module sends it: 13 bytes in one burst.
const std::string kReply = "0000000000\r\r\r";

TEST_F(PortOnPty, ABurstArrivesInOneRead) {
    ConfigureAsDrovik();
    ASSERT_TRUE(pty_.WriteMaster(kReply));
    char buffer[32];
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), kReply);
}

TEST_F(PortOnPty, TheCountEndsTheReadAtOnce) {
    ConfigureAsDrovik();
    // A long interval: a read that waited for the line to go quiet would take
    // seconds, far from any late wake-up of a busy machine.
    SetTimeouts(COMMTIMEOUTS{3000, 0, 0, 0, 0});
    ASSERT_TRUE(pty_.WriteMaster(kReply + "more than asked for"));
    ASSERT_GE(WaitForInQueue(static_cast<DWORD>(kReply.size())), kReply.size());
    char buffer[13];
    DWORD got = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), kReply);
    EXPECT_LT(MsSince(start), 1000.0);  // no waiting for the line to go quiet
}

// The program reads with a 10 ms interval; drovik-bench measures how soon
// after those 10 ms its reads return. Here the interval is long, so that a
// read that ended a whole interval late stands apart from a late wake-up of
// a busy machine.
TEST_F(PortOnPty, ReadEndsOneIntervalAfterTheLastByte) {
    ConfigureAsDrovik();
    constexpr DWORD kInterval = 200;
    SetTimeouts(COMMTIMEOUTS{kInterval, 0, 0, 0, 0});
    constexpr int kRuns = 10;
    std::vector<double> late;  // from the far end's write to the read's return
    for (int run = 0; run < kRuns; ++run) {
        // Taken just before the write: the bytes cannot have come earlier.
        std::atomic<Clock::rep> written{0};
        std::thread module([&] {
            std::this_thread::sleep_for(milliseconds(5));
            written = Clock::now().time_since_epoch().count();
            pty_.WriteMaster(kReply);
        });
        char buffer[32];
        DWORD got = 0;
        const BOOL ok = ReadFile(port_, buffer, sizeof buffer, &got, nullptr);
        const auto returned = Clock::now();
        module.join();
        ASSERT_TRUE(ok);
        ASSERT_EQ(std::string(buffer, got), kReply);
        late.push_back(std::chrono::duration<double, std::milli>(
                           returned - Clock::time_point(Clock::duration(written.load())))
                           .count());
    }
    std::sort(late.begin(), late.end());
    // Never before the line has been quiet a whole interval; not a second one.
    EXPECT_GE(late.front(), kInterval - 0.1);
    EXPECT_LT(late[kRuns / 2], 1.5 * kInterval);
    EXPECT_LT(late.back(), 1000.0);
}

TEST_F(PortOnPty, WaitsWithoutLimitForTheFirstByte) {
    ConfigureAsDrovik();
    const auto start = Clock::now();  // before the writer starts: its 300 ms cannot begin earlier
    std::thread module([&] {
        std::this_thread::sleep_for(milliseconds(300));
        pty_.WriteMaster("R");
    });
    char buffer[32];
    DWORD got = 0;
    const BOOL ok = ReadFile(port_, buffer, sizeof buffer, &got, nullptr);
    const double ms = MsSince(start);
    module.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(buffer, got), "R");
    EXPECT_GE(ms, 295.0);
    EXPECT_LT(ms, 1300.0);  // a read the byte did not end would wait for ever
}

// Pieces with pauses between them: within the interval they make one read,
// beyond it the read ends after the first piece. Intervals are generous so
// that a busy machine cannot turn a short pause into a long one.
TEST_F(PortOnPty, PausesShorterThanTheIntervalDoNotEndTheRead) {
    ConfigureAsDrovik();
    struct Case {
        DWORD interval;
        int pauseMs;
        std::string expectedFirstRead;
    };
    const Case cases[] = {
        {400, 20, "abcdef"},
        {20, 400, "ab"},
    };
    for (const Case& c : cases) {
        SetTimeouts(COMMTIMEOUTS{c.interval, 0, 0, 0, 0});
        std::thread module([&] {
            for (const char* piece : {"ab", "cd", "ef"}) {
                pty_.WriteMaster(piece);
                std::this_thread::sleep_for(milliseconds(c.pauseMs));
            }
        });
        char buffer[32];
        DWORD got = 0;
        const BOOL ok = ReadFile(port_, buffer, sizeof buffer, &got, nullptr);
        module.join();
        ASSERT_TRUE(ok);
        EXPECT_EQ(std::string(buffer, got), c.expectedFirstRead) << "interval " << c.interval;
        PurgeComm(port_, PURGE_RXCLEAR);
    }
}

TEST_F(PortOnPty, TotalTimeoutsTable) {
    ConfigureAsDrovik();
    struct Case {
        const char* what;
        COMMTIMEOUTS timeouts;
        const char* waiting;  // already in the queue when the read starts
        DWORD count;
        std::string expected;
        double minMs;
        double maxMs;
    };
    // The upper bounds leave 500 ms for late wake-ups of a busy machine. A
    // read that should return at once would otherwise wait 5 s or for ever.
    const Case cases[] = {
        {"nothing comes: the total limit ends the read", {0, 0, 100, 0, 0}, "", 10, "", 95, 600},
        {"multiplier x count counts", {0, 20, 40, 0, 0}, "", 3, "", 95, 600},
        {"some bytes, then the total limit", {0, 0, 100, 0, 0}, "abc", 10, "abc", 95, 600},
        {"MAXDWORD interval, no totals: at once with nothing", {MAXDWORD, 0, 0, 0, 0}, "", 10, "", 0, 500},
        {"MAXDWORD interval, no totals: at once with what is there",
         {MAXDWORD, 0, 0, 0, 0},
         "xyz",
         10,
         "xyz",
         0,
         500},
        {"first-byte wait: nothing comes", {MAXDWORD, MAXDWORD, 100, 0, 0}, "", 10, "", 95, 600},
        {"first-byte wait: a byte is there, returned at once",
         {MAXDWORD, MAXDWORD, 5000, 0, 0},
         "q",
         10,
         "q",
         0,
         500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PurgeComm(port_, PURGE_RXCLEAR);
        SetTimeouts(c.timeouts);
        const std::string waiting = c.waiting;
        if (!waiting.empty()) {
            ASSERT_TRUE(pty_.WriteMaster(waiting));
            ASSERT_EQ(WaitForInQueue(static_cast<DWORD>(waiting.size())), waiting.size());
        }
        char buffer[32];
        DWORD got = 99;
        const auto start = Clock::now();
        ASSERT_TRUE(ReadFile(port_, buffer, c.count, &got, nullptr));
        const double ms = MsSince(start);
        EXPECT_EQ(std::string(buffer, got), c.expected);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LT(ms, c.maxMs);
    }
}

TEST_F(PortOnPty, AReadOfNothingReturnsAtOnce) {
    ConfigureAsDrovik();
    SetTimeouts(COMMTIMEOUTS{10, 0, 5000, 0, 0});  // a read that waited would take 5 s
    DWORD got = 99;
    const auto start = Clock::now();
    EXPECT_TRUE(ReadFile(port_, nullptr, 0, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_LT(MsSince(start), 1000.0);
}

}  // namespace
}  // namespace drovik::win32
