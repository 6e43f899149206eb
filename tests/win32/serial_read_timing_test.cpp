// ReadFile time-outs on a real pseudo-terminal, with tolerances. The interval
// test also reports its accuracy (median and worst of 20 runs).
#include "serial_test_util.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace drovik::win32 {
namespace {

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
    ASSERT_TRUE(pty_.WriteMaster(kReply + "more than asked for"));
    ASSERT_GE(WaitForInQueue(static_cast<DWORD>(kReply.size())), kReply.size());
    char buffer[13];
    DWORD got = 0;
    const auto start = Clock::now();
    ASSERT_TRUE(ReadFile(port_, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), kReply);
    EXPECT_LT(MsSince(start), 8.0);  // no waiting for the line to go quiet
}

TEST_F(PortOnPty, ReadEndsAboutTenMillisecondsAfterTheLastByte) {
    ConfigureAsDrovik();
    constexpr int kRuns = 20;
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
    const double median = late[kRuns / 2];
    const double worst = late.back();
    std::printf(
        "interval 10 ms: read returned %.2f ms (median) / %.2f ms (worst) after the last byte was written\n",
        median, worst);
    RecordProperty("median_ms", std::to_string(median));
    RecordProperty("worst_ms", std::to_string(worst));
    // Never before the line has been quiet 10 ms; rarely much later.
    EXPECT_GE(late.front(), 9.9);
    EXPECT_LT(median, 20.0);
    EXPECT_LT(worst, 100.0);
}

TEST_F(PortOnPty, WaitsWithoutLimitForTheFirstByte) {
    ConfigureAsDrovik();
    std::thread module([&] {
        std::this_thread::sleep_for(milliseconds(300));
        pty_.WriteMaster("R");
    });
    char buffer[32];
    DWORD got = 0;
    const auto start = Clock::now();
    const BOOL ok = ReadFile(port_, buffer, sizeof buffer, &got, nullptr);
    const double ms = MsSince(start);
    module.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(buffer, got), "R");
    EXPECT_GE(ms, 295.0);
    EXPECT_LT(ms, 500.0);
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
        {150, 20, "abcdef"},
        {20, 250, "ab"},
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
    const Case cases[] = {
        {"nothing comes: the total limit ends the read", {0, 0, 100, 0, 0}, "", 10, "", 95, 300},
        {"multiplier x count counts", {0, 20, 40, 0, 0}, "", 3, "", 95, 300},
        {"some bytes, then the total limit", {0, 0, 100, 0, 0}, "abc", 10, "abc", 95, 300},
        {"MAXDWORD interval, no totals: at once with nothing", {MAXDWORD, 0, 0, 0, 0}, "", 10, "", 0, 20},
        {"MAXDWORD interval, no totals: at once with what is there",
         {MAXDWORD, 0, 0, 0, 0},
         "xyz",
         10,
         "xyz",
         0,
         20},
        {"first-byte wait: nothing comes", {MAXDWORD, MAXDWORD, 100, 0, 0}, "", 10, "", 95, 300},
        {"first-byte wait: a byte is there, returned at once",
         {MAXDWORD, MAXDWORD, 1000, 0, 0},
         "q",
         10,
         "q",
         0,
         20},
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
    DWORD got = 99;
    const auto start = Clock::now();
    EXPECT_TRUE(ReadFile(port_, nullptr, 0, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_LT(MsSince(start), 20.0);
}

}  // namespace
}  // namespace drovik::win32
