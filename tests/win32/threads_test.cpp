// Threads: waitable handles, exit codes, and TerminateThread ending a thread
// at (or in) its blocking calls of the layer.
#include "platform/win32/thread_object.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_testing.h"

#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace drovik::win32 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs a std::function on a CreateThread thread.
struct Job {
    std::function<DWORD()> body;
    static DWORD Run(LPVOID p) { return static_cast<Job*>(p)->body(); }
};

HANDLE Start(Job& job, DWORD* id = nullptr) { return CreateThread(nullptr, 0, &Job::Run, &job, 0, id); }

TEST(Threads, HandleIsSignalledAtExitWithTheExitCode) {
    std::atomic<bool> go{false};
    Job job{[&]() -> DWORD {
        while (!go) std::this_thread::yield();
        return 42;
    }};
    DWORD id = 0;
    HANDLE h = Start(job, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(id, 0u);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(h, 20), WAIT_TIMEOUT);
    go = true;
    EXPECT_EQ(WaitForSingleObject(h, 2000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // stays signalled
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(TerminateThread(h, 7));  // already ended: harmless
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(Threads, ClosingTheHandleDoesNotStopTheThread) {
    std::atomic<bool> ran{false};
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Job job{[&]() -> DWORD {
        Sleep(30);
        ran = true;
        SetEvent(done);
        return 0;
    }};
    HANDLE h = Start(job);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(WaitForSingleObject(done, 2000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran);
    CloseHandle(done);
}

TEST(Threads, RefusedRequests) {
    Job job{[]() -> DWORD { return 0; }};
    EXPECT_EQ(CreateThread(nullptr, 0, &Job::Run, &job, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(TerminateThread(event, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    CloseHandle(event);
}

// A thread that blocks in one call of the layer, terminated while it waits.
struct BlockingCase {
    const char* what;
    // Sets up what the blocking call needs; returns the call. Runs on the test thread.
    std::function<std::function<void()>(test::PtyPair& pty, HANDLE& port, HANDLE& event)> prepare;
};

HANDLE OpenPortOn(test::PtyPair& pty, COMMTIMEOUTS timeouts) {
    setenv("DROVIK_COM5", pty.SlavePath().c_str(), 1);
    HANDLE port = CreateFileA("COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    setenv("DROVIK_COM5", "/nonexistent/drovik-com5", 1);
    if (port != INVALID_HANDLE_VALUE) SetCommTimeouts(port, &timeouts);
    return port;
}

std::vector<BlockingCase> BlockingCases() {
    return {
        {"Sleep",
         [](test::PtyPair&, HANDLE&, HANDLE&) { return std::function<void()>([] { Sleep(10000); }); }},
        {"Sleep(INFINITE)",
         [](test::PtyPair&, HANDLE&, HANDLE&) { return std::function<void()>([] { Sleep(INFINITE); }); }},
        {"WaitForSingleObject on an event, no limit",
         [](test::PtyPair&, HANDLE&, HANDLE& event) {
             event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
             return std::function<void()>([event] { WaitForSingleObject(event, INFINITE); });
         }},
        {"WaitForSingleObject on an event, with a limit",
         [](test::PtyPair&, HANDLE&, HANDLE& event) {
             event = CreateEventA(nullptr, TRUE, FALSE, "drovik-terminate-test");
             return std::function<void()>([event] { WaitForSingleObject(event, 10000); });
         }},
        {"ReadFile on a port waiting for the first byte",
         [](test::PtyPair& pty, HANDLE& port, HANDLE&) {
             port = OpenPortOn(pty, COMMTIMEOUTS{10, 0, 0, 0, 0});
             return std::function<void()>([port] {
                 char buffer[32];
                 DWORD got;
                 ReadFile(port, buffer, sizeof buffer, &got, nullptr);
             });
         }},
        {"WriteFile on a port nobody reads",
         [](test::PtyPair& pty, HANDLE& port, HANDLE&) {
             port = OpenPortOn(pty, COMMTIMEOUTS{10, 0, 0, 0, 0});
             // Far more than a pseudo-terminal holds (some KiB). Filled here, not
             // in the thread: under ThreadSanitizer filling megabytes takes longer
             // than the test waits, and the thread must be inside WriteFile.
             auto data = std::make_shared<const std::string>(1 << 20, 'x');
             return std::function<void()>([port, data] {
                 DWORD written;
                 WriteFile(port, data->data(), static_cast<DWORD>(data->size()), &written, nullptr);
             });
         }},
        {"Sleep through the fast test clock",
         [](test::PtyPair&, HANDLE&, HANDLE&) {
             static FastTestClock clock(1.0);  // sleeps the full time: only termination ends it
             SetSleepClock(&clock);
             return std::function<void()>([] { Sleep(10000); });
         }},
    };
}

TEST(TerminateThread, EndsAThreadBlockedInEachKindOfCall) {
    for (const BlockingCase& c : BlockingCases()) {
        SCOPED_TRACE(c.what);
        test::PtyPair pty;
        ASSERT_TRUE(pty.Ok());
        HANDLE port = INVALID_HANDLE_VALUE;
        HANDLE event = nullptr;
        const std::function<void()> call = c.prepare(pty, port, event);
        std::atomic<bool> blocking{false};
        std::atomic<bool> after{false};
        Job job{[&]() -> DWORD {
            blocking = true;
            call();
            after = true;  // must never run
            return 1;
        }};
        HANDLE h = Start(job);
        ASSERT_NE(h, nullptr);
        while (!blocking) std::this_thread::yield();
        std::this_thread::sleep_for(milliseconds(50));  // now inside the call
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);

        const auto start = Clock::now();
        EXPECT_TRUE(TerminateThread(h, 99));
        // A call that is not woken waits out its 10 s, or for ever. How fast the
        // end is, drovik-bench measures; this bound leaves room for a sanitizer
        // build on a busy machine.
        EXPECT_LT(MsSince(start), 1000.0);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // stopped when TerminateThread returned
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(h, &code));
        EXPECT_EQ(code, 99u);
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_FALSE(after);
        SetSleepClock(nullptr);

        if (event != nullptr) {
            // The waiter is gone; setting its event is harmless and the signal stays.
            EXPECT_TRUE(SetEvent(event));
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
            EXPECT_TRUE(CloseHandle(event));
        }
        if (port != INVALID_HANDLE_VALUE) {
            // The terminated thread let go of the port: it closes and opens again.
            EXPECT_TRUE(PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR));
            EXPECT_TRUE(CloseHandle(port));
            HANDLE again = OpenPortOn(pty, COMMTIMEOUTS{});
            EXPECT_NE(again, INVALID_HANDLE_VALUE);
            CloseHandle(again);
        }
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST(TerminateThread, WaitsUntilTheThreadReachesABlockingCall) {
    std::atomic<bool> go{false};
    std::atomic<bool> computing{false};
    std::atomic<bool> after{false};
    Job job{[&]() -> DWORD {
        computing = true;
        while (!go) {
        }          // not a call of the layer: cannot be interrupted
        Sleep(0);  // the next blocking call: the thread ends here
        after = true;
        return 1;
    }};
    HANDLE h = Start(job);
    const auto thread = LookupHandleAs<ThreadObject>(h);
    ASSERT_NE(thread, nullptr);
    while (!computing) std::this_thread::yield();
    std::atomic<bool> returned{false};
    std::thread terminator([&] {
        TerminateThread(h, 5);
        returned = true;
    });
    // The termination must be requested before the thread goes on: a busy
    // machine may start the terminator late.
    while (!thread->control.TerminationRequested()) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_FALSE(returned);  // the thread still runs its own code
    go = true;
    terminator.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(after);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 5u);
    CloseHandle(h);
}

TEST(TerminateThread, UnwindsThroughDestructorsAndPastCatchHandlers) {
    std::atomic<bool> destroyed{false};
    std::atomic<bool> caught{false};
    std::atomic<bool> blocking{false};
    std::atomic<bool> after{false};
    struct Guard {
        std::atomic<bool>& flag;
        ~Guard() {
            // A blocking call while unwinding fails at once instead of throwing again.
            Sleep(5000);
            flag = true;
        }
    };
    Job job{[&]() -> DWORD {
        Guard guard{destroyed};
        try {
            blocking = true;
            Sleep(10000);
        } catch (const std::exception&) {
            caught = true;
        }
        after = true;
        return 1;
    }};
    HANDLE h = Start(job);
    while (!blocking) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(20));
    const auto start = Clock::now();
    EXPECT_TRUE(TerminateThread(h, 3));
    EXPECT_LT(MsSince(start), 1000.0);  // a destructor's Sleep that waited would take 5 s
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(caught);
    EXPECT_FALSE(after);
    CloseHandle(h);
}

TEST(TerminateThread, AThreadMayTerminateItself) {
    std::atomic<HANDLE> self{nullptr};
    std::atomic<bool> after{false};
    Job job{[&]() -> DWORD {
        while (self.load() == nullptr) std::this_thread::yield();
        TerminateThread(self.load(), 11);
        after = true;
        return 1;
    }};
    HANDLE h = Start(job);
    self = h;
    EXPECT_EQ(WaitForSingleObject(h, 2000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(h, &code);
    EXPECT_EQ(code, 11u);
    EXPECT_FALSE(after);
    CloseHandle(h);
}

// The window layer's cross-thread call: the worker hands a request to the
// user-interface thread and waits on an unnamed event for it to be done.
TEST(TerminateThread, ACrossThreadCallWhoseCallerWasTerminated) {
    struct Request {
        HANDLE done = nullptr;
        std::atomic<bool> posted{false};
    } request;
    request.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> after{false};
    Job job{[&]() -> DWORD {
        request.posted = true;
        WaitForSingleObject(request.done, INFINITE);
        after = true;
        return 0;
    }};
    HANDLE h = Start(job);
    while (!request.posted) std::this_thread::yield();
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(TerminateThread(h, 0));
    // The user-interface thread gets round to the request after all.
    EXPECT_TRUE(SetEvent(request.done));
    EXPECT_TRUE(CloseHandle(request.done));
    EXPECT_FALSE(after);
    CloseHandle(h);
}

TEST(Sleep, FastClockRecordsPausesAndBarelyWaits) {
    FastTestClock clock;
    ScopedSleepClock use(clock);
    Job job{[]() -> DWORD {
        Sleep(200);
        Sleep(10);
        Sleep(100);
        Sleep(5000);
        return 0;
    }};
    const auto start = Clock::now();
    HANDLE h = Start(job);
    EXPECT_EQ(WaitForSingleObject(h, 2000), WAIT_OBJECT_0);
    EXPECT_LT(MsSince(start), 1000.0);  // the real clock would take 5.3 s
    EXPECT_EQ(clock.Pauses(), (std::vector<DWORD>{200, 10, 100, 5000}));
    EXPECT_EQ(clock.Pauses(100), (std::vector<DWORD>{200, 100, 5000}));
    clock.Clear();
    EXPECT_TRUE(clock.Pauses().empty());
    CloseHandle(h);
}

TEST(Sleep, RealClockSleepsAndTicksAdvance) {
    for (DWORD ms : {10u, 100u}) {
        const DWORD ticks = GetTickCount();
        const auto start = Clock::now();
        Sleep(ms);
        const double took = MsSince(start);
        const DWORD elapsedTicks = GetTickCount() - ticks;
        // Late wake-ups of a busy machine stay well under the upper bounds; a
        // pause or a tick count in the wrong unit does not.
        EXPECT_GE(took, ms - 0.5);
        EXPECT_LT(took, ms + 500.0);
        EXPECT_GE(elapsedTicks + 1, ms);
        EXPECT_LT(elapsedTicks, ms + 510);
    }
}

}  // namespace
}  // namespace drovik::win32
