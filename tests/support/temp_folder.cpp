// temp_folder.cpp - see temp_folder.h.
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace drovik::test {
namespace {

// Lets callers pass no error pointer.
void Tell(std::string* error, const std::string& what) {
    if (error != nullptr) *error = what;
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix) {
    std::error_code failure;
    std::string pattern = (fs::temp_directory_path(failure) / (prefix + "-XXXXXX")).string();
    // mkdtemp puts the real name into pattern. path_ is set only on success, so an empty one means
    // no folder and the destructor has nothing to remove.
    if (!failure && mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
    if (!Ok()) return;
    std::error_code ignored;
    // Without its owner's rights the folder could not be listed or emptied. add leaves the other
    // permission bits as they are.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::vector<std::uint8_t>& bytes,
                              std::string* error) const {
    const std::string path = Join(name);
    std::string why;
    // WriteFileBytes writes through its error pointer without a check, so it gets why and Tell
    // deals with a null error.
    Tell(error, WriteFileBytes(path, bytes, &why) ? "" : why);
    return path;
}

std::string TempFolder::WriteSparse(const std::string& name, long long size, std::string* error) const {
    const std::string path = Join(name);
    { std::ofstream touch(path, std::ios::binary); }
    std::error_code failure;
    // resize_file needs an existing file, hence the empty one made above. The added length reads
    // as zeros.
    fs::resize_file(path, static_cast<std::uintmax_t>(size), failure);
    Tell(error, failure ? "cannot size " + path + ": " + failure.message() : "");
    return path;
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a disk that fills only at that point still shows in the check
    // below.
    out.close();
    if (out) return true;
    *error = "cannot write " + path;
    return false;
}

}  // namespace drovik::test
