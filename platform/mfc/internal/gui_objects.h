// gui_objects.h - what the opaque handles HICON, HBITMAP, HDC and HMENU
// stand for, and the loading of icons and bitmaps from the resources.
//
// Icons: an ICO file (an icon group) is decoded into all of its images;
// uncompressed device-independent bitmaps of 1, 4, 8, 24 and 32 bits with
// their AND mask (32-bit images use their alpha channel when it is not all
// zero), and PNG images. For a wanted size the best image is the one of that
// size with the most colours; failing that the nearest larger one scaled
// down, failing that the largest scaled up. Loading the same resource again
// returns the same handle; handles live as long as the process.
//
// Thread rules: decoding (DecodeIconGroup) on any thread; everything that
// makes pixmaps, icons or painters on the user-interface thread.
// Failures: the loaders return nullptr for a missing or undecodable resource;
// DecodeIconGroup returns no images for bad data.
#pragma once

#include "platform/mfc/afx_types.h"

#include <QIcon>
#include <QImage>
#include <QPointer>

#include <memory>
#include <vector>

class QMenu;
class QPainter;
class QWidget;

struct IconImageData {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    QImage image;  // ARGB32
};

struct HICON__ {
    std::shared_ptr<const std::vector<unsigned char>> data;  // pins the bytes the icon came from
    std::vector<IconImageData> images;
};

struct HBITMAP__ {
    std::shared_ptr<const std::vector<unsigned char>> data;
    QImage image;
};

struct HDC__ {
    QPainter* painter = nullptr;
    HWND hwnd = nullptr;
};

struct HMENU__ {
    QPointer<QMenu> menu;
};

namespace drovik::mfc {

std::vector<IconImageData> DecodeIconGroup(const unsigned char* data, size_t size);
// The best image for a square size (see above); a null image for no icon.
QImage IconImageForSize(HICON icon, int size);
// Every size of the icon, one image per size (the best of that size).
QIcon IconToQIcon(HICON icon);

HICON LoadIconResource(UINT id);
HBITMAP LoadBitmapResource(LPCSTR name);

}  // namespace drovik::mfc
