/*
 * Writes repeatable test images in chunks, and compares a received file with its source by reading
 * both whole into memory. The functions share no state: a caller builds paths with File and passes
 * them in. The directory object must outlive the use of those files, since its destructor deletes
 * them.
 */
#include "image_file.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace drovik::bench {
namespace {

constexpr size_t kFrame = 2048;

bool ReadAll(const std::string& path, std::vector<char>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/drovik-bench.XXXXXX";
    // mkdtemp fills in the X characters in place, so pattern then holds the real path; on failure
    // path_ stays empty and the destructor does nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
    if (path_.empty()) return;
    if (DIR* dir = opendir(path_.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // unlink does not remove directories, so a subdirectory would stay and make the rmdir
            // below fail.
            if (name != "." && name != "..") unlink(File(name).c_str());
        }
        closedir(dir);
    }
    rmdir(path_.c_str());
}

bool WriteImage(const std::string& path, int64_t bytes, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937 random(20240611u);
    std::vector<char> chunk(65536);
    for (int64_t left = bytes; left > 0 && out;) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
        for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(random() & 0xFF);
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        left -= static_cast<int64_t>(n);
    }
    out.close();
    // Tested after close, which flushes what is still buffered, so a failure at that last step is
    // reported too.
    if (!out) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReceivedMatches(const std::string& imagePath, const std::string& receivedPath, std::string* why) {
    std::vector<char> image;
    std::vector<char> received;
    if (!ReadAll(imagePath, &image)) {
        *why = "cannot read " + imagePath;
        return false;
    }
    if (!ReadAll(receivedPath, &received)) {
        *why = "the module wrote no image";
        return false;
    }
    // Rounds up to whole frames: 5000 bytes give 7047 / 2048 = 3 frames, or 6144 bytes; 4096 stays
    // as it is.
    const size_t padded = (image.size() + kFrame - 1) / kFrame * kFrame;
    image.resize(padded, static_cast<char>(0xFF));
    if (image != received) {
        *why = "the module received " + std::to_string(received.size()) + " bytes that differ from the image";
        return false;
    }
    return true;
}

}  // namespace drovik::bench
