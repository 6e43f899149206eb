// check.h - the check command: looks at an image without touching a port and
// says its size, blocks and frames, whether the module can take it (and by
// how much it is over when not), its SHA-256 and the least time it needs on
// the wire.
//
// Main thread. Returns 0 when the image fits; 2 when it cannot be read, is
// not a regular file, is empty or does not fit (with a message on err that
// says why, and under --json one error line on out as well); 7 when out
// could not be written (the reason on err).
#pragma once

#include <ostream>
#include <string>

namespace drovik::cli {

int RunCheck(const std::string& imagePath, bool bJson, std::ostream& out, std::ostream& err);

}  // namespace drovik::cli
