// debug_output.cpp - OutputDebugStringA, DebugTrace and the capture for tests.
#include "win32/win32_testing.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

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

}  // namespace

DebugOutputCapture::DebugOutputCapture(bool alsoToStderr) : also_to_stderr_(alsoToStderr) {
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
    return also_to_stderr_;
}

}  // namespace drovik::win32

void OutputDebugStringA(LPCSTR lpOutputString) {
    using namespace drovik::win32;
    if (lpOutputString == nullptr) return;
    const std::size_t length = std::strlen(lpOutputString);
    std::lock_guard<std::mutex> lock(g_outputMutex);
    if (g_capture != nullptr && !g_capture->Append(lpOutputString, length)) return;
    WriteAll(STDERR_FILENO, lpOutputString, length);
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
