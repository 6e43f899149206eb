// image_file.h - image files for the benchmarks and the check of what the
// module received.
//
// ScratchDir makes a private directory under $TMPDIR (or /tmp) and removes it
// with the files in it when it goes. WriteImage fills a file with a fixed
// pseudo-random pattern; ReceivedMatches compares the module's output file
// with the image padded with 0xFF to whole frames of 2048 bytes.
//
// Thread rules: one thread. Failures: false / empty path, with a message.
#pragma once

#include <cstdint>
#include <string>

namespace drovik::bench {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    bool ok() const { return !path_.empty(); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool WriteImage(const std::string& path, int64_t bytes, std::string* error);
bool ReceivedMatches(const std::string& imagePath, const std::string& receivedPath, std::string* why);

}  // namespace drovik::bench
