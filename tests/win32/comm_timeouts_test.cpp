// The time-out arithmetic of ReadFile/WriteFile on a port, as a table.
#include "platform/win32/comm_timeouts.h"

#include <gtest/gtest.h>

#include <optional>

namespace drovik::win32 {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Checks how long a port read may wait next and how long a write may take in total, using only
// computed times and no device or clock. Each read row describes a moment in a read and the wait
// expected from there, and the parameterized test turns it into one call of NextReadWait. Write
// rows need no such moment, since their limit depends only on the time-outs and the count. Both
// tables give milliseconds, while the results are compared in microseconds.
constexpr long long kNoLimit = -1;
// Negative like kNoLimit, so neither marker can collide with a real wait.
constexpr long long kDone = -2;

struct ReadCase {
    const char* what;
    COMMTIMEOUTS timeouts;  // interval, multiplier, constant (write fields unused)
    DWORD count;
    DWORD received;
    long long sinceStartMs;
    // Rows with nothing received give the same value here as in sinceStartMs.
    long long sinceLastByteMs;
    long long expectedMs;  // the longest next wait; kNoLimit or kDone
};

// Only the gap between bytes is limited: 4 ms after the last byte, 10 - 4 = 6 ms remain.
constexpr COMMTIMEOUTS kDrovik{10, 0, 0, 0, 0};
constexpr COMMTIMEOUTS kImmediate{MAXDWORD, 0, 0, 0, 0};
// MAXDWORD in both interval and multiplier is the special form: wait up to the constant for a
// first byte, then return with what came.
constexpr COMMTIMEOUTS kFirstByteWithin500{MAXDWORD, MAXDWORD, 500, 0, 0};
// The multiplier applies to the count asked for, not to the bytes received: 10 x 4 + 100 = 140 ms,
// so 40 ms remain at 100 ms.
constexpr COMMTIMEOUTS kTotal10PerByteAnd100{0, 10, 100, 0, 0};
// The nearer limit wins: at 90 ms with 5 ms of quiet, the total leaves 10 ms and the gap 15, so
// the wait is 10.
constexpr COMMTIMEOUTS kInterval20Total100{20, 0, 100, 0, 0};
constexpr COMMTIMEOUTS kNone{0, 0, 0, 0, 0};
// The multiplier is 0, not MAXDWORD, so this is not the first-byte form and the constant acts as
// an ordinary total.
constexpr COMMTIMEOUTS kIntervalMaxTotal200{MAXDWORD, 0, 200, 0, 0};
constexpr COMMTIMEOUTS kHugeMultiplier{0, MAXDWORD, 5, 0, 0};

const ReadCase kReadCases[] = {
    {"interval only: no first byte yet waits without limit", kDrovik, 32, 0, 0, 0, kNoLimit},
    {"interval only: still no limit after a long time", kDrovik, 32, 0, 600000, 600000, kNoLimit},
    {"interval only: just after a byte, the whole gap", kDrovik, 32, 5, 100, 0, 10},
    {"interval only: the rest of the gap", kDrovik, 32, 5, 100, 4, 6},
    {"interval only: quiet for the gap ends the read", kDrovik, 32, 5, 100, 10, kDone},
    {"interval only: the count reached ends the read", kDrovik, 32, 32, 100, 0, kDone},
    {"a read of nothing ends at once", kDrovik, 0, 0, 0, 0, kDone},
    {"MAXDWORD interval, no totals: at once, nothing there", kImmediate, 32, 0, 0, 0, kDone},
    {"MAXDWORD interval, no totals: at once, bytes there", kImmediate, 32, 3, 0, 0, kDone},
    {"first-byte wait: the whole constant", kFirstByteWithin500, 32, 0, 0, 0, 500},
    {"first-byte wait: what is left of it", kFirstByteWithin500, 32, 0, 200, 200, 300},
    {"first-byte wait: used up", kFirstByteWithin500, 32, 0, 500, 500, kDone},
    {"first-byte wait: a byte came, return it", kFirstByteWithin500, 32, 1, 10, 0, kDone},
    {"total limit: constant plus multiplier x count", kTotal10PerByteAnd100, 4, 0, 0, 0, 140},
    {"total limit: what is left", kTotal10PerByteAnd100, 4, 2, 100, 0, 40},
    {"total limit: used up", kTotal10PerByteAnd100, 4, 2, 140, 5, kDone},
    {"interval and total: the total is nearer", kInterval20Total100, 32, 2, 90, 5, 10},
    {"interval and total: the gap is nearer", kInterval20Total100, 32, 2, 50, 5, 15},
    {"interval and total: no byte yet, only the total", kInterval20Total100, 32, 0, 30, 30, 70},
    {"no time-outs at all: wait until the count", kNone, 32, 31, 100000, 50000, kNoLimit},
    {"MAXDWORD interval with a constant: general rules", kIntervalMaxTotal200, 32, 0, 0, 0, 200},
    {"multiplier x count beyond 32 bits does not wrap", kHugeMultiplier, 1000, 0, 0, 0,
     static_cast<long long>(MAXDWORD) * 1000 + 5},
};

class ReadTimeoutTable : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadTimeoutTable, NextWait) {
    const ReadCase& c = GetParam();
    const ReadWait wait = NextReadWait(c.timeouts, c.count, c.received, milliseconds(c.sinceStartMs),
                                       milliseconds(c.sinceLastByteMs));
    // A finished read is judged by done alone; its limit is not looked at.
    if (c.expectedMs == kDone) {
        EXPECT_TRUE(wait.done) << c.what;
    } else if (c.expectedMs == kNoLimit) {
        EXPECT_FALSE(wait.done) << c.what;
        EXPECT_FALSE(wait.limit.has_value()) << c.what;
    } else {
        EXPECT_FALSE(wait.done) << c.what;
        // Fatal, because the next line dereferences the limit.
        ASSERT_TRUE(wait.limit.has_value()) << c.what;
        EXPECT_EQ(wait.limit->count(), microseconds(milliseconds(c.expectedMs)).count()) << c.what;
    }
}

// Makes each row a test of its own, so one failing row does not stop the others.
INSTANTIATE_TEST_SUITE_P(Cases, ReadTimeoutTable, testing::ValuesIn(kReadCases));

struct WriteCase {
    DWORD multiplier;
    DWORD constant;
    DWORD count;
    long long expectedMs;  // kNoLimit for none
};

// The limit is multiplier x count + constant, as in 2 x 100 + 50 = 250 ms; with both 0 there is
// none. The last row widens MAXDWORD before multiplying, or the expected value itself would wrap
// at 32 bits.
const WriteCase kWriteCases[] = {
    {0, 0, 100, kNoLimit},
    {0, 250, 100, 250},
    {2, 0, 100, 200},
    {2, 50, 100, 250},
    {MAXDWORD, 1, 4, static_cast<long long>(MAXDWORD) * 4 + 1},
};

TEST(WriteTimeouts, TotalLimitTable) {
    for (const WriteCase& c : kWriteCases) {
        // The write multiplier and constant are the last two members; the read fields stay 0.
        const COMMTIMEOUTS t{0, 0, 0, c.multiplier, c.constant};
        const auto limit = WriteTotalLimit(t, c.count);
        if (c.expectedMs == kNoLimit) {
            EXPECT_FALSE(limit.has_value());
        } else {
            ASSERT_TRUE(limit.has_value());
            EXPECT_EQ(limit->count(), c.expectedMs * 1000) << c.multiplier << " " << c.constant;
        }
    }
}

}  // namespace
}  // namespace drovik::win32
