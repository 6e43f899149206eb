// check.cpp - see check.h.
#include "check.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "ProtocolLimits.h"
#include "station/image.h"
#include "report.h"
#include "station/unit_outcome.h"

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

int RunCheck(const std::string& imagePath, bool bJson, std::ostream& out, std::ostream& err) {
    std::string error;
    const std::optional<Image> image = LoadImage(imagePath, error);
    if (!image) {
        err << "drovik-cli: " << error << std::endl;
        return kExitUsage;
    }
    const DownloadShape& shape = image->shape;
    const double dBytesSeconds = static_cast<double>(shape.wireBytes()) / kLineBytesPerSecond;
    const double dQuietSeconds = shape.frames() * kQuietSeconds;
    if (bJson) {
        nlohmann::ordered_json report = {
            {"schema", kJsonSchema},
            {"image", image->path},
            {"bytes", image->bytes.size()},
            {"blocks", shape.blocks},
            {"frames", shape.imageFrames},
            {"fits", image->fits},
            {"capacity", kImageCapacity},
            {"sha256", image->sha256},
            {"wire_seconds", std::round(image->WireSeconds() * 10) / 10},
        };
        out << report.dump() << std::endl;
    } else {
        out << "image      " << image->path << '\n'
            << "size       " << image->bytes.size() << " bytes: " << shape.blocks << " blocks, " << shape.imageFrames
            << " frames of 2048 bytes\n"
            << "fits       " << (image->fits ? "yes" : "NO") << " (the module takes at most " << kImageCapacity
            << " bytes)\n"
            << "sha256     " << image->sha256 << '\n'
            << "on wire    at least " << FormatDuration(image->WireSeconds()) << ": " << shape.wireBytes()
            << " bytes both ways at " << std::lround(kLineBytesPerSecond) << " B/s ("
            << FormatDuration(dBytesSeconds) << "), " << FormatDuration(shape.pauseSeconds) << " of pauses, "
            << FormatDuration(dQuietSeconds) << " of quiet after the replies\n"
            << std::flush;
    }
    if (!image->fits) {
        err << "drovik-cli: " << TooLargeReason(image->bytes.size()) << std::endl;
        return kExitUsage;
    }
    return kExitDone;
}

}  // namespace drovik::cli
