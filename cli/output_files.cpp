// output_files.cpp - see output_files.h. One of the few POSIX files of
// drovik-cli: mkstemp, fsync and rename are what make a file whole or
// absent, and the standard streams can do none of them.
#include "cli/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace drovik::cli {

namespace {

namespace fs = std::filesystem;

// A link is followed: the summary's rename replaces the file it names, not
// the link, so that file's folder is the one written in.
std::string FollowLink(const std::string& path) {
    std::error_code ignored;
    return fs::is_symlink(path, ignored) ? fs::weakly_canonical(path, ignored).string() : path;
}

std::string FolderOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool IsRegularOrMissing(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return errno == ENOENT;
    return S_ISREG(status.st_mode);
}

// Can this user make a file in folder? The answer of the file system itself.
bool FolderWritable(const std::string& folder, std::string& reason) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        reason = "not a folder";
        return false;
    }
    std::string probe = folder + "/.drovik-cli-probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

bool WriteAll(int fd, const std::string& content, std::string& error) {
    std::size_t nDone = 0;
    while (nDone < content.size()) {
        const ssize_t n = write(fd, content.data() + nDone, content.size() - nDone);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            return false;
        }
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

// The mode a new file gets from open(0666) under the process's umask.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error) && !error;
    const fs::path left = fs::weakly_canonical(fs::absolute(a, error), error);
    const fs::path right = fs::weakly_canonical(fs::absolute(b, error), error);
    return left == right;
}

bool CheckOutputs(const OutputPaths& paths, std::string& error) {
    std::string reason;
    if (!paths.logDir.empty()) {
        std::error_code made;
        fs::create_directories(paths.logDir, made);
        if (made || !FolderWritable(paths.logDir, reason)) {
            error = "cannot write logs in " + paths.logDir + ": " + (made ? made.message() : reason) +
                    ". Give --log-dir a folder you can write in.";
            return false;
        }
        // A log whose name the folder cannot hold would fail only when the
        // run opens it: say so now, while nothing is open.
        const long nMaxName = pathconf(paths.logDir.c_str(), _PC_NAME_MAX);
        const long nMaxPath = pathconf(paths.logDir.c_str(), _PC_PATH_MAX);
        for (const std::string& log : paths.logs) {
            const std::string name = fs::path(log).filename().string();
            if (nMaxName > 0 && name.size() > static_cast<std::size_t>(nMaxName)) {
                error = "the log " + log + " would have a name of " + std::to_string(name.size()) + " bytes, and " +
                        paths.logDir + " takes names of at most " + std::to_string(nMaxName) +
                        ": give that position a short label (LABEL=PATH)";
                return false;
            }
            if (nMaxPath > 0 && log.size() >= static_cast<std::size_t>(nMaxPath)) {
                error = "the log " + log + " would have a path of " + std::to_string(log.size()) +
                        " bytes, more than the system takes: give --log-dir a shorter folder, or the position a "
                        "short label";
                return false;
            }
        }
    }
    if (!paths.summary.empty()) {
        if (fs::is_directory(paths.summary)) {
            error = "--summary " + paths.summary + " is a folder; give it a file name";
            return false;
        }
        const std::string summary = FollowLink(paths.summary);
        const std::string folder = FolderOf(summary);
        // A summary that is a device or a FIFO is written in place: nothing
        // is made beside it.
        if (IsRegularOrMissing(summary) && !FolderWritable(folder, reason)) {
            error = "cannot write the summary " + paths.summary + " in " + folder + ": " + reason +
                    ". Give --summary a file in a folder you can write in.";
            return false;
        }
    }

    // Every output against every input and every output before it.
    std::vector<std::pair<std::string, std::string>> outputs;  // what, path
    if (!paths.summary.empty()) outputs.push_back({"the summary", paths.summary});
    for (const std::string& log : paths.logs) outputs.push_back({"the log", log});
    for (const std::string& other : paths.others) outputs.push_back({"the records", other});
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto& [what, path] = outputs[i];
        for (const std::string& input : paths.inputs) {
            if (input.empty() || !SameFile(path, input)) continue;
            error = what + " " + path + " would overwrite the input " + input + "; write it elsewhere";
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (!SameFile(path, outputs[j].second)) continue;
            error = what + " " + path + " and " + outputs[j].first + " " + outputs[j].second +
                    " are one file; give each its own";
            return false;
        }
    }
    return true;
}

bool WriteWholeFile(const std::string& given, const std::string& content, std::string& error) {
    const std::string path = FollowLink(given);
    if (!IsRegularOrMissing(path)) {
        // A device or a FIFO cannot be replaced by a rename: write in place.
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            error = std::strerror(errno);
            return false;
        }
        const bool bWritten = WriteAll(fd, content, error);
        if (close(fd) != 0 && bWritten) {
            error = std::strerror(errno);
            return false;
        }
        return bWritten;
    }
    struct stat existing {};
    const mode_t mode = stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : NewFileMode();
    const std::string folder = FolderOf(path);
    std::string temporary = folder + "/." + fs::path(path).filename().string() + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = std::string("cannot make a temporary file in ") + folder + ": " + std::strerror(errno);
        return false;
    }
    bool bOk = WriteAll(fd, content, error);
    if (bOk && fchmod(fd, mode) != 0) {
        error = std::strerror(errno);
        bOk = false;
    }
    if (bOk && fsync(fd) != 0) {
        error = std::strerror(errno);
        bOk = false;
    }
    if (close(fd) != 0 && bOk) {
        error = std::strerror(errno);
        bOk = false;
    }
    if (bOk && rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::strerror(errno);
        bOk = false;
    }
    if (!bOk) {
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with its folder.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

}  // namespace drovik::cli
