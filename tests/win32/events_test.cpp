// Events: reset modes, names, waits with limits.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(Events, AutoResetConsumesOneSignal) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(e));
    ASSERT_TRUE(SetEvent(e));  // an event is set or not: two sets are one signal
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
}

TEST(Events, ManualResetStaysUntilReset) {
    HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 100), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(ResetEvent(e));  // resetting a reset event is fine
    EXPECT_TRUE(CloseHandle(e));
}

TEST(Events, InitialState) {
    for (BOOL manual : {FALSE, TRUE}) {
        HANDLE e = CreateEventA(nullptr, manual, TRUE, nullptr);
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(e, 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        CloseHandle(e);
    }
}

TEST(Events, ANamedEventOpenedTwiceIsOneEvent) {
    HANDLE first = CreateEventA(nullptr, FALSE, FALSE, "EVENT_COM_THREAD");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE second = CreateEventA(nullptr, TRUE, TRUE, "EVENT_COM_THREAD");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_NE(first, second);
    // The second create changed nothing: still auto-reset, still not signalled.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
    HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, "EVENT_COM_THREAD");
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(SetEvent(opened));
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);  // auto-reset: taken once
    CloseHandle(first);
    CloseHandle(second);
    CloseHandle(opened);
}

TEST(Events, TheNameDisappearsWithTheLastHandle) {
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, "drovik-test-name");
    HANDLE b = OpenEventA(EVENT_ALL_ACCESS, FALSE, "drovik-test-name");
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(CloseHandle(a));
    HANDLE c = OpenEventA(EVENT_ALL_ACCESS, FALSE, "drovik-test-name");  // b still holds it
    ASSERT_NE(c, nullptr);
    SetEvent(c);
    CloseHandle(b);
    CloseHandle(c);
    SetLastError(0);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "drovik-test-name"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A new event of that name is a new event: not signalled, no "already exists".
    HANDLE fresh = CreateEventA(nullptr, FALSE, FALSE, "drovik-test-name");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
}

TEST(Events, OpenOfAnUnknownNameFails) {
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "no-such-event"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, nullptr), nullptr);
}

TEST(Events, WaitTimesOutOnTime) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    for (DWORD limit : {20u, 100u, 300u}) {
        const auto start = Clock::now();
        EXPECT_EQ(WaitForSingleObject(e, limit), WAIT_TIMEOUT);
        const double ms = MsSince(start);
        EXPECT_GE(ms, limit - 0.5) << limit;
        // Room for late wake-ups of a busy machine; a limit taken in the wrong
        // unit is far beyond it. drovik-bench measures how late a wait ends.
        EXPECT_LT(ms, limit + 500.0) << limit;
    }
    CloseHandle(e);
}

TEST(Events, AWaitEndsWhenAnotherThreadSets) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    int published = 0;  // handed over by the event alone
    const auto start = Clock::now();  // before the setter starts: its 50 ms cannot begin earlier
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        published = 42;
        SetEvent(e);
    });
    EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
    const double ms = MsSince(start);
    EXPECT_EQ(published, 42);
    EXPECT_GE(ms, 45.0);
    EXPECT_LT(ms, 1000.0);  // a wait the set did not end would never end
    setter.join();
    CloseHandle(e);
}

TEST(Events, OneSetReleasesOneWaiterOfAnAutoResetEvent) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> released{0};
    std::atomic<int> timedOut{0};
    std::thread waiters[3];
    for (auto& w : waiters) {
        w = std::thread([&] {
            const DWORD r = WaitForSingleObject(e, 400);
            (r == WAIT_OBJECT_0 ? released : timedOut)++;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SetEvent(e);
    for (auto& w : waiters) w.join();
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(timedOut.load(), 2);
    CloseHandle(e);
}

TEST(Handles, CloseAndBadHandles) {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE f = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(e, f);
    EXPECT_NE(e, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(e));
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    // Handle values are not reused: a stale handle never reaches a newer object.
    HANDLE g = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(g, e);
    CloseHandle(f);
    CloseHandle(g);
}

}  // namespace
