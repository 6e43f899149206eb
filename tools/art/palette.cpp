// palette.cpp - see palette.h.
#include "tools/art/palette.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

namespace art {
namespace {

// Reduces a rendered picture to the pixels, mask and colour table of one icon image. ReduceIcon
// copies the pixels for 32 bits; for the palette depths it first turns alpha into the mask,
// composes the opaque pixels over the matte and counts their colours. Only then can it settle the
// palette, since MedianCut works from that count, and at the end it maps each opaque pixel to its
// nearest entry. Nothing random or dependent on memory layout enters the result, so equal input
// gives equal output.
constexpr int kOpaqueAlpha = 128;

// Distance that weights the channels roughly as the eye does ("redmean").
long Distance(const Rgba& a, const Rgba& b) {
    const long rMean = (static_cast<long>(a.r) + b.r) / 2;
    const long dr = static_cast<long>(a.r) - b.r;
    const long dg = static_cast<long>(a.g) - b.g;
    const long db = static_cast<long>(a.b) - b.b;
    // The result is a weighted square without the root, which is enough for comparing. From black,
    // a step of 16 costs 520 in red, 1024 in green and 767 in blue; towards bright red the red
    // weight rises and the blue one falls.
    return ((512 + rMean) * dr * dr >> 8) + 4 * dg * dg + ((767 - rMean) * db * db >> 8);
}

std::uint8_t Nearest(const std::vector<Rgba>& palette, const Rgba& c) {
    std::size_t best = 0;
    // The palette must have at least one entry. Only a strictly smaller distance replaces the
    // best, so among equal entries the lowest index wins.
    long bestDistance = Distance(palette[0], c);
    for (std::size_t i = 1; i < palette.size(); ++i) {
        const long d = Distance(palette[i], c);
        if (d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return static_cast<std::uint8_t>(best);
}

Rgba OverMatte(const Rgba& p, const Rgba& matte) {
    // Adding 127 rounds to the nearest value: 255 over 0 at alpha 128 gives 32767 / 255 = 128. At
    // alpha 255 the foreground comes back unchanged.
    auto mix = [&](int fg, int bg) { return static_cast<std::uint8_t>((fg * p.a + bg * (255 - p.a) + 127) / 255); };
    return {mix(p.r, matte.r), mix(p.g, matte.g), mix(p.b, matte.b), 255};
}

struct ColourCount {
    Rgba colour;
    long count;
};

using Box = std::vector<ColourCount>;

int Channel(const Rgba& c, int channel) { return channel == 0 ? c.r : channel == 1 ? c.g : c.b; }

// The channel with the widest spread in the box and that spread.
std::pair<int, int> WidestChannel(const Box& box) {
    // Starting at -1 lets even a box of one colour yield a channel, with range 0; on a tie red
    // goes before green and green before blue.
    int bestChannel = 0, bestRange = -1;
    for (int ch = 0; ch < 3; ++ch) {
        int lo = 255, hi = 0;
        for (const ColourCount& cc : box) {
            lo = std::min(lo, Channel(cc.colour, ch));
            hi = std::max(hi, Channel(cc.colour, ch));
        }
        if (hi - lo > bestRange) {
            bestRange = hi - lo;
            bestChannel = ch;
        }
    }
    return {bestChannel, bestRange};
}

Rgba Average(const Box& box) {
    long r = 0, g = 0, b = 0, n = 0;
    // Colours weigh by their pixel count, and n / 2 rounds: 10 three times and 20 once give (50 +
    // 2) / 4 = 13. The box must not be empty, or n would be 0.
    for (const ColourCount& cc : box) {
        r += cc.colour.r * cc.count;
        g += cc.colour.g * cc.count;
        b += cc.colour.b * cc.count;
        n += cc.count;
    }
    return {static_cast<std::uint8_t>((r + n / 2) / n), static_cast<std::uint8_t>((g + n / 2) / n),
            static_cast<std::uint8_t>((b + n / 2) / n), 255};
}

// Median cut: split the box with the widest weighted spread until `wanted` boxes.
std::vector<Rgba> MedianCut(const std::map<std::uint32_t, long>& histogram, std::size_t wanted) {
    Box all;
    // The map is walked in key order, so the boxes start out the same for the same picture.
    for (const auto& [key, count] : histogram)
        all.push_back({{static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                        static_cast<std::uint8_t>(key), 255},
                       count});
    // Few enough colours are kept exactly. An empty histogram, from a picture without opaque
    // pixels, also leaves here, so Average never sees an empty box.
    if (all.size() <= wanted) {
        std::vector<Rgba> exact;
        for (const ColourCount& cc : all) exact.push_back(cc.colour);
        return exact;
    }
    std::vector<Box> boxes{all};
    while (boxes.size() < wanted) {
        std::size_t pick = boxes.size();
        double pickScore = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].size() < 2) continue;
            long weight = 0;
            for (const ColourCount& cc : boxes[i]) weight += cc.count;
            // The weight stops counting at 64 pixels so that large, nearly flat areas don't take
            // all the splits. A range of 100 with 10 pixels scores 1000, a range of 20 with 5000
            // pixels 1280.
            const double score = static_cast<double>(WidestChannel(boxes[i]).second) * std::min(weight, 64L);
            if (score > pickScore) {
                pickScore = score;
                pick = i;
            }
        }
        if (pick == boxes.size()) break;
        Box box = std::move(boxes[pick]);
        const int ch = WidestChannel(box).first;
        // The stable sort keeps colours with an equal channel in their earlier order, so the cut
        // doesn't depend on the library's sort.
        std::stable_sort(box.begin(), box.end(), [ch](const ColourCount& a, const ColourCount& b) {
            return Channel(a.colour, ch) < Channel(b.colour, ch);
        });
        long total = 0, running = 0;
        for (const ColourCount& cc : box) total += cc.count;
        // Cuts after the first colour at which half the pixels are reached, but leaves at least
        // one colour on each side. Counts 6, 2, 2 cut after the first; counts 1, 1, 6, 2 cut after
        // the third.
        std::size_t cut = 1;
        for (; cut < box.size() - 1; ++cut) {
            running += box[cut - 1].count;
            if (running * 2 >= total) break;
        }
        boxes[pick] = Box(box.begin(), box.begin() + static_cast<long>(cut));
        boxes.push_back(Box(box.begin() + static_cast<long>(cut), box.end()));
    }
    std::vector<Rgba> palette;
    for (const Box& box : boxes) palette.push_back(Average(box));
    return palette;
}

}  // namespace

const std::vector<Rgba>& ClassicPalette16() {
    // The position of a colour is the index stored in the image, so the order is fixed; black must
    // stay first because transparent pixels use index 0.
    static const std::vector<Rgba> palette = {
        {0x00, 0x00, 0x00, 255}, {0x80, 0x00, 0x00, 255}, {0x00, 0x80, 0x00, 255}, {0x80, 0x80, 0x00, 255},
        {0x00, 0x00, 0x80, 255}, {0x80, 0x00, 0x80, 255}, {0x00, 0x80, 0x80, 255}, {0xC0, 0xC0, 0xC0, 255},
        {0x80, 0x80, 0x80, 255}, {0xFF, 0x00, 0x00, 255}, {0x00, 0xFF, 0x00, 255}, {0xFF, 0xFF, 0x00, 255},
        {0x00, 0x00, 0xFF, 255}, {0xFF, 0x00, 0xFF, 255}, {0x00, 0xFF, 0xFF, 255}, {0xFF, 0xFF, 0xFF, 255},
    };
    return palette;
}

IconImage ReduceIcon(const Picture& rendered, int bitCount, Rgba matte) {
    IconImage image;
    image.size = rendered.width;
    image.bitCount = bitCount;
    const std::size_t n = rendered.pixels.size();
    image.mask.assign(n, 0);
    if (bitCount == 32) {
        image.argb = rendered.pixels;
        for (std::size_t i = 0; i < n; ++i) {
            if (image.argb[i].a == 0) {
                // Clears the colour left under fully transparent pixels. Pixels with any alpha
                // above 0 keep their value and a mask of 0.
                image.argb[i] = {0, 0, 0, 0};
                image.mask[i] = 1;
            }
        }
        return image;
    }
    std::vector<Rgba> colours(n);
    std::map<std::uint32_t, long> histogram;
    for (std::size_t i = 0; i < n; ++i) {
        // Alpha 127 becomes transparent and 128 opaque; transparent pixels are not counted, so
        // they take no palette entries.
        if (rendered.pixels[i].a < kOpaqueAlpha) {
            image.mask[i] = 1;
            continue;
        }
        colours[i] = OverMatte(rendered.pixels[i], matte);
        // The key is 0xRRGGBB, so (0xF5, 0xA6, 0x23) counts under 0xF5A623; MedianCut unpacks it
        // with the same shifts.
        ++histogram[(static_cast<std::uint32_t>(colours[i].r) << 16) | (colours[i].g << 8) | colours[i].b];
    }
    if (bitCount == 4) {
        image.palette = ClassicPalette16();
    } else {
        // Entry 0 stays black for the transparent pixels; the image's colours follow.
        image.palette = {Rgba{0, 0, 0, 255}};
        std::vector<Rgba> chosen = MedianCut(histogram, 255);
        image.palette.insert(image.palette.end(), chosen.begin(), chosen.end());
        // At most 1 + 255 entries exist here, so this only pads. The padding is never chosen: it
        // equals entry 0, which wins ties by its lower index.
        image.palette.resize(256, Rgba{0, 0, 0, 255});
    }
    image.indices.assign(n, 0);
    // Masked pixels keep the 0 set by assign.
    for (std::size_t i = 0; i < n; ++i)
        if (!image.mask[i]) image.indices[i] = Nearest(image.palette, colours[i]);
    return image;
}

}  // namespace art
