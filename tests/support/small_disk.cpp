// small_disk.cpp - see small_disk.h.
#include "tests/support/small_disk.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace drovik::test {

SmallDisk::SmallDisk(std::string path, const std::string& size) : path_(std::move(path)) {
    std::error_code ec;
    // A failure here is not reported by itself: the mount then fails on the missing folder and
    // error_ says why.
    std::filesystem::create_directories(path_, ec);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    if (!mounted_) error_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH takes the mount away even while a file on it is still open.
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() const {
    std::ofstream filler(path_ + "/filler", std::ios::binary);
    const std::string block(65536, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    // The failed block left the stream in error, and put would do nothing. Single bytes then fill
    // what is left, less than one block.
    filler.clear();
    for (int i = 0; i < 65536 && filler.put('x'); ++i) {
    }
}

}  // namespace drovik::test
