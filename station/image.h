// image.h - the image file as the command line flashes it: read once, whole,
// into memory, and looked at without touching a port: its size, the blocks
// and frames it takes, whether the module can take it, its SHA-256 and the
// least time it needs on the wire.
//
// Every unit reads the same bytes through its own CMemFile, so no unit holds
// the file's lock and the image cannot change while it is sent.
//
// Thread rules: LoadImage runs on the main thread; an Image is constant
// afterwards and any thread may read it.
// Failures: LoadImage returns nullopt and a message that says what went wrong
// and what to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DownloadShape.h"

namespace drovik::station {

struct Image {
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::string sha256;  // lower-case hexadecimal
    DownloadShape shape;
    bool fits = false;  // at most the module's capacity

    // The least time on the wire, in seconds: the bytes both ways at line
    // rate, the pauses, 10 ms per frame.
    double WireSeconds() const { return shape.floorSeconds(); }
};

std::optional<Image> LoadImage(const std::string& path, std::string& error);

// Why an image of this size cannot be flashed, and what to do, in one line.
std::string TooLargeReason(std::size_t nBytes);

// "1 h 02 min 05 s", "19 min 04 s", "4.2 s".
std::string FormatDuration(double seconds);
// "0:19:04", for clocks that tick (below 0: "0:00:00").
std::string HoursMinutesSeconds(double seconds);

}  // namespace drovik::station
