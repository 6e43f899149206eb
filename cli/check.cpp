// check.cpp - see check.h.
#include "cli/check.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "cli/report.h"
#include "protocol/FrameFormat.h"
#include "protocol/ProtocolLimits.h"
#include "station/image.h"
#include "station/text_format.h"
#include "station/unit_outcome.h"

namespace drovik::cli {

// The station core names what every front end shows.
using namespace station;

namespace {

// Reports a refusal on err, and on out as well under JSON. The usage code is returned only if out
// could be written; otherwise the output failure takes precedence.
int Refuse(const std::string& reason, bool bJson, std::ostream& out, std::ostream& err) {
    err << "drovik-cli: " << reason << std::endl;
    if (bJson) WriteJsonError(out, kExitUsage, reason);
    return OutputWritten(out, "standard output", err) ? kExitUsage : kExitRecords;
}

}  // namespace

// Works in three steps: refuse what cannot be checked at all, print the report, then decide the
// exit code. An image that is too large still gets its report before it is turned down.
int RunCheck(const std::string& imagePath, bool bJson, std::ostream& out, std::ostream& err) {
    std::string error;
    const std::optional<Image> image = LoadImage(imagePath, error);
    // Only a file that could not be loaded ends here; one that is too large comes back as an image
    // with fits false.
    if (!image) return Refuse(error, bJson, out, err);
    // The image has no header to look at: the module takes any bytes, so a
    // text file passes as any other. Only nothing at all is surely wrong.
    if (image->fits && image->bytes.empty()) return Refuse(EmptyImageReason(imagePath), bJson, out, err);

    // Unsigned 64-bit like the file size, so the two can be subtracted without mixing signs.
    const std::uint64_t nCapacity = static_cast<std::uint64_t>(kImageCapacity);
    // Refers into image, and is read only in the branches where the image fits.
    const DownloadShape& shape = image->shape;
    if (bJson) {
        // The ordered variant keeps the keys in the order written here; plain json would sort them
        // by name.
        nlohmann::ordered_json report = {
            {"schema", kJsonSchema}, {"image", image->path}, {"bytes", image->fileBytes},
            {"fits", image->fits},   {"capacity", nCapacity},
        };
        if (image->fits) {
            report["blocks"] = shape.blocks;
            report["frames"] = shape.imageFrames;
            report["sha256"] = image->sha256;
            // Rounded to tenths: 12.34 becomes 123.4, then 123, then 12.3.
            report["wire_seconds"] = std::round(image->WireSeconds() * 10) / 10;
        } else {
            // An unsigned difference, which would wrap round to a huge number if taken for an
            // image that fits.
            report["over"] = image->fileBytes - nCapacity;
        }
        out << report.dump() << std::endl;
    } else if (image->fits) {
        // Together with the pauses and the quiet below, this splits up the wire time for the
        // reader. The bytes count both directions.
        const double dBytesSeconds = static_cast<double>(shape.wireBytes()) / kLineBytesPerSecond;
        // Uses frames(), not the imageFrames shown in the size line.
        const double dQuietSeconds = shape.frames() * kQuietSeconds;
        out << "image      " << image->path << '\n'
            << "size       " << CountWithNoun(image->fileBytes, "byte", "bytes") << ": "
            << CountWithNoun(static_cast<std::uint64_t>(shape.blocks), "block", "blocks") << ", "
            << CountWithNoun(static_cast<std::uint64_t>(shape.imageFrames), "frame", "frames") << " of "
            << GroupedNumber(kFrameSize) << " bytes\n"
            << "fits       yes (the module takes at most " << GroupedNumber(nCapacity) << " bytes)\n"
            << "sha256     " << image->sha256 << '\n'
            << "on wire    at least " << FormatDuration(image->WireSeconds()) << ": "
            << GroupedNumber(static_cast<std::uint64_t>(shape.wireBytes())) << " bytes both ways at "
            << GroupedNumber(static_cast<std::uint64_t>(std::lround(kLineBytesPerSecond))) << " B/s ("
            << FormatDuration(dBytesSeconds) << "), " << FormatDuration(shape.pauseSeconds) << " of pauses, "
            << FormatDuration(dQuietSeconds) << " of quiet after the replies\n"
            << std::flush;
    } else {
        out << "image      " << image->path << '\n'
            << "size       " << CountWithNoun(image->fileBytes, "byte", "bytes") << '\n'
            << "fits       NO: " << CountWithNoun(image->fileBytes - nCapacity, "byte", "bytes")
            << " over (the module takes at most " << GroupedNumber(nCapacity) << " bytes)\n"
            << std::flush;
    }
    // Comes before the verdict on size, so a report that could not be written gives the output
    // code even when the image is too large.
    if (!OutputWritten(out, "standard output", err)) return kExitRecords;
    // The report has already said NO or false; this adds the reason on err and makes the exit code
    // agree.
    if (!image->fits) {
        err << "drovik-cli: " << TooLargeReason(image->path, image->fileBytes) << std::endl;
        return kExitUsage;
    }
    return kExitDone;
}

}  // namespace drovik::cli
