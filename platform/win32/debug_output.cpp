// debug_output.cpp - OutputDebugStringA, DebugTrace and the capture for tests.
//
// Where the text goes is read once from DROVIK_TRACE, at the first trace:
// unset, empty or "0": nowhere, as on Windows with no debugger listening;
// "1": standard error; anything else: the file of that name, appended to.
#include "platform/win32/win32_testing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace drovik::win32 {
namespace {

// One writer at a time, so that two threads' lines never interleave; also
// guards the current capture.
std::mutex g_outputMutex;
DebugOutputCapture* g_capture = nullptr;

void WriteAll(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report a failure of the debugger output
        }
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The descriptor the traces go to, or -1 for nowhere.
int OpenTraceDestination() {
    const char* setting = std::getenv("DROVIK_TRACE");
    if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "0") == 0) return -1;
    if (std::strcmp(setting, "1") == 0) return STDERR_FILENO;
    const int fd = open(setting, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Asked for and not possible: say so once, where the user started us.
        const std::string note = std::string("DROVIK_TRACE: cannot write to ") + setting + " (" +
                                 std::strerror(errno) + "); no traces\n";
        WriteAll(STDERR_FILENO, note.data(), note.size());
    }
    return fd;
}

int TraceDestination() {
    static const int fd = OpenTraceDestination();
    return fd;
}

}  // namespace

DebugOutputCapture::DebugOutputCapture(bool alsoOnward) : also_onward_(alsoOnward) {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    previous_ = g_capture;
    g_capture = this;
}

DebugOutputCapture::~DebugOutputCapture() {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    if (g_capture == this) {
        g_capture = previous_;
    }
}

std::string DebugOutputCapture::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void DebugOutputCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
}

bool DebugOutputCapture::Append(const char* text, std::size_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(text, length);
    return also_onward_;
}

}  // namespace drovik::win32

void OutputDebugStringA(LPCSTR lpOutputString) {
    using namespace drovik::win32;
    if (lpOutputString == nullptr) return;
    const std::size_t length = std::strlen(lpOutputString);
    std::lock_guard<std::mutex> lock(g_outputMutex);
    if (g_capture != nullptr && !g_capture->Append(lpOutputString, length)) return;
    const int fd = TraceDestination();
    if (fd >= 0) WriteAll(fd, lpOutputString, length);
}

void DebugTrace(const char* format, ...) {
    char buffer[2048];  // at most 2047 characters and the terminator; longer text is cut
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    OutputDebugStringA(buffer);
}
