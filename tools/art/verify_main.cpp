// verify_main.cpp - drovik-art-verify: checks the committed pictures byte by byte.
//
//   drovik-art-verify <res directory> [--preview <directory>]
//
// Parses res/logo.bmp and res/Drovik.ico with a reader of its own (it shares no
// code with the generator's writer) and checks every size, depth, row length,
// colour table and AND mask the program's resources need. With --preview it
// decodes every image and writes PNG sheets to look at. Prints one line per
// failed check; exit status 0 when all checks pass, 1 otherwise.
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Checks the finished pictures and text files against sizes, offsets and values written out here,
// and counts every deviation. VerifyLogo and VerifyIcon decode the raw bytes into images while
// checking them; those images then go to the comparison with Qt's readers and, on request, to the
// previews. A failed check doesn't end the run. A picture that can't be decoded becomes a null
// image, which the later steps pass over. All results meet in this counter, which decides the exit
// status.
int g_failures = 0;

// The text names the condition that should hold, so a printed line reads as the requirement that
// was not met.
void Check(bool condition, const std::string& what) {
    if (!condition) {
        ++g_failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

// A file that can't be opened yields an empty vector and shows up as failed size or content
// checks. Binary mode and the stream buffer iterators keep every byte, line ends and blanks
// included.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads little-endian: the bytes 0x46 0x01 give 326. Past the end it returns 0xFFFFFFFF, which no
// 16-bit field can hold, so the comparison at the caller fails instead of reading outside the
// vector.
std::uint32_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return at + 2 <= b.size() ? b[at] | (b[at + 1] << 8) : 0xFFFFFFFFu;
}
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The range is tested for all four bytes first, so neither half can return its own
    // out-of-range value into the sum.
    return at + 4 <= b.size() ? U16(b, at) | (U16(b, at + 2) << 16) : 0xFFFFFFFFu;
}

// Rows are padded to whole groups of 4 bytes: 326 pixels of 24 bits are 7824 bits, rounded up to
// 245 groups or 980 bytes. A mask row of 16 pixels still takes 4.
std::uint32_t Stride(std::uint32_t width, std::uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// There is no bounds check here; callers must already know that the whole row lies inside the
// data. A row without padding passes.
bool PaddingIsZero(const std::vector<std::uint8_t>& b, std::size_t rowStart, std::uint32_t used, std::uint32_t stride) {
    for (std::uint32_t i = used; i < stride; ++i)
        if (b[rowStart + i] != 0) return false;
    return true;
}

// ---- logo.bmp ------------------------------------------------------------

QImage VerifyLogo(const std::string& path) {
    const std::vector<std::uint8_t> b = ReadAll(path);
    const std::string n = "logo.bmp: ";
    const std::uint32_t stride = 980, rows = 207;
    Check(b.size() == 54 + stride * rows, n + "file is 54 + 207 * 980 bytes (is " + std::to_string(b.size()) + ")");
    // The signature below is read by plain indexing, so a file shorter than its headers must stop
    // here.
    if (b.size() < 54) return {};
    Check(b[0] == 'B' && b[1] == 'M', n + "signature BM");
    Check(U32(b, 2) == b.size(), n + "bfSize equals the file size");
    Check(U16(b, 6) == 0 && U16(b, 8) == 0, n + "reserved fields are 0");
    Check(U32(b, 10) == 54, n + "pixels start at byte 54 (no colour table)");
    Check(U32(b, 14) == 40, n + "BITMAPINFOHEADER of 40 bytes");
    Check(U32(b, 18) == 326, n + "width 326");
    // The value is read unsigned, so a negative height, which marks a top-down bitmap, appears as
    // a huge number and fails.
    Check(U32(b, 22) == 207, n + "height +207 (bottom-up)");
    Check(U16(b, 26) == 1, n + "one plane");
    Check(U16(b, 28) == 24, n + "24 bits per pixel");
    Check(U32(b, 30) == 0, n + "BI_RGB (uncompressed)");
    Check(U32(b, 34) == 0 || U32(b, 34) == stride * rows, n + "biSizeImage 0 or 202860");
    Check(U32(b, 46) == 0, n + "biClrUsed 0");
    Check(Stride(326, 24) == stride && 326 * 3 == 978, n + "rows of 978 pixel bytes + 2 padding");
    // The pixel loop indexes without checks and relies on the exact size; any other length ends
    // with a null image.
    if (b.size() != 54 + stride * rows) return {};
    QImage image(326, 207, QImage::Format_RGB32);
    bool padding = true;
    for (std::uint32_t y = 0; y < rows; ++y) {
        // The last row of the picture is stored first: y = 0 is read at 54 + 206 * 980 and y = 206
        // at byte 54.
        const std::size_t row = 54 + static_cast<std::size_t>(rows - 1 - y) * stride;
        // Once one row fails the others are not looked at, so bad padding gives a single message.
        padding = padding && PaddingIsZero(b, row, 978, stride);
        // Pixels are stored as blue, green, red, hence the reversed offsets.
        for (int x = 0; x < 326; ++x)
            image.setPixel(x, static_cast<int>(y), qRgb(b[row + 3 * x + 2], b[row + 3 * x + 1], b[row + 3 * x]));
    }
    Check(padding, n + "row padding bytes are 0");
    return image;
}

// ---- Drovik.ico ------------------------------------------------------------

struct Expected {
    std::uint32_t size, bits;
};
// The order of the images in the file. VerifyIcon, the Qt comparison and the previews all index
// this table by position, and the zoom sheets count on the six palette images coming before the
// four with alpha.
const Expected kIconOrder[] = {{24, 4}, {16, 4}, {48, 8}, {32, 8}, {24, 8}, {16, 8}, {48, 32}, {32, 32}, {24, 32}, {16, 32}};

// The expected colours as 0xRRGGBB in index order, kept apart from the generator's table so that a
// mistake there can't confirm itself.
const std::uint32_t kClassic16[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                      0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

// Decodes one icon image to straight-alpha ARGB, checking it on the way.
QImage VerifyIconImage(const std::vector<std::uint8_t>& b, int index, std::uint32_t offset, std::uint32_t bytes) {
    const Expected e = kIconOrder[index];
    const std::string n = "Drovik.ico image " + std::to_string(index + 1) + " (" + std::to_string(e.size) + "x" +
                          std::to_string(e.size) + ", " + std::to_string(e.bits) + " bits): ";
    if (offset + 40 > b.size() || offset + bytes > b.size()) {
        Check(false, n + "lies inside the file");
        return {};
    }
    Check(!(b[offset] == 0x89 && b[offset + 1] == 'P'), n + "is not PNG-compressed");
    Check(U32(b, offset) == 40, n + "BITMAPINFOHEADER of 40 bytes");
    Check(U32(b, offset + 4) == e.size, n + "biWidth");
    Check(U32(b, offset + 8) == 2 * e.size, n + "biHeight is twice the size (XOR image + AND mask)");
    Check(U16(b, offset + 12) == 1, n + "one plane");
    Check(U16(b, offset + 14) == e.bits, n + "biBitCount");
    Check(U32(b, offset + 16) == 0, n + "BI_RGB (uncompressed)");
    Check(U32(b, offset + 32) == 0, n + "biClrUsed 0 (full colour table)");
    const std::uint32_t colours = e.bits == 32 ? 0 : 1u << e.bits;
    const std::uint32_t xorStride = Stride(e.size, e.bits), andStride = Stride(e.size, 1);
    // For 16 x 16 at 4 bits this is 40 + 64 + (8 + 4) * 16 = 296 bytes; for 48 x 48 at 8 bits, 40
    // + 1024 + (48 + 8) * 48 = 3752.
    const std::uint32_t expectedBytes = 40 + 4 * colours + (xorStride + andStride) * e.size;
    Check(bytes == expectedBytes, n + "size is header + colour table + XOR rows + AND rows (" + std::to_string(bytes) +
                                      " vs " + std::to_string(expectedBytes) + ")");
    // Everything below finds the table and rows by computed offsets without further range checks,
    // so it may only run when the length is exactly as expected.
    if (bytes != expectedBytes) return {};
    const std::uint32_t sizeImage = U32(b, offset + 20);
    Check(sizeImage == 0 || sizeImage == (xorStride + andStride) * e.size, n + "biSizeImage 0 or XOR + AND bytes");

    const std::size_t table = offset + 40;
    std::vector<QRgb> palette(colours);
    bool classic = true;
    for (std::uint32_t i = 0; i < colours; ++i) {
        // Table entries are blue, green, red and a reserved byte; qRgb makes each colour fully
        // opaque.
        palette[i] = qRgb(b[table + 4 * i + 2], b[table + 4 * i + 1], b[table + 4 * i]);
        Check(b[table + 4 * i + 3] == 0, n + "colour table reserved byte is 0");
        // The mask drops the alpha of 255 that qRgb adds, because the expected values have none.
        if (e.bits == 4 && (palette[i] & 0xFFFFFF) != kClassic16[i]) classic = false;
    }
    if (e.bits == 4) Check(classic, n + "uses the classic 16-colour palette");

    const std::size_t xorStart = table + 4 * colours;
    // The AND mask follows the last XOR row directly; both are stored bottom row first.
    const std::size_t andStart = xorStart + static_cast<std::size_t>(xorStride) * e.size;
    QImage image(static_cast<int>(e.size), static_cast<int>(e.size), QImage::Format_ARGB32);
    bool padding = true, blackUnderMask = true, alphaMatchesMask = true;
    int transparent = 0, partial = 0;
    for (std::uint32_t y = 0; y < e.size; ++y) {
        const std::size_t xorRow = xorStart + static_cast<std::size_t>(e.size - 1 - y) * xorStride;
        const std::size_t andRow = andStart + static_cast<std::size_t>(e.size - 1 - y) * andStride;
        // Used bytes are rounded up to whole bytes: a mask row of 24 pixels uses 3 of its 4 bytes,
        // leaving one to check.
        padding = padding && PaddingIsZero(b, xorRow, (e.size * e.bits + 7) / 8, xorStride) &&
                  PaddingIsZero(b, andRow, (e.size + 7) / 8, andStride);
        for (std::uint32_t x = 0; x < e.size; ++x) {
            // The leftmost pixel is the highest bit: x = 10 is read from byte 1, shifted right by
            // 5.
            const bool masked = (b[andRow + x / 8] >> (7 - x % 8)) & 1;
            transparent += masked;
            QRgb pixel;
            if (e.bits == 32) {
                const std::size_t p = xorRow + 4 * x;
                pixel = qRgba(b[p + 2], b[p + 1], b[p], b[p + 3]);
                // With 32 bits the mask has to agree with the alpha in both directions: set where
                // alpha is 0 and clear everywhere else.
                if ((qAlpha(pixel) == 0) != masked) alphaMatchesMask = false;
                if (qAlpha(pixel) > 0 && qAlpha(pixel) < 255) ++partial;
            } else {
                // At 4 bits the even pixel sits in the high half of the byte: x = 4 and x = 5
                // share byte 2, high half first.
                const std::uint32_t v = e.bits == 8 ? b[xorRow + x] : (b[xorRow + x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
                pixel = palette[v];
                // Only the alpha is cleared. The colour stays, so the next test can still find a
                // palette entry other than black under the mask.
                if (masked) pixel &= 0x00FFFFFF;
            }
            if (masked && (pixel & 0x00FFFFFF) != 0) blackUnderMask = false;
            image.setPixel(static_cast<int>(x), static_cast<int>(y), pixel);
        }
    }
    Check(padding, n + "row padding bytes are 0");
    Check(blackUnderMask, n + "pixels under the AND mask are black");
    // An all-clear or all-set mask would pass the other tests at the palette depths, so both kinds
    // of pixel are required.
    Check(transparent > 0 && transparent < static_cast<int>(e.size * e.size), n + "AND mask has both transparent and opaque pixels");
    // In the palette images alpha is 0 or 255, so the corner must be masked there; a 32-bit image
    // may have a faint edge up to 127.
    Check(qAlpha(image.pixel(0, 0)) < 128, n + "top-left corner is (nearly) transparent");
    if (e.bits == 32) {
        Check(alphaMatchesMask, n + "AND mask set exactly where alpha is 0");
        Check(partial > 0, n + "alpha channel has soft edges");
    }
    return image;
}

std::vector<QImage> VerifyIcon(const std::string& path) {
    const std::vector<std::uint8_t> b = ReadAll(path);
    const std::string n = "Drovik.ico: ";
    Check(b.size() >= 6 + 16 * 10, n + "holds a directory of ten entries");
    // The loop reads directory bytes by plain indexing, so all 166 bytes of header and entries
    // must be present.
    if (b.size() < 6 + 16 * 10) return {};
    Check(U16(b, 0) == 0, n + "reserved 0");
    Check(U16(b, 2) == 1, n + "type 1 (icon)");
    Check(U16(b, 4) == 10, n + "ten images");
    std::vector<QImage> images;
    // The first image must start right behind the directory, at byte 166.
    std::uint32_t expectedOffset = 6 + 16 * 10;
    for (int i = 0; i < 10; ++i) {
        const std::size_t d = 6 + 16 * static_cast<std::size_t>(i);
        const Expected e = kIconOrder[i];
        const std::string en = n + "entry " + std::to_string(i + 1) + ": ";
        Check(b[d] == e.size && b[d + 1] == e.size, en + "width and height " + std::to_string(e.size));
        // The directory field is one byte; 256 colours don't fit into it and are written as 0, as
        // is the 32-bit case.
        Check(b[d + 2] == (e.bits == 4 ? 16 : 0), en + "colour count 16 for 4 bits, else 0");
        Check(b[d + 3] == 0, en + "reserved 0");
        Check(U16(b, d + 4) == 1, en + "one plane");
        Check(U16(b, d + 6) == e.bits, en + "bit count " + std::to_string(e.bits));
        const std::uint32_t bytes = U32(b, d + 8), offset = U32(b, d + 12);
        Check(offset == expectedOffset, en + "image follows the previous one without gap or overlap");
        // Continues from the entry's own offset, not the expected one, so one misplaced image
        // doesn't make every later entry fail.
        expectedOffset = offset + bytes;
        // Null images are added as well, which keeps the list's positions in step with kIconOrder.
        images.push_back(VerifyIconImage(b, i, offset, bytes));
    }
    Check(expectedOffset == b.size(), n + "last image ends at the end of the file");
    return images;
}

// ---- a second opinion: Qt's own readers must accept the files ----------------

void CrossCheckWithQt(const std::string& res, const QImage& logo, const std::vector<QImage>& icons) {
    QImage qtLogo(QString::fromStdString(res + "/logo.bmp"), "BMP");
    Check(qtLogo.size() == QSize(326, 207), "Qt's BMP reader reads logo.bmp as 326 x 207");
    // QImage's comparison also covers the format, so Qt's result is brought to RGB32 first.
    // Without equal sizes the pixels are not compared, as the size check has already reported it.
    if (!logo.isNull() && qtLogo.size() == logo.size())
        Check(qtLogo.convertToFormat(QImage::Format_RGB32) == logo, "Qt's BMP reader sees the same pixels");

    QImageReader reader(QString::fromStdString(res + "/Drovik.ico"), "ICO");
    Check(reader.imageCount() == 10, "Qt's ICO reader finds ten images");
    // Bounded by both lists: VerifyIcon returns none for a truncated file, and Qt may find a
    // different number.
    for (int i = 0; i < reader.imageCount() && i < static_cast<int>(icons.size()); ++i) {
        const std::string n = "Qt's ICO reader, image " + std::to_string(i + 1) + ": ";
        if (!reader.jumpToImage(i)) {
            Check(false, n + "can be reached");
            continue;
        }
        const QImage qtImage = reader.read().convertToFormat(QImage::Format_ARGB32);
        Check(qtImage.width() == static_cast<int>(kIconOrder[i].size) && qtImage.height() == qtImage.width(),
              n + "has the directory's size");
        // A null image has had its failure counted already, and pixel() needs equal sizes to stay
        // in range.
        if (icons[i].isNull() || qtImage.size() != icons[i].size()) continue;
        // Compare what a viewer would show: both composed over the same grey.
        bool same = true;
        for (int y = 0; y < qtImage.height(); ++y)
            for (int x = 0; x < qtImage.width(); ++x) {
                const QRgb a = qtImage.pixel(x, y), b = icons[i].pixel(x, y);
                // Alpha must match exactly. The colour counts only where alpha is not 0, since
                // readers may differ in what they leave under invisible pixels.
                if (qAlpha(a) != qAlpha(b) || (qAlpha(a) != 0 && (a & 0xFFFFFF) != (b & 0xFFFFFF))) same = false;
            }
        Check(same, n + "decodes to the same pixels and transparency");
    }
}

// ---- text files ------------------------------------------------------------

std::string Trimmed(const char* line) {
    std::string text(line);
    while (!text.empty() && text.front() == '\n') text.erase(text.begin());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string ReadText(const std::string& path) {
    // A missing file becomes an empty text, so every line looked for in it is reported.
    const std::vector<std::uint8_t> b = ReadAll(path);
    return {b.begin(), b.end()};
}

void VerifyTextFiles(const std::string& res) {
    const std::string desktop = ReadText(res + "/drovik.desktop");
    // The line breaks on both sides force a whole-line match, so Name=Drovik isn't found inside a
    // GenericName line. The first line has none before it, and Comment= has none after it because
    // its text is free. A file with CRLF line ends would not match.
    for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Drovik\n",
                             "\nGenericName=Camera module firmware loader\n", "\nExec=drovik\n", "\nIcon=drovik\n",
                             "\nCategories=Development;Electronics;\n", "\nTerminal=false\n", "\nComment="})
        Check(desktop.find(line) != std::string::npos, "drovik.desktop has the line " + Trimmed(line));
    const std::string manifest = ReadText(res + "/Drovik.manifest");
    // Either spelling of the empty element is accepted, but attribute order, quotes and spaces
    // must match to the character.
    Check(manifest.find("<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>") != std::string::npos ||
              manifest.find("<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"></assembly>") != std::string::npos,
          "Drovik.manifest is an empty assembly element, manifestVersion 1.0");
    const std::string version = ReadText(res + "/version.txt");
    // Only the end of each line is pinned here, so text in front of it, such as an indent, is
    // allowed.
    for (const char* line : {"FileVersion=1.0.0.1\n", "ProductVersion=1.0.0.1\n", "FileFlagsMask=0x3F\n", "FileFlags=0x0\n",
                             "FileOS=0x4\n", "FileType=0x1\n", "[StringFileInfo 040904e4]\n",
                             "InternalName=Drovik.exe\n", "OriginalFilename=Drovik.exe\n", "Translation=0x0409 1252\n"})
        Check(version.find(line) != std::string::npos, "version.txt has the line " + Trimmed(line));
}

// ---- previews ----------------------------------------------------------------

void WritePreviews(const QString& dir, const QImage& logo, const std::vector<QImage>& icons) {
    // The previews are for looking at only and don't change the failure count. Missing parent
    // directories are created as well.
    QDir().mkpath(dir);
    if (!logo.isNull()) {
        logo.save(dir + "/logo.png");
        logo.scaled(logo.size() * 3).save(dir + "/logo-3x.png");  // no smoothing: the real pixels, enlarged
    }
    // Each icon image at 1x and 4x on a classic grey, a light grey and a dark background.
    const QColor backgrounds[] = {QColor(0xD4, 0xD0, 0xC8), QColor(0xF0, 0xF0, 0xF0), QColor(0x2B, 0x2B, 0x2B)};
    // A cell is 252 wide and holds the small copy at 6 and the enlarged one from 58 to at most
    // 250, so neighbours never overlap.
    const int cell = 48 * 4 + 60;
    QImage sheet(cell * 10, 3 * (48 * 4 + 24), QImage::Format_RGB32);
    QPainter p(&sheet);
    for (int row = 0; row < 3; ++row) {
        // The three bands together cover the whole sheet, which matters because a new QImage
        // starts with undefined pixels.
        p.fillRect(0, row * (48 * 4 + 24), sheet.width(), 48 * 4 + 24, backgrounds[row]);
        for (int i = 0; i < static_cast<int>(icons.size()); ++i) {
            if (icons[i].isNull()) continue;
            const int x = i * cell + 6, y = row * (48 * 4 + 24) + 12;
            p.drawImage(x, y, icons[i]);
            p.drawImage(QRect(x + 52, y, icons[i].width() * 4, icons[i].height() * 4), icons[i]);
        }
    }
    p.end();
    sheet.save(dir + "/icons.png");
    // The palette images and the alpha images, enlarged 8 times, on two sheets.
    for (const auto& [name, first, last] : {std::tuple{"zoom-palette.png", 0, 6}, std::tuple{"zoom-alpha.png", 6, 10}}) {
        int width = 0;
        for (int i = first; i < last && i < static_cast<int>(icons.size()); ++i) width += icons[i].width() * 8 + 8;
        // No decoded icons means a width of 0, and a painter can't work on an empty image.
        if (width == 0) continue;
        QImage zoom(width, 48 * 8, QImage::Format_RGB32);
        zoom.fill(backgrounds[0]);
        QPainter z(&zoom);
        int x = 0;
        for (int i = first; i < last && i < static_cast<int>(icons.size()); ++i) {
            z.drawImage(QRect(x, 0, icons[i].width() * 8, icons[i].height() * 8), icons[i]);
            // Must advance exactly as the width was summed above, 8 pixels of gap included, or the
            // last image would be cut off.
            x += icons[i].width() * 8 + 8;
        }
        z.end();
        zoom.save(dir + "/" + name);
    }
    // Every image alone, enlarged 8 times without smoothing, on the classic grey.
    for (int i = 0; i < static_cast<int>(icons.size()); ++i) {
        if (icons[i].isNull()) continue;
        QImage zoom(icons[i].width() * 8, icons[i].height() * 8, QImage::Format_RGB32);
        zoom.fill(backgrounds[0]);
        QPainter z(&zoom);
        z.drawImage(zoom.rect(), icons[i]);
        z.end();
        // The number comes from the position in the file, padded to two digits: the first image is
        // saved as icon-01-24x24-4bit.png.
        zoom.save(QStringLiteral("%1/icon-%2-%3x%3-%4bit.png")
                      .arg(dir)
                      .arg(i + 1, 2, 10, QLatin1Char('0'))
                      .arg(icons[i].width())
                      .arg(kIconOrder[i].bits));
    }
    // The logo in a mock of the main window's client area at 100 %.
    if (!logo.isNull()) {
        // The logo covers x = 10 to 336 and y = 11 to 218; the three rectangles stand in for
        // controls to its right, from x = 352.
        QImage window(442, 228, QImage::Format_RGB32);
        window.fill(QColor(0xF0, 0xF0, 0xF0));
        QPainter w(&window);
        w.drawImage(10, 11, logo);
        w.fillRect(QRect(352, 34, 75, 21), Qt::white);
        w.fillRect(QRect(352, 115, 75, 26), QColor(0xE1, 0xE1, 0xE1));
        w.fillRect(QRect(352, 190, 75, 26), QColor(0xE1, 0xE1, 0xE1));
        w.end();
        window.save(dir + "/window.png");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Takes the directory alone or with --preview and its target; anything else ends with status
    // 1, the same as a failed check.
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--preview")) {
        std::fprintf(stderr, "usage: drovik-art-verify <res directory> [--preview <directory>]\n");
        return 1;
    }
    QCoreApplication app(argc, argv);  // for the image format plugins
    const std::string res = argv[1];
    const QImage logo = VerifyLogo(res + "/logo.bmp");
    const std::vector<QImage> icons = VerifyIcon(res + "/Drovik.ico");
    CrossCheckWithQt(res, logo, icons);
    VerifyTextFiles(res);
    if (argc == 4) WritePreviews(QString::fromLocal8Bit(argv[3]), logo, icons);
    std::printf("%s: %d failed checks\n", g_failures ? "FAILED" : "OK", g_failures);
    // The count is reduced to 1 because many systems keep only the low 8 bits of a status, where
    // 256 failures would read as success.
    return g_failures ? 1 : 0;
}
