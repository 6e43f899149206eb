// fonts.cpp - see fonts.h.
#include "tools/art/fonts.h"

#include <QRawFont>
#include <QTransform>

#include <cstdio>

namespace art {
namespace {

// Outlines are taken at this size and scaled, so fractional sizes come out exact.
constexpr double kDesignSize = 256;

// Indexed by the value of Face, so a new enumerator needs a larger array. LoadArtFonts must fill
// the slots before TextPath reads them.
QRawFont g_faces[3];

bool Load(Face face, const char* file) {
    const QString path = QStringLiteral("/usr/share/fonts/truetype/dejavu/") + QString::fromLatin1(file);
    QRawFont font(path, kDesignSize, QFont::PreferNoHinting);
    if (!font.isValid()) {
        std::fprintf(stderr, "font file missing or unreadable: %s (package fonts-dejavu-core)\n",
                     path.toLocal8Bit().constData());
        return false;
    }
    g_faces[static_cast<int>(face)] = font;
    return true;
}

}  // namespace

bool LoadArtFonts() {
    // Each result is kept separately, so one run reports every font that fails instead of stopping
    // at the first.
    const bool regular = Load(Face::Regular, "DejaVuSans.ttf");
    const bool bold = Load(Face::Bold, "DejaVuSans-Bold.ttf");
    const bool condensed = Load(Face::CondensedBold, "DejaVuSansCondensed-Bold.ttf");
    return regular && bold && condensed;
}

QPainterPath TextPath(const QString& text, double pixelSize, Face face, double tracking) {
    const QRawFont& font = g_faces[static_cast<int>(face)];
    const QList<quint32> glyphs = font.glyphIndexesForString(text);
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances);
    const double scale = pixelSize / kDesignSize;
    QPainterPath path;
    double x = 0;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        QPainterPath glyph = font.pathForGlyph(glyphs[i]);
        // The outline is scaled first and then moved, so x stays in output pixels. At pixelSize 32
        // the scale is 0.125, and an advance of 160 moves the next glyph by 20 plus tracking.
        path.addPath(QTransform().translate(x, 0).scale(scale, scale).map(glyph));
        x += advances[i].x() * scale + tracking;
    }
    return path;
}

}  // namespace art
