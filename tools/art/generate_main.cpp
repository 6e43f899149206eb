// generate_main.cpp - drovik-art: regenerates every picture of the program.
//
//   drovik-art <res directory>
//
// Writes logo.bmp, Drovik.ico, drovik.png and icons/hicolor/NxN/apps/drovik.png
// under the given directory. The output depends only on this program and the
// DejaVu font files, so a rerun reproduces the committed files byte for byte.
// Exit status 0 on success, 1 when a font or an output file cannot be handled.
#include "tools/art/dib_writer.h"
#include "tools/art/fonts.h"
#include "tools/art/icon_painter.h"
#include "tools/art/logo_painter.h"
#include "tools/art/palette.h"

#include <QDir>
#include <QGuiApplication>
#include <QFileInfo>
#include <QImage>

#include <cstdio>
#include <string>

namespace {

art::Picture ToPicture(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    art::Picture picture(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            picture.at(x, y) = {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    }
    return picture;
}

bool Write(const QString& path, const std::vector<std::uint8_t>& bytes) {
    if (!bytes.empty() && art::WriteFileBytes(path.toStdString(), bytes)) return true;
    std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
    return false;
}

bool WritePng(const QString& path, const QImage& image) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (image.save(path, "PNG", 0)) return true;  // 0: strongest compression
    std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: drovik-art <res directory>\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!art::LoadArtFonts()) return 1;
    const QString res = QString::fromLocal8Bit(argv[1]);

    bool ok = Write(res + "/logo.bmp", art::EncodeBmp24(ToPicture(art::PaintLogo())));

    // The icon group's images in their directory order. Palette images are
    // composed over the light grey of a dialog where their edges are soft.
    const art::Rgba matte{0xE4, 0xE2, 0xDE, 255};
    struct Entry {
        int size, bits;
    };
    const Entry order[] = {{24, 4}, {16, 4}, {48, 8}, {32, 8}, {24, 8}, {16, 8}, {48, 32}, {32, 32}, {24, 32}, {16, 32}};
    std::vector<art::IconImage> images;
    for (const Entry& e : order) {
        const QImage drawn = art::PaintIcon(e.size, e.bits == 4 ? art::IconStyle::Classic16 : art::IconStyle::Smooth);
        images.push_back(art::ReduceIcon(ToPicture(drawn), e.bits, matte));
    }
    ok = Write(res + "/Drovik.ico", art::EncodeIco(images)) && ok;

    ok = WritePng(res + "/drovik.png", art::PaintIcon(256, art::IconStyle::Smooth)) && ok;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/icons/hicolor/%2x%2/apps/drovik.png").arg(res).arg(size);
        ok = WritePng(dir, art::PaintIcon(size, art::IconStyle::Smooth)) && ok;
    }
    return ok ? 0 : 1;
}
