// icon_painter.h - draws the application icon: the front of a camera module
// (dark housing, lens with a metal bezel) with an amber download badge.
//
// Sizes 16, 24, 32 and 48 have their own pixel-fitted geometry; other sizes
// scale the 48-pixel design and add detail. The classic style, for the 4-bit
// images, decides every pixel by itself in the 16 VGA colours (no blending).
// Call from the QGuiApplication's thread; never fails.
#pragma once

#include <QImage>

namespace art {

enum class IconStyle { Smooth, Classic16 };

// A size x size ARGB32 (straight alpha) image with a transparent background.
QImage PaintIcon(int size, IconStyle style);

}  // namespace art
