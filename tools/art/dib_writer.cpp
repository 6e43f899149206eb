// dib_writer.cpp - see dib_writer.h.
#include "tools/art/dib_writer.h"

#include <cstdio>

namespace art {
namespace {

// Keeps only the low 8 bits of v, so a caller with a wider value must mask or split it first, as
// the two helpers below do.
void PutU8(std::vector<std::uint8_t>& out, unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); }
void PutU16(std::vector<std::uint8_t>& out, unsigned v) {
    PutU8(out, v & 0xFF);
    PutU8(out, (v >> 8) & 0xFF);
}
// Low half first, and PutU16 puts the low byte first, so 0x12345678 goes out as 78 56 34 12
// whatever the byte order of the host.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// Rows of a DIB always end on a 4-byte boundary.
std::uint32_t RowBytes(int width, int bitCount) {
    // Rounds the bits of a row up to whole 32-bit words. At 24 bits a width of 5 is 120 bits, (120
    // + 31) / 32 = 4 words, so 16 bytes with one byte of padding.
    return ((static_cast<std::uint32_t>(width) * bitCount + 31) / 32) * 4;
}

// The fields add up to the 40 bytes stated in biSize, so their order and widths must not change. A
// positive height marks the rows as bottom-up, which is why both encoders walk y downwards.
void PutInfoHeader(std::vector<std::uint8_t>& out, int width, int height, int bitCount,
                   std::uint32_t imageBytes, std::uint32_t pelsPerMeter) {
    PutU32(out, 40);  // biSize
    PutU32(out, static_cast<std::uint32_t>(width));
    PutU32(out, static_cast<std::uint32_t>(height));
    PutU16(out, 1);  // biPlanes
    PutU16(out, static_cast<unsigned>(bitCount));
    PutU32(out, 0);  // biCompression = BI_RGB
    PutU32(out, imageBytes);
    PutU32(out, pelsPerMeter);
    PutU32(out, pelsPerMeter);
    PutU32(out, 0);  // biClrUsed: the full table for the depth
    PutU32(out, 0);  // biClrImportant
}

// Must pass before EncodeIconDib runs, because that function indexes the pixel and mask vectors
// without checks of its own.
bool Consistent(const IconImage& image) {
    const std::size_t n = static_cast<std::size_t>(image.size) * image.size;
    if (image.size < 1 || image.size > 255 || image.mask.size() != n) return false;
    if (image.bitCount == 32) return image.argb.size() == n;
    if (image.bitCount != 4 && image.bitCount != 8) return false;
    const std::size_t colours = std::size_t{1} << image.bitCount;
    if (image.palette.size() != colours || image.indices.size() != n) return false;
    // A 4-bit index above 15 would spill into the neighbouring pixel's nibble when the two are
    // packed. With 8 bits the table has 256 entries and this test cannot fail.
    for (std::uint8_t index : image.indices)
        if (index >= colours) return false;
    return true;
}

// The DIB of one icon image: header, colour table, XOR rows, AND rows.
std::vector<std::uint8_t> EncodeIconDib(const IconImage& image) {
    const int s = image.size;
    const std::uint32_t xorRow = RowBytes(s, image.bitCount);
    const std::uint32_t andRow = RowBytes(s, 1);
    std::vector<std::uint8_t> out;
    // The height counts the XOR and AND rows together. A 16-pixel image at 4 bits has rows of 8
    // and 4 bytes, so the header says height 32 and 192 image bytes.
    PutInfoHeader(out, s, 2 * s, image.bitCount, (xorRow + andRow) * s, 0);
    for (const Rgba& c : image.palette) {
        PutU8(out, c.b);
        PutU8(out, c.g);
        PutU8(out, c.r);
        PutU8(out, 0);
    }
    for (int y = s - 1; y >= 0; --y) {
        const std::size_t rowStart = out.size();
        for (int x = 0; x < s; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * s + x;
            if (image.bitCount == 32) {
                const Rgba& p = image.argb[i];
                PutU8(out, p.b);
                PutU8(out, p.g);
                PutU8(out, p.r);
                PutU8(out, p.a);
            } else if (image.bitCount == 8) {
                PutU8(out, image.indices[i]);
            } else if (x % 2 == 0) {
                PutU8(out, static_cast<unsigned>(image.indices[i]) << 4);  // high nibble = left pixel
            } else {
                // An odd x fills the low nibble of the byte its left neighbour just appended:
                // indices 3 and 10 give 0x30, then 0x3A. This works because x restarts at 0, an
                // even column, in every row.
                out.back() = static_cast<std::uint8_t>(out.back() | image.indices[i]);
            }
        }
        // Measured from the row's start, so the zero padding comes out right for each depth.
        out.resize(rowStart + xorRow, 0);
    }
    for (int y = s - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(andRow, 0);
        for (int x = 0; x < s; ++x)
            if (image.mask[static_cast<std::size_t>(y) * s + x])
                row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | (0x80u >> (x % 8)));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp24(const Picture& picture) {
    // The sign tests come first, so the casts below only see positive sizes.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height)
        return {};
    const std::uint32_t row = RowBytes(picture.width, 24);
    const std::uint32_t imageBytes = row * picture.height;
    // Pixels follow the two headers directly, as 24-bit images have no colour table here. A 2 x 2
    // picture has 8-byte rows and a file size of 54 + 16 = 70.
    const std::uint32_t offBits = 14 + 40;
    std::vector<std::uint8_t> out;
    out.reserve(offBits + imageBytes);
    PutU8(out, 'B');
    PutU8(out, 'M');
    PutU32(out, offBits + imageBytes);  // bfSize
    PutU16(out, 0);
    PutU16(out, 0);
    PutU32(out, offBits);
    PutInfoHeader(out, picture.width, picture.height, 24, imageBytes, 3780);  // 96 dots per inch
    for (int y = picture.height - 1; y >= 0; --y) {
        const std::size_t rowStart = out.size();
        for (int x = 0; x < picture.width; ++x) {
            const Rgba& p = picture.at(x, y);
            PutU8(out, p.b);
            PutU8(out, p.g);
            PutU8(out, p.r);
        }
        out.resize(rowStart + row, 0);
    }
    return out;
}

// The DIBs are encoded first because each directory entry needs its size and offset. One
// inconsistent image empties the whole result, while an empty list still gives the 6-byte header
// with a count of 0.
std::vector<std::uint8_t> EncodeIco(const std::vector<IconImage>& images) {
    std::vector<std::vector<std::uint8_t>> dibs;
    for (const IconImage& image : images) {
        if (!Consistent(image)) return {};
        dibs.push_back(EncodeIconDib(image));
    }
    std::vector<std::uint8_t> out;
    PutU16(out, 0);  // reserved
    PutU16(out, 1);  // type: icon
    PutU16(out, static_cast<unsigned>(images.size()));
    // The first DIB starts after the 6-byte header and the 16-byte entries, at 38 for two images.
    // Each later offset adds the size before it, so the DIBs must be appended in this same order.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        PutU8(out, static_cast<unsigned>(image.size));
        PutU8(out, static_cast<unsigned>(image.size));
        PutU8(out, image.bitCount == 4 ? 16 : 0);  // colour count; 0 for 256 and more
        PutU8(out, 0);
        PutU16(out, 1);  // planes
        PutU16(out, static_cast<unsigned>(image.bitCount));
        PutU32(out, static_cast<std::uint32_t>(dibs[i].size()));
        PutU32(out, offset);
        offset += static_cast<std::uint32_t>(dibs[i].size());
    }
    for (const auto& dib : dibs) out.insert(out.end(), dib.begin(), dib.end());
    return out;
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. It also flushes
    // buffered bytes, so its failure counts as a failed write.
    return std::fclose(file) == 0 && written;
}

}  // namespace art
