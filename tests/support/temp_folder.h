// temp_folder.h - a fresh folder of the caller's own (a test, a fixture, a
// benchmark run) under the system's temporary folder, for its images and
// other files; removed with everything in it when the object goes, after the
// folder's own permissions, if a test took them away, are given back.
//
// Thread rules: one thread makes and removes the folder; files may be
// written into it from any.
// Failures: Ok() is false when no folder could be made (Path() is then "");
// Write and WriteSparse still return the file's path and set *error, when
// given, to what went wrong ("" when nothing did); WriteFileBytes returns
// false with *error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace drovik::test {

class TempFolder {
public:
    // The folder is named prefix-XXXXXX.
    explicit TempFolder(const std::string& prefix = "drovik-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    std::string Join(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file of these bytes (an image, a station file ...); its full path.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes,
                      std::string* error = nullptr) const;
    // A file of size bytes without writing them (a sparse file); its full path.
    std::string WriteSparse(const std::string& name, long long size, std::string* error = nullptr) const;

private:
    std::string path_;
};

// Writes bytes to path, replacing what was there.
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error);

}  // namespace drovik::test
