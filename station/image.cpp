// image.cpp - see image.h. One of the few POSIX files of our programs:
// open(O_NONBLOCK) and fstat are what tell a regular file from a FIFO or a
// device before anything waits on it, which neither the standard library nor
// the Win32 layer's file calls can do.
#include "station/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "protocol/ProtocolLimits.h"
#include "station/sha256.h"
#include "station/text_format.h"

namespace drovik::station {

namespace {

// What a file that is not a regular one is, in a few words.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

std::optional<Image> LoadImage(const std::string& path, std::string& error) {
    const std::string cannotRead = "cannot read the image " + path + ": ";
    // Without O_NONBLOCK a FIFO with no writer blocks open() for ever.
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) {
        error = cannotRead + std::strerror(errno) + ". Check the path and its permissions.";
        return std::nullopt;
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0) {
        error = cannotRead + std::strerror(errno) + ".";
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = "the image " + path + " is " + KindOf(status.st_mode) +
                ", not a regular file; choose the camera's image file (*.pmx)";
        return std::nullopt;
    }
    // A regular file never blocks a read; clear the flag all the same, so a
    // read of a slow file system waits for its data instead of failing.
    fcntl(file.Get(), F_SETFL, fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);

    // One byte more than the module takes tells "too large" without reading
    // a huge (or growing) file whole.
    const std::size_t nLimit = static_cast<std::size_t>(kImageCapacity) + 1;
    Image image;
    image.path = path;
    image.bytes.resize(std::min<std::size_t>(nLimit, static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1));
    std::size_t nRead = 0;
    for (;;) {
        if (nRead == image.bytes.size()) {
            if (nRead == nLimit) break;
            image.bytes.resize(std::min(nLimit, nRead + 65536));  // the file grew since fstat
        }
        const ssize_t n = read(file.Get(), image.bytes.data() + nRead, image.bytes.size() - nRead);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = cannotRead + std::strerror(errno) + ".";
            return std::nullopt;
        }
        if (n == 0) break;
        nRead += static_cast<std::size_t>(n);
    }
    image.bytes.resize(nRead);
    image.fileBytes = std::max<std::uint64_t>(nRead, static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0)));
    image.fits = nRead <= static_cast<std::size_t>(kImageCapacity);
    if (!image.fits) {
        image.bytes.clear();
        image.bytes.shrink_to_fit();
    } else {
        image.sha256 = Sha256Hex(image.bytes.data(), image.bytes.size());
    }
    image.shape = ShapeOfDownload(static_cast<std::int64_t>(image.fits ? nRead : static_cast<std::size_t>(kImageCapacity)));
    return image;
}

std::string TooLargeReason(const std::string& path, std::uint64_t nBytes) {
    const std::uint64_t nOver = nBytes - static_cast<std::uint64_t>(kImageCapacity);
    return "the image " + path + " is too large: " + GroupedNumber(nBytes) + " bytes, " +
           CountWithNoun(nOver, "byte", "bytes") + " over the " + GroupedNumber(static_cast<std::uint64_t>(kImageCapacity)) +
           " the module takes. Choose the right image file.";
}

std::string EmptyImageReason(const std::string& path) {
    return "the image " + path + " is empty: there is nothing to flash. Choose the camera's image file (*.pmx).";
}

}  // namespace drovik::station
