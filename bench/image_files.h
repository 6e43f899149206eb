// image_files.h - the benchmark's image files and the check of what the
// module received.
//
// ScratchDir makes a private directory under the system's temporary
// directory and removes it with everything in it when it goes. WriteImage
// writes the test support's pattern bytes (support/test_image.h);
// ReceivedMatches compares the module's output file with the image padded
// with 0xFF to whole frames, as the module keeps it.
//
// Thread rules: one thread. Failures: ok() false; false with a message.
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
