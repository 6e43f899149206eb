/*
 * Reads the transcript once, line by line, and tallies events by plain substring search.
 */
#include "module_transcript.h"

#include <fstream>

namespace drovik::bench {

ModuleTranscript ReadModuleTranscript(const std::string& path) {
    // Lines read "<seconds> <kind> <text>", e.g. "  21.305 control  PROG: block 1 programmed, ...".
    ModuleTranscript t;
    std::ifstream in(path);
    if (!in) return t;
    t.readable = true;
    std::string line;
    while (std::getline(in, line)) {
        // Tested before the control filter below, so a failed check counts on a line of another
        // kind too.
        if (line.find(" CHECK ") != std::string::npos) ++t.checksFailed;
        if (line.find(" control ") == std::string::npos) continue;
        if (line.find("PROG: block") != std::string::npos) ++t.blocksProgrammed;
        if (line.find(" EOT") != std::string::npos) t.eotReceived = true;
    }
    return t;
}

}  // namespace drovik::bench
