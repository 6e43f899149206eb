// file_error_text.cpp - DescribeFileOpenError: why a file did not open, in
// the file's own words (whose it is, which permission is missing), not in
// the words for a serial port.
#include "platform/win32/win32.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string UserName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return "user " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_name;
    return "group " + std::to_string(gid);
}

// "rw-r-----", as ls shows the permission bits.
std::string PermissionText(mode_t mode) {
    const char* const kLetters = "rwxrwxrwx";
    std::string text(9, '-');
    for (int bit = 0; bit < 9; ++bit) {
        if (mode & (0400 >> bit)) text[static_cast<std::size_t>(bit)] = kLetters[bit];
    }
    return text;
}

// "the folder /a/b belongs to alice (group staff) and its permissions
// (rwx------) give you no search (x) permission; ask alice ..."
std::string Whose(const char* what, const std::string& path, const struct stat& st, const char* missing) {
    const std::string owner = UserName(st.st_uid);
    return std::string("permission denied: ") + what + path + " belongs to " + owner + " (group " +
           GroupName(st.st_gid) + ") and its permissions (" + PermissionText(st.st_mode) + ") give you no " +
           missing + " permission; ask " + owner + " or an administrator for it";
}

// The nearest folder on the way to path that the caller may not search.
bool UnsearchableFolder(const std::string& path, std::string* folder) {
    std::string prefix = path.rfind('/', 0) == 0 ? "/" : "";
    std::size_t at = prefix.size();
    for (;;) {
        const std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) return false;
        prefix = path.substr(0, slash == 0 ? 1 : slash);
        at = slash + 1;
        if (!prefix.empty() && faccessat(AT_FDCWD, prefix.c_str(), X_OK, AT_EACCESS) != 0) {
            *folder = prefix;
            return true;
        }
    }
}

std::string AccessDeniedText(const char* path, DWORD dwDesiredAccess) {
    struct stat st;
    std::string folder;
    if (UnsearchableFolder(path, &folder) && stat(folder.c_str(), &st) == 0)
        return Whose("the folder ", folder, st, "search (x)");
    if (stat(path, &st) != 0) return "permission denied";
    if (S_ISDIR(st.st_mode)) return "it is a folder, not a file";
    if ((dwDesiredAccess & GENERIC_READ) && faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) != 0)
        return Whose("the file", "", st, "read");
    if ((dwDesiredAccess & GENERIC_WRITE) && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
        return Whose("the file", "", st, "write");
    return "permission denied";
}

}  // namespace

void DescribeFileOpenError(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwErrCode, LPSTR lpBuffer,
                           DWORD nSize) {
    if (lpBuffer == nullptr || nSize == 0) return;
    const std::string text = dwErrCode == ERROR_ACCESS_DENIED && lpFileName != nullptr
                                 ? AccessDeniedText(lpFileName, dwDesiredAccess)
                                 : std::string(DescribeWin32Error(dwErrCode));
    std::snprintf(lpBuffer, nSize, "%s", text.c_str());
}
