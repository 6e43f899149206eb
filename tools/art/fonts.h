// fonts.h - text of the pictures as outlines, from the DejaVu font files.
//
// The glyphs are taken straight from the font files (QRawFont), unhinted, so
// the pictures come out the same whatever the desktop's font configuration.
// Call after the QGuiApplication exists, from its thread. LoadArtFonts returns
// false (and names the missing file on stderr) when a font file is absent.
#pragma once

#include <QPainterPath>
#include <QString>

namespace art {

enum class Face { Regular, Bold, CondensedBold };

bool LoadArtFonts();

// The outline of `text` with its baseline's left end at (0, 0). `tracking` is
// extra space after every letter, in pixels.
QPainterPath TextPath(const QString& text, double pixelSize, Face face, double tracking = 0);

}  // namespace art
