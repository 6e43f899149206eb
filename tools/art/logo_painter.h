// logo_painter.h - draws the main window's logo picture: a Palmor camera module
// with its lens and the download badge on a dark panel, and the product's name.
//
// Call from the QGuiApplication's thread after LoadArtFonts; never fails.
#pragma once

#include <QImage>

namespace art {

constexpr int kLogoWidth = 326;
constexpr int kLogoHeight = 207;

// An opaque kLogoWidth x kLogoHeight RGB32 image.
QImage PaintLogo();

}  // namespace art
