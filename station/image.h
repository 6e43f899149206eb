// image.h - the image file as a station flashes it: read once into memory,
// and looked at without touching a port: its size, the blocks and frames it
// takes, whether the module can take it, its SHA-256 and the least time it
// needs on the wire.
//
// Only a regular file is an image: a FIFO, a device (/dev/zero) or a folder
// is refused with a message that says what it is. The file is opened without
// blocking (a FIFO with no writer would hold open() for ever, deaf to every
// signal) and at most the module's capacity plus one byte is read, so an
// endless or huge file is known to be too large without being read whole.
// The image has no header to check: the module takes any bytes, so a text
// file is an image like any other; only an empty one is refused by the front
// ends (PlanStation, check).
//
// Every unit reads the same bytes through its own CMemFile, so no unit holds
// the file's lock and the image cannot change while it is sent.
//
// Thread rules: LoadImage runs on any one thread; an Image is constant
// afterwards and any thread may read it.
// Failures: LoadImage returns nullopt and a message that says what went wrong
// and what to do. An image too large for the module loads (fits false, its
// size known, its bytes not kept), so that check can say by how much.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/DownloadShape.h"

namespace drovik::station {

struct Image {
    std::string path;
    std::vector<std::uint8_t> bytes;  // the whole image; empty when it does not fit
    std::uint64_t fileBytes = 0;      // the file's size (also when it does not fit)
    std::string sha256;               // lower-case hexadecimal; "" when it does not fit
    DownloadShape shape;
    bool fits = false;  // at most the module's capacity

    // The least time on the wire, in seconds: the bytes both ways at line
    // rate, the pauses, 10 ms per frame.
    double WireSeconds() const { return shape.floorSeconds(); }
};

std::optional<Image> LoadImage(const std::string& path, std::string& error);

// Why an image of this size cannot be flashed, by how much it is over, and
// what to do, in one line.
std::string TooLargeReason(const std::string& path, std::uint64_t nBytes);

// Why an empty image cannot be flashed, and what to do, in one line.
std::string EmptyImageReason(const std::string& path);

}  // namespace drovik::station
