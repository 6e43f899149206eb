// Plain files through CreateFileA: reading, seeking, sharing, errors.
#include "platform/win32/thread_object.h"
#include "platform/win32/win32.h"

#include "tests/support/ordinary_user.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the Win32 file calls on ordinary files in a temporary folder that is made for each test and
// removed afterwards. SetUp writes a 5000-byte image with a known pattern, and most tests open it
// through OpenForReading, then read, seek, share or misuse the handle. Its default share mode is
// 0, so a handle has to be closed before the same file can be opened again. Two tests need more
// than files: one terminates a thread at its read, the other tries opens as an ordinary user.
class PlainFiles : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/drovik-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        image_ = dir_ + "/image.pmx";
        content_.resize(5000);
        // Neighbouring bytes differ by 31 modulo 256 (7, 38, 69, ...), so a read from a slightly
        // wrong offset gives a wrong value.
        for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 31 + 7);
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before a test opens it.
        std::ofstream(image_, std::ios::binary) << content_;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Failure is INVALID_HANDLE_VALUE, not null, and the reason is in the last error until another
    // call changes it.
    HANDLE OpenForReading(const std::string& path, DWORD share = 0) {
        return CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }

    std::string dir_;
    std::string image_;
    std::string content_;
};

TEST_F(PlainFiles, ReadsInPiecesUntilTheEnd) {
    HANDLE f = OpenForReading(image_);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(f, &size));
    EXPECT_EQ(size.QuadPart, 5000);
    std::string read;
    char buffer[2048];
    DWORD got = 0;
    // A short piece marks the end: 5000 bytes arrive as 2048, 2048 and 904. A size that is a
    // multiple of the buffer would end the loop with a read of 0 bytes.
    do {
        ASSERT_TRUE(ReadFile(f, buffer, sizeof buffer, &got, nullptr));
        read.append(buffer, got);
    } while (got == sizeof buffer);
    EXPECT_EQ(got, 5000u % 2048u);  // the last piece is short
    EXPECT_EQ(read, content_);
    ASSERT_TRUE(ReadFile(f, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u);  // at the end: success, nothing read
    EXPECT_TRUE(CloseHandle(f));
}

TEST_F(PlainFiles, Seeks) {
    HANDLE f = OpenForReading(image_);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    struct Case {
        LONGLONG distance;
        DWORD method;
        LONGLONG expected;
    };
    const Case cases[] = {
        {100, FILE_BEGIN, 100},
        {50, FILE_CURRENT, 150},
        {-10, FILE_END, 4990},
        {0, FILE_BEGIN, 0},
    };
    for (const Case& c : cases) {
        LARGE_INTEGER to{};
        to.QuadPart = c.distance;
        LARGE_INTEGER now{};
        ASSERT_TRUE(SetFilePointerEx(f, to, &now, c.method));
        EXPECT_EQ(now.QuadPart, c.expected);
        char byte;
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(f, &byte, 1, &got, nullptr));
        EXPECT_EQ(byte, content_[static_cast<std::size_t>(c.expected)]);
        // Takes back the byte just read, so that the next relative case starts from the expected
        // position: 100, read to 101, back to 100, then 50 further gives 150.
        SetFilePointerEx(f, LARGE_INTEGER{-1}, nullptr, FILE_CURRENT);
    }
    LARGE_INTEGER before{};
    before.QuadPart = -1;
    // A target before the start of the file is refused, as is an unknown method below.
    EXPECT_FALSE(SetFilePointerEx(f, before, nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SetFilePointerEx(f, LARGE_INTEGER{0}, nullptr, 7));
    CloseHandle(f);
}

TEST_F(PlainFiles, ShareModeZeroHoldsTheFileAlone) {
    HANDLE first = OpenForReading(image_);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenForReading(image_), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Both sides must agree to share. Here the holder refuses although the newcomer would share;
    // further down the holders share but the newcomer wants the file alone.
    EXPECT_EQ(OpenForReading(image_, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    CloseHandle(first);
    HANDLE again = OpenForReading(image_);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);

    HANDLE shared1 = OpenForReading(image_, FILE_SHARE_READ);
    HANDLE shared2 = OpenForReading(image_, FILE_SHARE_READ);
    EXPECT_NE(shared1, INVALID_HANDLE_VALUE);
    EXPECT_NE(shared2, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenForReading(image_), INVALID_HANDLE_VALUE);
    CloseHandle(shared1);
    CloseHandle(shared2);
}

TEST_F(PlainFiles, OpenErrors) {
    std::filesystem::create_directory(dir_ + "/folder");
    mkfifo((dir_ + "/fifo").c_str(), 0600);
    struct Case {
        std::string path;
        DWORD expected;
    };
    // A missing file and a missing folder both give ENOENT and so the same code; only a path that
    // goes through a regular file is ENOTDIR, the path error. Opening a FIFO for reading normally
    // waits for a writer.
    const Case cases[] = {
        {dir_ + "/folder", ERROR_ACCESS_DENIED},
        {dir_ + "/missing.pmx", ERROR_FILE_NOT_FOUND},
        {dir_ + "/no-folder/missing.pmx", ERROR_FILE_NOT_FOUND},
        {image_ + "/below-a-file", ERROR_PATH_NOT_FOUND},
        {dir_ + "/fifo", ERROR_ACCESS_DENIED},  // and the open does not hang
        {"", ERROR_BAD_PATHNAME},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenForReading(c.path), INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(GetLastError(), c.expected) << c.path;
    }
}

TEST_F(PlainFiles, WritingAndCreating) {
    const std::string path = dir_ + "/received.bin";
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(f, "abcdef", 6, &written, nullptr));
    EXPECT_EQ(written, 6u);
    EXPECT_TRUE(FlushFileBuffers(f));
    CloseHandle(f);
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    // The open succeeded, yet the last error is set: with CREATE_ALWAYS it tells that a file was
    // there before. Only the handle tells success from failure.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    LARGE_INTEGER size{};
    GetFileSizeEx(f, &size);
    EXPECT_EQ(size.QuadPart, 0);  // truncated
    CloseHandle(f);
}

TEST_F(PlainFiles, DescriptorIsCloseOnExec) {
    HANDLE f = OpenForReading(image_);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    int found = 0;
    // Linux shows each open descriptor here as a link to its file, which finds the descriptor
    // behind the handle without asking the handle layer.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The error code overload keeps a descriptor that vanishes during the walk from throwing.
        if (std::filesystem::read_symlink(entry.path(), ec) != image_ || ec) continue;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        ++found;
    }
    // Zero would mean that the flag was never checked, more than one that the open left a second
    // descriptor behind.
    EXPECT_EQ(found, 1);
    CloseHandle(f);
}

TEST_F(PlainFiles, AFileReadIsWhereATerminatedThreadEnds) {
    struct Shared {
        HANDLE file;
        std::atomic<bool> started{false};
        std::atomic<bool> go{false};
        std::atomic<bool> after{false};
    } shared;
    shared.file = OpenForReading(image_);
    auto body = [](LPVOID p) -> DWORD {
        auto* s = static_cast<Shared*>(p);
        s->started = true;
        // Spins without calling anything, so the read below is the first call in which the
        // requested termination can take effect.
        while (!s->go) {
        }
        char buffer[16];
        DWORD got;
        ReadFile(s->file, buffer, sizeof buffer, &got, nullptr);
        // Reached only if ReadFile returns to the thread.
        s->after = true;
        return 0;
    };
    HANDLE h = CreateThread(nullptr, 0, body, &shared, 0, nullptr);
    const auto thread = drovik::win32::LookupHandleAs<drovik::win32::ThreadObject>(h);
    ASSERT_NE(thread, nullptr);
    while (!shared.started) std::this_thread::yield();
    // Runs in a thread of its own because the target cannot end before go is set below; a
    // TerminateThread that waits for that end would block this thread for good.
    std::thread terminator([&] { TerminateThread(h, 1); });
    // The thread goes on to its read only once the termination is requested:
    // a busy machine may start the terminator late.
    while (!thread->control.TerminationRequested()) std::this_thread::yield();
    shared.go = true;
    // The flag is checked only after TerminateThread has returned.
    terminator.join();
    EXPECT_FALSE(shared.after);
    // The file stays usable by its owner.
    char byte;
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(shared.file, &byte, 1, &got, nullptr));
    EXPECT_EQ(got, 1u);
    CloseHandle(shared.file);
    CloseHandle(h);
}

// An image that does not open for want of permission gets a file's words:
// whose file (or folder) it is and which permission is missing, not the
// serial port's "dialout" hint. Other reasons keep their usual words.
TEST_F(PlainFiles, AFileThatMayNotBeReadIsDescribedInItsOwnWords) {
    // mkdtemp creates the folder for its owner alone; without this, another user would be stopped
    // here and not at the file or folder under test.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const std::string locked = dir_ + "/locked.pmx";
    std::ofstream(locked) << "image";
    const std::string closed = dir_ + "/closed";
    ASSERT_TRUE(std::filesystem::create_directory(closed));
    const std::string inside = closed + "/inside.pmx";
    std::ofstream(inside) << "image";
    const bool bRoot = geteuid() == 0;
    // Root keeps the owner's permissions and loses the rest by becoming
    // nobody; anyone else loses the owner's.
    ASSERT_EQ(chmod(locked.c_str(), bRoot ? 0600 : 0200), 0);
    // Without the x bit a folder cannot be passed through, so inside.pmx is out of reach whatever
    // its own mode. For an owner who is not root, 0600 takes away just that bit.
    ASSERT_EQ(chmod(closed.c_str(), bRoot ? 0700 : 0600), 0);
    const std::string owner = getpwuid(geteuid())->pw_name;

    struct Case {
        std::string path;
        std::vector<std::string> words;
    };
    std::vector<Case> cases = {
        {locked,
         {"permission denied: the file belongs to " + owner + " (group ", "give you no read permission",
          bRoot ? "(rw-------)" : "(-w-------)", "ask " + owner}},
        {inside,
         {"permission denied: the folder " + closed + " belongs to " + owner, "no search (x) permission"}},
        {dir_, {"it is a folder, not a file"}},
        {dir_ + "/missing.pmx", {"no such device or file"}},
    };
    {
        // The block ends this object's life before the chmod at the end, which needs the rights of
        // the owner or root.
        drovik::test::OrdinaryUser user;
        ASSERT_TRUE(user.Ok()) << "no ordinary user to test with";
        for (const Case& c : cases) {
            EXPECT_EQ(OpenForReading(c.path), INVALID_HANDLE_VALUE) << c.path;
            // Saved at once, because the calls that follow may change the last error.
            const DWORD dwError = GetLastError();
            char text[512];
            DescribeFileOpenError(c.path.c_str(), GENERIC_READ, dwError, text, sizeof text);
            for (const std::string& words : c.words)
                EXPECT_NE(std::string(text).find(words), std::string::npos) << text;
            EXPECT_EQ(std::string(text).find("dialout"), std::string::npos) << text;
        }
    }
    // A short buffer is cut, and always terminated.
    char tiny[8];
    // The words follow the code passed in, not the state of the file, which does exist. Eight
    // bytes hold the 7 characters of "no such" and the terminator.
    DescribeFileOpenError(locked.c_str(), GENERIC_READ, ERROR_FILE_NOT_FOUND, tiny, sizeof tiny);
    EXPECT_EQ(std::string(tiny), "no such");
    // Gives back the search permission so that TearDown can empty and remove the folder.
    ASSERT_EQ(chmod(closed.c_str(), 0700), 0);
}

TEST_F(PlainFiles, AFileIsNoPort) {
    HANDLE f = OpenForReading(image_);
    DCB dcb{};
    // A valid file handle is still an invalid one for the port calls, and waiting on it fails at
    // once instead of timing out.
    EXPECT_FALSE(GetCommState(f, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    COMSTAT stat{};
    EXPECT_FALSE(ClearCommError(f, nullptr, &stat));
    EXPECT_EQ(WaitForSingleObject(f, 0), WAIT_FAILED);
    CloseHandle(f);
}

}  // namespace
