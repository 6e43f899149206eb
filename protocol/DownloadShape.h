// DownloadShape.h - what a download must cost at the very least, from the
// protocol alone: the bytes both ways at 57600 baud 8N2 (11 bits a byte,
// 5236.4 bytes a second), the fixed pauses (200 ms, 100 ms, 5 s after every
// block) and the 10 ms of quiet that ends every reply read.
//
// DownloadShape counts the frames, blocks and bytes of one download of an
// image of a given length, with the program's own block table and first-stage
// size. Pure arithmetic; any thread. Lengths beyond the table's capacity are
// clamped to it (the program refuses such images before sending anything).
// The command line's "check" shows it; the benchmarks measure against it.
#pragma once

#include <cstdint>

inline constexpr double kLineBytesPerSecond = 57600.0 / 11.0;
inline constexpr double kQuietSeconds = 0.010;  // read interval time-out that ends each reply read

struct DownloadShape {
    int64_t imageBytes = 0;
    int loaderFrames = 0;
    int imageFrames = 0;
    int blocks = 0;
    int64_t bytesToModule = 0;    // answers, frames, control lines
    int64_t bytesFromModule = 0;  // first announcement, sync lines, replies
    double pauseSeconds = 0;      // 0.2 + 0.1 + 5 per block

    int frames() const { return loaderFrames + imageFrames; }
    int64_t wireBytes() const { return bytesToModule + bytesFromModule; }
    // The bytes of the frames the tool sends (first stage and image), in MB
    // (10^6 bytes): the base of the processor time per megabyte.
    double frameMegabytes() const;
    // Every byte on the wire both ways at line rate + the pauses + 10 ms of
    // quiet per frame: no tool can be faster with this module.
    double floorSeconds() const;
};

DownloadShape ShapeOfDownload(int64_t imageBytes);

// The block of each image frame in a download (0-based, in sending order).
// Frames of one block follow each other without a pause; between blocks
// stand the PROG line and its pause.
int BlockOfImageFrame(const DownloadShape& shape, int imageFrame);
