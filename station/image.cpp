// image.cpp - see image.h.
#include "station/image.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ProtocolLimits.h"
#include "TransferFailure.h"
#include "station/sha256.h"
#include "station/unit_outcome.h"

namespace drovik::station {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::optional<Image> LoadImage(const std::string& path, std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot read the image " + path + ": " + std::strerror(errno) + ". Check the path and its permissions.";
        return std::nullopt;
    }
    Image image;
    image.path = path;
    std::vector<std::uint8_t> chunk(65536);
    for (;;) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
        image.bytes.insert(image.bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < chunk.size()) break;
    }
    if (std::ferror(file.get())) {
        error = "cannot read the image " + path + ": " + std::strerror(errno) + ".";
        return std::nullopt;
    }
    image.sha256 = Sha256Hex(image.bytes.data(), image.bytes.size());
    image.fits = image.bytes.size() <= static_cast<std::size_t>(kImageCapacity);
    image.shape = ShapeOfDownload(static_cast<std::int64_t>(image.bytes.size()));
    return image;
}

std::string TooLargeReason(std::size_t nBytes) {
    CTransferFailure failure;
    failure.cause = FailureCause::ImageTooLarge;
    failure.nLength = nBytes;
    return OneLine(failure.Describe());
}

std::string FormatDuration(double seconds) {
    char text[64];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
        return text;
    }
    const long total = std::lround(seconds);
    const long hours = total / 3600;
    const long minutes = total / 60 % 60;
    const long secs = total % 60;
    if (hours > 0)
        std::snprintf(text, sizeof text, "%ld h %02ld min %02ld s", hours, minutes, secs);
    else
        std::snprintf(text, sizeof text, "%ld min %02ld s", minutes, secs);
    return text;
}

std::string HoursMinutesSeconds(double seconds) {
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

}  // namespace drovik::station
