// picture.h - a plain RGBA picture, the common currency of the art generator.
//
// Pixels are stored top row first, straight (not premultiplied) alpha.
// Used from the generator's single thread only; nothing here can fail.
#pragma once

#include <cstdint>
#include <vector>

namespace art {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;  // width * height, row 0 is the top row

    Picture() = default;
    Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
    Rgba& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

}  // namespace art
