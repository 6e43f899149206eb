// image_files.h - the benchmark's image files and the check of what the
// module received.
//
// The files go into folders of the test support (support/temp_folder.h),
// removed with everything in them when they go. WriteImage writes the test
// support's pattern bytes (support/test_image.h); ReceivedMatches compares
// the module's output file with the image padded with 0xFF to whole frames,
// as the module keeps it.
//
// Thread rules: one thread. Failures: false with a message.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/temp_folder.h"

namespace drovik::bench {

// A folder of a run's own, under the system's temporary folder.
class ScratchDir : public test::TempFolder {
public:
    ScratchDir() : TempFolder("drovik-bench") {}
};

bool WriteImage(const std::string& path, int64_t bytes, std::string* error);
bool ReceivedMatches(const std::string& imagePath, const std::string& receivedPath, std::string* why);

}  // namespace drovik::bench
