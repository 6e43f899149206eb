// dib_writer.h - byte-exact writers for the Windows bitmap formats the program
// carries: a 24-bit BMP file and an ICO file of uncompressed DIB images.
//
// Every image is written the way the Windows resource tools store them:
// BITMAPINFOHEADER (40 bytes), bottom-up rows padded to 4 bytes, and for icons
// a colour table (4 and 8 bits), the XOR image and the 1-bit AND mask
// (1 = transparent) with the header's height doubled. No PNG-compressed images.
// Single-threaded; the encoders return an empty vector when their input is
// inconsistent (wrong sizes, an index outside the palette).
#pragma once

#include "tools/art/picture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace art {

// One image of an icon file, already reduced to its depth.
struct IconImage {
    int size = 0;                       // width = height, 1..255
    int bitCount = 0;                   // 4, 8 or 32
    std::vector<Rgba> palette;          // 16 (4-bit) or 256 (8-bit) entries; alpha ignored
    std::vector<std::uint8_t> indices;  // size*size palette indices (4 and 8 bits), top row first
    std::vector<Rgba> argb;             // size*size straight-alpha pixels (32 bits), top row first
    std::vector<std::uint8_t> mask;     // size*size, 1 = transparent, top row first
};

// A 24-bit, BI_RGB, bottom-up BMP file (file header + BITMAPINFOHEADER + rows).
// Alpha is dropped.
std::vector<std::uint8_t> EncodeBmp24(const Picture& picture);

// An ICO file holding the images in the given order.
std::vector<std::uint8_t> EncodeIco(const std::vector<IconImage>& images);

// Writes bytes to a file; false when it cannot be written completely.
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace art
