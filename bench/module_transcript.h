// module_transcript.h - what the simulated module's transcript file says
// about a download: the blocks it programmed, the checks that failed, and
// whether the EOT line arrived. Used when the module did not complete a
// download, to tell a tool that sent everything but whose EOT line never
// reached the module from a download that went wrong.
//
// Thread rules: any thread. Failures: readable false when the file cannot be read.
#pragma once

#include <string>

namespace drovik::bench {

struct ModuleTranscript {
    bool readable = false;
    int blocksProgrammed = 0;
    int checksFailed = 0;
    bool eotReceived = false;
};

ModuleTranscript ReadModuleTranscript(const std::string& path);

}  // namespace drovik::bench
