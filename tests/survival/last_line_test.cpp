// The last line of a download must reach the module even though the download
// window purges the port right after the worker has ended: a purge may only
// discard what was never handed over. Here the "module" is the master end of
// a pseudo-terminal, which the kernel feeds a moment after the write; a purge
// of the port's output in that moment used to drop the EOT line now and then.
#include "platform/win32/win32.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LastLine, AWrittenLineSurvivesTheCancelPathsPurge) {
    drovik::test::PtyPair line;
    ASSERT_TRUE(line.Ok());
    drovik::test::ScopedEnv com1("DROVIK_COM1", line.SlavePath().c_str());
    constexpr char kEot[] = "FFFFFFFF\r";
    constexpr int kRounds = 300;
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        HANDLE port = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(port, kEot, 9, &written, nullptr));
        ASSERT_EQ(written, 9u);
        // What the download window does at the end of every run.
        PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
        FlushFileBuffers(port);
        CloseHandle(port);
        const std::string received = line.ReadMaster(9, std::chrono::milliseconds(20));
        if (received != kEot) ++lost;
    }
    EXPECT_EQ(lost, 0) << "of " << kRounds << " lines written and then purged";
}

}  // namespace
