// small_disk.h - a small disk of a test's own: a tmpfs mounted on a folder
// (made when missing) and unmounted when the object goes, which a test fills
// to its last byte to play a disk that fills mid-shift.
//
// Thread rules: one thread mounts and unmounts; Fill from any.
// Failures: Mounted() is false where no tmpfs can be mounted (not root, no
// mount namespace): the test skips with Error().
#pragma once

#include <string>

namespace drovik::test {

class SmallDisk {
public:
    // size: the tmpfs's size option, e.g. "size=2m".
    SmallDisk(std::string path, const std::string& size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }
    // Writes a file "filler" until the disk has no byte left.
    void Fill() const;

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace drovik::test
