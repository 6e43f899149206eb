// test_icons.cpp - writing small ICO files for tests.
#include "tests/mfc/test_icons.h"

#include <cstddef>

namespace drovik::mfctest {
namespace {

// Low byte first, as ICO files require: 0x1234 is stored as 34 12. Put32 keeps the same order by
// writing the low half first, so 40 becomes 28 00 00 00.
void Put16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v & 0xFF));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
void Put32(std::vector<unsigned char>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Builds one image in the order the format demands: a 40-byte header, the palette if there is one,
// the colour rows and then the one-bit mask rows.
std::vector<unsigned char> MakeDib(const TestIconImage& image) {
    std::vector<unsigned char> dib;
    const int n = image.size;
    const int bpp = image.bitCount;
    // 4 bits give 16 entries and 8 bits give 256, while 24 and 32 bits carry their colours in the
    // pixels and have no palette.
    const int paletteSize = bpp <= 8 ? (1 << bpp) : 0;
    Put32(dib, 40);
    Put32(dib, static_cast<uint32_t>(n));
    Put32(dib, static_cast<uint32_t>(2 * n));  // colour rows and mask rows
    Put16(dib, 1);
    Put16(dib, static_cast<unsigned>(bpp));
    // The fields so far take 4 + 4 + 4 + 2 + 2 = 16 bytes; these six add 24 and fill the 40
    // announced at the start.
    for (int i = 0; i < 6; ++i) Put32(dib, 0);  // BI_RGB, no sizes or colour counts
    const unsigned char r = (image.rgb >> 16) & 0xFF, g = (image.rgb >> 8) & 0xFF, b = image.rgb & 0xFF;
    for (int i = 0; i < paletteSize; ++i) {
        // Entry 1 is the colour; the rest black.
        dib.push_back(i == 1 ? b : 0);
        dib.push_back(i == 1 ? g : 0);
        dib.push_back(i == 1 ? r : 0);
        dib.push_back(0);
    }
    // Rows are padded to a multiple of four bytes. At 24 bits a width of 17 needs 51 bytes and
    // gets (408 + 31) / 32 * 4 = 52.
    const std::size_t colorStride = ((static_cast<std::size_t>(n) * bpp + 31) / 32) * 4;
    for (int row = 0; row < n; ++row) {  // bottom-up
        std::vector<unsigned char> line(colorStride, 0);
        for (int x = 0; x < n; ++x) {
            // Two pixels share a byte with the left one in the high half, so each full byte
            // becomes 0x11, palette entry 1 twice.
            if (bpp == 4) line[x / 2] |= static_cast<unsigned char>(1 << (x % 2 == 0 ? 4 : 0));
            if (bpp == 8) line[x] = 1;
            if (bpp == 24) {
                line[3 * x] = b;
                line[3 * x + 1] = g;
                line[3 * x + 2] = r;
            }
            if (bpp == 32) {
                // Rows are stored from the bottom up, so the last one written is the top of the
                // picture. Its first pixel gets alpha 0, matching the bit set in the mask below.
                const bool corner = row == n - 1 && x == 0;
                line[4 * x] = b;
                line[4 * x + 1] = g;
                line[4 * x + 2] = r;
                line[4 * x + 3] = corner ? 0 : 255;
            }
        }
        dib.insert(dib.end(), line.begin(), line.end());
    }
    const std::size_t maskStride = ((static_cast<std::size_t>(n) + 31) / 32) * 4;
    for (int row = 0; row < n; ++row) {
        std::vector<unsigned char> line(maskStride, 0);
        if (row == n - 1) line[0] = 0x80;  // the top-left pixel is transparent
        dib.insert(dib.end(), line.begin(), line.end());
    }
    return dib;
}

}  // namespace

std::vector<unsigned char> MakeIconFile(const std::vector<TestIconImage>& images) {
    std::vector<std::vector<unsigned char>> dibs;
    for (const auto& image : images) dibs.push_back(MakeDib(image));
    std::vector<unsigned char> out;
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, static_cast<unsigned>(images.size()));
    // The image data starts after the 6-byte header and one 16-byte entry per image: 6 + 32 = 38
    // for two images. Each entry then moves the offset on by its image's size.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The size has one byte here, so 256 is stored as 0, which is how the format writes that
        // size.
        out.push_back(static_cast<unsigned char>(images[i].size));
        out.push_back(static_cast<unsigned char>(images[i].size));
        out.push_back(images[i].bitCount == 4 ? 16 : 0);
        out.push_back(0);
        Put16(out, 1);
        Put16(out, static_cast<unsigned>(images[i].bitCount));
        Put32(out, static_cast<uint32_t>(dibs[i].size()));
        Put32(out, offset);
        offset += static_cast<uint32_t>(dibs[i].size());
    }
    // The images must follow in the order of their entries, because the offsets above were added
    // up in that order.
    for (const auto& dib : dibs) out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

}  // namespace drovik::mfctest
