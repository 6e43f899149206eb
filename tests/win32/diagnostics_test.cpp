// Last errors, the errno mapping, error texts and the debugger output.
#include "platform/win32/error_map.h"
#include "platform/win32/win32.h"
#include "platform/win32/win32_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace drovik::win32 {
namespace {

// Checks four diagnostics: the last error of a thread, the translation of errno values to Win32
// codes, the texts for those codes, and debug output. Debug output is watched in two ways.
// DebugOutputCapture collects it inside the process, while the DROVIK_TRACE tests let
// TraceTwoLinesWith write and exit in a child process, then compare its standard error or read the
// trace file back with FileText. TraceFolder passes its folder on in an environment variable, so
// parent and child build the same path.
TEST(LastError, IsPerThread) {
    SetLastError(5);
    // A value no check expects, so the comparison with ERROR_SUCCESS also proves that the other
    // thread ran and stored what it saw.
    DWORD seenByOther = 1234;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_SHARING_VIOLATION);
    });
    other.join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(ErrorMap, ErrnoTable) {
    // Several errno values share one code: EACCES, EPERM and EISDIR all become
    // ERROR_ACCESS_DENIED, so the mapping cannot be turned back. EDOM ends in the same general
    // failure as EIO.
    const std::pair<int, DWORD> cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EBUSY, ERROR_SHARING_VIOLATION},
        {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EBADF, ERROR_INVALID_HANDLE},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {ENOTTY, ERROR_BAD_UNIT},
        {ENXIO, ERROR_DEV_NOT_EXIST},
        {ENODEV, ERROR_DEV_NOT_EXIST},
        {EPIPE, ERROR_BROKEN_PIPE},
        {ENAMETOOLONG, ERROR_BAD_PATHNAME},
        {EEXIST, ERROR_ALREADY_EXISTS},
        {EIO, ERROR_GEN_FAILURE},
        {EDOM, ERROR_GEN_FAILURE},
    };
    for (const auto& [err, expected] : cases) {
        EXPECT_EQ(Win32ErrorFromErrno(err), expected) << "errno " << err;
    }
    // The port variant differs for EIO, which means a hang-up on a port but a general failure
    // elsewhere; ENOENT comes out the same from both.
    EXPECT_EQ(Win32ErrorFromPortErrno(EIO), kPortHungUpError);
    EXPECT_EQ(Win32ErrorFromPortErrno(ENOENT), ERROR_FILE_NOT_FOUND);
    // The helper stores the translated code and returns false, so a failing call can return its
    // result directly.
    EXPECT_FALSE(SetLastErrorFromErrno(EACCES));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(ErrorText, ReasonsATechnicianCanActOn) {
    const std::pair<DWORD, const char*> cases[] = {
        {ERROR_FILE_NOT_FOUND, "no such device"},
        {ERROR_BAD_UNIT, "not a serial device"},
        {ERROR_SHARING_VIOLATION, "in use by another program"},
        {ERROR_ACCESS_DENIED, "join the dialout group"},
        {kPortHungUpError, "hung up or unplugged"},
        {kPortLeftExclusiveError, "unplug and replug the adapter"},
        {ERROR_INVALID_PARAMETER, "not support"},
    };
    for (const auto& [code, words] : cases) {
        // Only a fragment is searched for, which leaves the rest of the wording free to change.
        EXPECT_NE(std::string(DescribeWin32Error(code)).find(words), std::string::npos) << code;
    }
    const std::string unknown = DescribeWin32Error(123456);
    EXPECT_NE(unknown.find("123456"), std::string::npos);
    // Codes without a text of their own must still give a string, because callers use the result
    // without a null check, as the std::string above does.
    for (DWORD code = 0; code < 1000; ++code) ASSERT_NE(DescribeWin32Error(code), nullptr);
}

TEST(DebugOutput, CapturedUnchanged) {
    DebugOutputCapture capture;
    OutputDebugStringA("no newline added");
    // Null and empty strings are accepted and add nothing; the expected text below runs straight
    // from the first call into the trace.
    OutputDebugStringA(nullptr);
    OutputDebugStringA("");
    DebugTrace("block %d of %d: %s\n", 3, 66, "ok");
    EXPECT_EQ(capture.Text(), "no newline addedblock 3 of 66: ok\n");
    capture.Clear();
    EXPECT_EQ(capture.Text(), "");
}

TEST(DebugOutput, TraceIsCutAt2047Characters) {
    DebugOutputCapture capture;
    const std::string longText(5000, 'x');
    DebugTrace("%s", longText.c_str());
    EXPECT_EQ(capture.Text(), std::string(2047, 'x'));
    capture.Clear();
    // The limit itself still fits: 5000 characters are cut to 2047, but exactly 2047 come through
    // whole.
    const std::string exact(2047, 'y');
    DebugTrace("%s", exact.c_str());
    EXPECT_EQ(capture.Text(), exact);
}

TEST(DebugOutput, LinesOfSeveralThreadsStayWhole) {
    DebugOutputCapture capture;
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop changes t while earlier threads
        // are still running.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) DebugTrace("thread %d line %03d ----------------\n", t, i);
        });
    }
    for (auto& th : threads) th.join();
    const std::string text = capture.Text();
    int lines = 0;
    std::size_t start = 0;
    // Each round takes the text up to the next newline and continues one past it. The order of the
    // lines is left open; only their wholeness and their number, 4 * 200 = 800, are checked.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        int t = -1;
        int i = -1;
        char tail[64] = {};
        // Two lines run together would break the three fields or the dashes. %d reads "007" as 7,
        // and %63s leaves room for the terminator in tail.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %63s", &t, &i, tail), 3) << line;
        EXPECT_EQ(std::string(tail), "----------------") << line;
        ++lines;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

// Where the traces go is read from DROVIK_TRACE at the first trace, so each
// setting is tried in a fresh process of its own (a death test that exits 0)
// whose standard error is compared whole.
void TraceTwoLinesWith(const char* setting) {
    if (setting != nullptr)
        setenv("DROVIK_TRACE", setting, 1);
    else
        unsetenv("DROVIK_TRACE");
    OutputDebugStringA("ROM-DN seen\n");
    DebugTrace("%s", "no newline");
    // _Exit flushes no stdio buffers and runs no destructors, so standard error is flushed by hand
    // first.
    std::fflush(stderr);
    std::_Exit(0);
}

// Gives an empty string for a file that cannot be opened, so a missing file shows up as a failed
// comparison.
std::string FileText(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

using Stderr = ::testing::Matcher<const std::string&>;
const char kTwoLines[] = "ROM-DN seen\nno newline";

TEST(DebugOutput, GoesNowhereUnlessDrovikTraceSaysWhere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process reads the setting afresh
    // A matcher made from a std::string tests for equality; a bare string given to EXPECT_EXIT
    // would be a regular expression that may match anywhere in the output.
    const Stderr nothing = std::string();
    EXPECT_EXIT(TraceTwoLinesWith(nullptr), ::testing::ExitedWithCode(0), nothing);
    EXPECT_EXIT(TraceTwoLinesWith(""), ::testing::ExitedWithCode(0), nothing);
    // "0" switches traces off like an unset variable and "1" selects standard error; neither is
    // taken as a file name.
    EXPECT_EXIT(TraceTwoLinesWith("0"), ::testing::ExitedWithCode(0), nothing);
    EXPECT_EXIT(TraceTwoLinesWith("1"), ::testing::ExitedWithCode(0), Stderr(std::string(kTwoLines)));
}

// The folder of a test's trace files. A death test's process runs the test's
// body again: it finds the folder the first run made in the environment it
// inherited instead of making another.
std::string TraceFolder() {
    if (std::getenv("DROVIK_TEST_TRACE_FOLDER") == nullptr) {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char made[] = "/tmp/drovik-trace-XXXXXX";
        if (mkdtemp(made) == nullptr) return "/nonexistent";
        setenv("DROVIK_TEST_TRACE_FOLDER", made, 1);
        // The process that made it removes it when it ends (the tests remove their files).
        struct Remover {
            std::string path;
            // rmdir removes only an empty folder, which is why a test has to delete its own trace
            // file.
            ~Remover() { rmdir(path.c_str()); }
        };
        static const Remover remover{made};
    }
    return std::getenv("DROVIK_TEST_TRACE_FOLDER");
}

TEST(DebugOutput, DrovikTraceNamesAFileToAppendTo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string file = TraceFolder() + "/trace.txt";
    // The child runs this block again before its death test statement: it truncates the file,
    // writes "earlier" anew and then appends its traces. The result is therefore the same as if
    // only the parent had prepared the file. The child ends inside the statement and never reaches
    // the comparison.
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fputs("earlier\n", f);
        std::fclose(f);
    }
    EXPECT_EXIT(TraceTwoLinesWith(file.c_str()), ::testing::ExitedWithCode(0), Stderr(std::string()));
    EXPECT_EQ(FileText(file), "earlier\n" + std::string(kTwoLines)) << "appended, unchanged";
    std::remove(file.c_str());
}

// A file that cannot be written is named once; the traces go nowhere.
TEST(DebugOutput, AFileThatCannotBeWrittenIsNamedOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Opening for append can create a file but not a missing folder, so this fails with ENOENT
    // even for root. Two traces are sent, yet one message is expected.
    const std::string unwritable = TraceFolder() + "/no-such-folder/trace.txt";
    EXPECT_EXIT(
        TraceTwoLinesWith(unwritable.c_str()), ::testing::ExitedWithCode(0),
        Stderr("DROVIK_TRACE: cannot write to " + unwritable + " (No such file or directory); no traces\n"));
}

TEST(DebugOutput, NestedCapturesAndTee) {
    DebugOutputCapture outer;
    {
        // Passing true does not forward text to the enclosing capture: outer sees only what is
        // written after inner has gone.
        DebugOutputCapture inner(true);
        OutputDebugStringA("inner");
        EXPECT_EQ(inner.Text(), "inner");
    }
    OutputDebugStringA("outer");
    EXPECT_EQ(outer.Text(), "outer");
}

}  // namespace
}  // namespace drovik::win32
