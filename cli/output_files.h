// output_files.h - the files a flash run writes besides its streams: the
// summary (--summary) and the folder of the logs (--log-dir), settled before
// any port is touched, and the summary written so that it is whole or absent.
//
// Before a run (CheckOutputs): the log folder is made if missing; it and the
// summary's folder must be folders this user can write in (a file is made
// there and removed at once, which is the one test that answers for a
// read-only mount or a full quota as well); each log's name must fit the
// log folder's limits (a long label would make one it cannot hold); no
// output may be an input (the image, the station file) or another output,
// whether named alike or through a link.
// After it (WriteWholeFile): a temporary file in the summary's own folder,
// every write checked, fsync'd, then renamed over the summary (over the
// file a link names, when the summary is a link). A summary that is not a
// regular file (/dev/stdout, a FIFO) is written in place, each write checked.
//
// Main thread. Failures: false and the reason in words; nothing is left
// behind but what was there before.
#pragma once

#include <string>
#include <vector>

namespace drovik::cli {

struct OutputPaths {
    std::string summary;               // "" for none
    std::string logDir;                // "" for none
    std::vector<std::string> logs;     // each position's log file
    std::vector<std::string> inputs;   // the image, the station file
    std::vector<std::string> others;   // other outputs (the records file)
};

// False and one line that says what is wrong and what to do.
bool CheckOutputs(const OutputPaths& paths, std::string& error);

// False and the reason (strerror's text, with the step that failed).
bool WriteWholeFile(const std::string& path, const std::string& content, std::string& error);

// Two names for one file: the same file when both exist (links, hard links,
// "./x" and "x"), else the same path once "." , ".." and links are resolved.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace drovik::cli
