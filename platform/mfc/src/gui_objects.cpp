// gui_objects.cpp - decoding icon groups, choosing an icon image for a size,
// and loading icons and bitmaps from the resources.
#include "platform/mfc/internal/gui_objects.h"

#include "platform/mfc/afx_resource.h"

#include <QPixmap>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

namespace drovik::mfc {
namespace {

// Turns icon groups and bitmaps from the resources into QImages and hands out handles to them. The
// loaders find the data by id or name, decode it under a mutex and keep the result, so a repeated
// load of the same data gives the same handle. Icon decoding walks the group's directory, takes
// each entry as a PNG or a DIB and drops those that fail. Code that needs an icon asks for a size
// and gets the best stored image, scaled if no width matches.
uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One image of an icon: a BITMAPINFOHEADER, a colour table for up to 8 bits,
// the colour bits (rows bottom-up, each padded to 4 bytes), then the 1-bit
// AND mask (set bits are transparent). The header's height counts both.
bool DecodeIconDib(const unsigned char* p, size_t n, IconImageData& out) {
    if (n < 40) return false;
    const uint32_t headerSize = Le32(p);
    if (headerSize < 40 || headerSize > n) return false;
    const int width = static_cast<int32_t>(Le32(p + 4));
    // A stored 64 gives 32 rows. A negative height, which marks top-down rows, halves to zero or
    // less and is refused below.
    const int height = static_cast<int32_t>(Le32(p + 8)) / 2;
    const int bitCount = Le16(p + 14);
    const uint32_t compression = Le32(p + 16);
    const uint32_t colorsUsed = Le32(p + 32);
    if (compression != 0 || width <= 0 || width > 256 || height <= 0 || height > 256) return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) return false;

    // A colour count of zero means the full table, for example 16 entries at 4 bits.
    const size_t paletteSize = bitCount <= 8 ? (colorsUsed != 0 ? colorsUsed : (1u << bitCount)) : 0;
    if (paletteSize > 256) return false;
    const size_t paletteOffset = headerSize;
    const size_t colorOffset = paletteOffset + 4 * paletteSize;
    // Rows round up to whole 32-bit units: 20 pixels at 4 bits are 80 bits, (80 + 31) / 32 = 3
    // units, so 12 bytes.
    const size_t colorStride = ((static_cast<size_t>(width) * bitCount + 31) / 32) * 4;
    const size_t maskOffset = colorOffset + colorStride * height;
    const size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    if (maskOffset > n) return false;
    const bool hasMask = maskOffset + maskStride * height <= n;
    if (!hasMask && bitCount != 32) return false;  // only alpha images can do without a mask

    QImage image(width, height, QImage::Format_ARGB32);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = p + colorOffset + colorStride * (height - 1 - y);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            QRgb pixel = 0;
            if (bitCount <= 8) {
                const int bitPos = x * bitCount;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 1 gives bitPos 4 and
                // shift 8 - 4 - 4 = 0, the low half of the byte.
                const int shift = 8 - bitCount - (bitPos % 8);
                const unsigned index = (row[bitPos / 8] >> shift) & ((1u << bitCount) - 1);
                // A table may be shorter than the bit depth allows; an index beyond it fails the
                // whole image instead of reading other data as a colour.
                if (index >= paletteSize) return false;
                const unsigned char* c = p + paletteOffset + 4 * index;
                pixel = qRgb(c[2], c[1], c[0]);
            } else if (bitCount == 24) {
                const unsigned char* c = row + 3 * x;
                pixel = qRgb(c[2], c[1], c[0]);
            } else {
                const unsigned char* c = row + 4 * x;
                pixel = qRgba(c[2], c[1], c[0], c[3]);
                anyAlpha = anyAlpha || c[3] != 0;
            }
            line[x] = pixel;
        }
    }
    // A 32-bit image whose alpha bytes are all zero would be invisible, so its alpha is ignored:
    // the mask, if there is one, decides, and the remaining pixels become opaque.
    const bool useAlpha = bitCount == 32 && anyAlpha;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const unsigned char* mask = hasMask ? p + maskOffset + maskStride * (height - 1 - y) : nullptr;
        for (int x = 0; x < width; ++x) {
            if (useAlpha) continue;
            const bool transparent = mask != nullptr && ((mask[x / 8] >> (7 - x % 8)) & 1) != 0;
            line[x] = transparent ? qRgba(0, 0, 0, 0) : (line[x] | 0xFF000000u);
        }
    }
    out.width = width;
    out.height = height;
    out.bitCount = bitCount;
    out.image = image;
    return true;
}

struct LoadedObjects {
    // Held through lookup, decoding and storing, so two threads that ask for the same resource
    // cannot both decode it.
    std::mutex mutex;
    // Keyed by the registered bytes (pinned by the objects), so a
    // re-registered resource loads afresh and old handles stay valid.
    std::map<const void*, std::unique_ptr<HICON__>> icons;
    std::map<const void*, std::unique_ptr<HBITMAP__>> bitmaps;
};

LoadedObjects& Loaded() {
    static LoadedObjects loaded;
    return loaded;
}

}  // namespace

// Expects a 6-byte header (0, type 1, count) followed by 16-byte entries whose offsets count from
// the start of the data. A wrong header or a directory longer than the data gives an empty list,
// while a bad entry is skipped and the others are kept.
std::vector<IconImageData> DecodeIconGroup(const unsigned char* data, size_t size) {
    std::vector<IconImageData> images;
    if (data == nullptr || size < 6 || Le16(data) != 0 || Le16(data + 2) != 1) return images;
    const size_t count = Le16(data + 4);
    if (6 + 16 * count > size) return images;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* entry = data + 6 + 16 * i;
        const size_t length = Le32(entry + 8);
        const size_t offset = Le32(entry + 12);
        // Subtracting avoids the sum offset + length, which could wrap where size_t has 32 bits.
        if (offset > size || length > size - offset) continue;
        const unsigned char* bytes = data + offset;
        IconImageData image;
        static const unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (length >= 8 && std::equal(pngSignature, pngSignature + 8, bytes)) {
            image.image = QImage::fromData(bytes, static_cast<int>(length), "PNG")
                              .convertToFormat(QImage::Format_ARGB32);
            if (image.image.isNull()) continue;
            // The size is that of the decoded picture, not the one in the directory entry.
            image.width = image.image.width();
            image.height = image.image.height();
            image.bitCount = 32;
        } else if (!DecodeIconDib(bytes, length, image)) {
            continue;
        }
        images.push_back(std::move(image));
    }
    return images;
}

// Compares widths only. For size 32, an icon with widths 16, 48 and 256 gives the 48 scaled down,
// and one with 16 and 24 gives the 24 scaled up. An exact match is returned as stored; a null or
// empty icon gives a null image.
QImage IconImageForSize(HICON icon, int size) {
    if (icon == nullptr || icon->images.empty()) return QImage();
    const IconImageData* best = nullptr;
    for (const auto& image : icon->images) {  // that size, most colours
        if (image.width == size && (best == nullptr || image.bitCount > best->bitCount)) best = &image;
    }
    if (best != nullptr) return best->image;
    for (const auto& image : icon->images) {  // the nearest larger one
        if (image.width > size && (best == nullptr || image.width < best->width ||
                                   (image.width == best->width && image.bitCount > best->bitCount))) {
            best = &image;
        }
    }
    if (best == nullptr) {  // the largest
        for (const auto& image : icon->images) {
            if (best == nullptr || image.width > best->width ||
                (image.width == best->width && image.bitCount > best->bitCount)) {
                best = &image;
            }
        }
    }
    return best->image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Adds one pixmap for each distinct width. Images that share a width but differ in depth collapse
// into one, because the size lookup picks the one with most colours.
QIcon IconToQIcon(HICON icon) {
    QIcon result;
    if (icon == nullptr) return result;
    std::vector<int> sizes;
    for (const auto& image : icon->images) {
        if (std::find(sizes.begin(), sizes.end(), image.width) == sizes.end()) sizes.push_back(image.width);
    }
    for (int size : sizes) result.addPixmap(QPixmap::fromImage(IconImageForSize(icon, size)));
    return result;
}

HICON LoadIconResource(UINT id) {
    auto data = AfxFindIconData(id);
    if (!data) return nullptr;
    LoadedObjects& loaded = Loaded();
    std::lock_guard lock(loaded.mutex);
    auto& slot = loaded.icons[data.get()];
    if (!slot) {
        auto icon = std::make_unique<HICON__>();
        icon->data = data;
        icon->images = DecodeIconGroup(data->data(), data->size());
        if (icon->images.empty()) {
            // The lookup above created an empty slot; removing it leaves no trace of the failure,
            // and a later call tries again.
            loaded.icons.erase(data.get());
            return nullptr;
        }
        slot = std::move(icon);
    }
    return slot.get();
}

// Works like the icon loader, with Qt's BMP reader as the decoder. The cache owns the returned
// object, so callers must not delete it; data that is not found or cannot be decoded gives null.
HBITMAP LoadBitmapResource(LPCSTR name) {
    auto data = AfxFindBitmapData(name);
    if (!data) return nullptr;
    LoadedObjects& loaded = Loaded();
    std::lock_guard lock(loaded.mutex);
    auto& slot = loaded.bitmaps[data.get()];
    if (!slot) {
        auto bitmap = std::make_unique<HBITMAP__>();
        bitmap->data = data;
        bitmap->image = QImage::fromData(data->data(), static_cast<int>(data->size()), "BMP");
        if (bitmap->image.isNull()) {
            loaded.bitmaps.erase(data.get());
            return nullptr;
        }
        slot = std::move(bitmap);
    }
    return slot.get();
}

}  // namespace drovik::mfc
