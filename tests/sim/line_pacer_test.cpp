// Line timing: 11 bits a byte at 57600 baud is 5236 bytes a second.
#include <gtest/gtest.h>

#include "sim/line_pacer.h"

namespace drovik::sim {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(LinePacer, DurationsAtFiftySevenSixHundredBaud) {
    const LinePacer pacer(57600);
    EXPECT_NEAR(pacer.bytes_per_second(), 5236.36, 0.01);
    EXPECT_NEAR(pacer.DurationOf(1).count(), 190972, 1);  // 11 / 57600 s
    // A frame as the tool sends it: 9 + 2048 + 5 bytes, about 394 ms.
    const double frame_ms = std::chrono::duration<double, std::milli>(pacer.DurationOf(2062)).count();
    EXPECT_NEAR(frame_ms, 393.8, 0.1);
    EXPECT_EQ(pacer.DurationOf(0), nanoseconds(0));
    EXPECT_NEAR(LinePacer(9600, 10).DurationOf(960).count(), 1e9, 1);
}

TEST(LinePacer, BookingsFollowEachOther) {
    LinePacer pacer(57600);
    const auto t0 = LinePacer::Clock::time_point{} + milliseconds(1000);
    const auto end1 = pacer.Carry(t0, 13);
    EXPECT_EQ(end1 - t0, pacer.DurationOf(13));
    // Booked while the line is still busy: starts when the first piece ends.
    const auto end2 = pacer.Carry(t0 + microseconds(100), 13);
    EXPECT_EQ(end2 - end1, pacer.DurationOf(13));
    // Booked after the line went quiet: starts now.
    const auto later = end2 + milliseconds(50);
    EXPECT_EQ(pacer.Carry(later, 1) - later, pacer.DurationOf(1));
    EXPECT_EQ(pacer.free_at(), later + pacer.DurationOf(1));
}

TEST(LinePacer, LateWakeUpsDoNotAddUp) {
    // A sender that always wakes 200 us after its booking ended still keeps
    // the line rate: 100 slices of 16 bytes take 100 slices' time.
    LinePacer pacer(57600);
    const auto t0 = LinePacer::Clock::time_point{} + milliseconds(1000);
    auto end = pacer.Carry(t0, 16);
    for (int i = 1; i < 100; ++i) end = pacer.Carry(end + microseconds(200), 16);
    EXPECT_EQ(end - t0, pacer.DurationOf(16) * 100);
}

}  // namespace
}  // namespace drovik::sim
