// icon_painter.cpp - see icon_painter.h.
#include "tools/art/icon_painter.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace art {
namespace {

// ---- geometry ----------------------------------------------------------------

// The download arrow of the small sizes, in whole pixels.
struct Arrow {
    double cx;        // centre line
    double shaft;     // half width of the shaft
    double top;       // top of the shaft
    double headTop;   // first row of the head
    double headHalf;  // half width of the head's first row; each row is 1 px narrower each side
    double trayTop;   // tray line under the arrow (0 = none)
    double trayHalf;
};

// Where the parts sit, in pixels of the target size (integers are pixel
// edges). The small sizes put every edge that matters on a pixel boundary.
struct Geometry {
    QRectF housing;  // outer edge of the housing
    double corner;   // housing corner radius
    QPointF lens;    // centre of the lens
    double bezel;    // outer radius of the metal bezel
    double barrel;   // outer radius of the black barrel
    double glass;    // radius of the glass
    QPointF badge;   // centre of the download badge
    double badgeRadius;
    double gap;   // transparent ring around the badge
    bool holes;   // mounting holes in the housing corners
    Arrow arrow;  // used up to 48 pixels
};

Geometry GeometryFor(int size) {
    switch (size) {
        case 16: return {{0, 0, 14, 14}, 3, {7, 7}, 6, 5, 3.5, {12, 12}, 4, 1, false, {12, 1, 9, 12, 3, 0, 0}};
        case 24: return {{0, 0, 21, 21}, 4, {10.5, 10.5}, 8.5, 7, 5, {19, 19}, 5, 1, false, {19, 1, 15, 18, 3, 0, 0}};
        case 32: return {{1, 1, 26, 26}, 5, {14, 14}, 11, 9, 6.5, {25, 25}, 7, 1.5, true, {25, 1, 20, 23, 4, 28, 3}};
        case 48: return {{2, 2, 38, 38}, 7, {21, 21}, 16, 13.5, 10, {37, 37}, 11, 2, true, {37, 2, 30, 36, 6, 43, 5}};
        default: {
            const double k = size / 48.0;
            return {{2 * k, 2 * k, 38 * k, 38 * k}, 7 * k, {21 * k, 21 * k}, 16 * k, 13.5 * k, 10 * k,
                    {37 * k, 37 * k}, 11 * k, 2 * k, true, {}};
        }
    }
}

QPainterPath ArrowPath(const Geometry& g, int size) {
    QPainterPath arrow;
    arrow.setFillRule(Qt::WindingFill);
    if (size <= 24) {
        // Stepped rows on whole pixels: crisp at the smallest sizes.
        const Arrow& a = g.arrow;
        arrow.addRect(QRectF(a.cx - a.shaft, a.top, 2 * a.shaft, a.headTop - a.top));
        double y = a.headTop;
        for (double half = a.headHalf; half > 0; half -= 1, y += 1) arrow.addRect(QRectF(a.cx - half, y, 2 * half, 1));
        if (a.trayTop > 0) arrow.addRect(QRectF(a.cx - a.trayHalf, a.trayTop, 2 * a.trayHalf, 1));
        return arrow;
    }
    if (size <= 48) {
        // Straight edges on pixel boundaries, smooth diagonals.
        const Arrow& a = g.arrow;
        arrow.moveTo(a.cx - a.shaft, a.top);
        arrow.lineTo(a.cx + a.shaft, a.top);
        arrow.lineTo(a.cx + a.shaft, a.headTop);
        arrow.lineTo(a.cx + a.headHalf, a.headTop);
        arrow.lineTo(a.cx, a.headTop + a.headHalf);
        arrow.lineTo(a.cx - a.headHalf, a.headTop);
        arrow.lineTo(a.cx - a.shaft, a.headTop);
        arrow.closeSubpath();
        arrow.addRect(QRectF(a.cx - a.trayHalf, a.trayTop, 2 * a.trayHalf, size >= 48 ? 2 : 1));
        return arrow;
    }
    const QPointF o = g.badge;
    const double k = g.badgeRadius / 11.0, shaft = 2.4 * k, head = 6.6 * k;
    const double top = o.y() - 7 * k, headTop = o.y() - 1 * k, tip = o.y() + 5 * k;
    arrow.moveTo(o.x() - shaft, top);
    arrow.lineTo(o.x() + shaft, top);
    arrow.lineTo(o.x() + shaft, headTop);
    arrow.lineTo(o.x() + head, headTop);
    arrow.lineTo(o.x(), tip);
    arrow.lineTo(o.x() - head, headTop);
    arrow.lineTo(o.x() - shaft, headTop);
    arrow.closeSubpath();
    arrow.addRect(QRectF(o.x() - 5.6 * k, o.y() + 6.5 * k, 11.2 * k, 1.8 * k));
    return arrow;
}

// ---- smooth style: gradients and antialiasing ---------------------------------

const QColor kHousingTop(0x4A, 0x58, 0x68), kHousingBottom(0x26, 0x2F, 0x3A), kHousingEdge(0x14, 0x1A, 0x21);
const QColor kBezelLight(0xF2, 0xF4, 0xF6), kBezelDark(0x8A, 0x94, 0x9E), kBarrel(0x0B, 0x0E, 0x12);
const QColor kGlassCentre(0x2C, 0x6C, 0xC4), kGlassEdge(0x06, 0x12, 0x24), kCoating(0x7F, 0xE0, 0xC8, 150);
const QColor kBadgeTop(0xFF, 0xC2, 0x4A), kBadgeBottom(0xF0, 0x8C, 0x12), kBadgeEdge(0x9A, 0x52, 0x00);
const QColor kArrow(0x1C, 0x23, 0x2B);

QPainterPath Circle(QPointF c, double r) {
    QPainterPath p;
    p.addEllipse(c, r, r);
    return p;
}

QPainterPath RoundedRect(const QRectF& r, double corner) {
    QPainterPath p;
    p.addRoundedRect(r, corner, corner);
    return p;
}

void PaintHousing(QPainter& p, const Geometry& g, int size) {
    const double edge = size >= 64 ? size / 48.0 : 1.0;
    const QRectF inner = g.housing.adjusted(edge, edge, -edge, -edge);
    p.setPen(Qt::NoPen);
    p.setBrush(kHousingEdge);
    p.drawPath(RoundedRect(g.housing, g.corner));
    QLinearGradient body(inner.topLeft(), inner.bottomLeft());
    body.setColorAt(0, kHousingTop);
    body.setColorAt(1, kHousingBottom);
    p.setBrush(body);
    p.drawPath(RoundedRect(inner, g.corner - edge));
    if (size >= 24) {
        // A light top edge gives the housing its thickness.
        p.setBrush(QColor(255, 255, 255, 56));
        p.drawPath(RoundedRect(inner, g.corner - edge)
                       .subtracted(RoundedRect(inner.adjusted(0, edge, 0, 0), g.corner - edge)));
    }
    if (g.holes) {
        const double k = size / 48.0;
        const double inset = 5.5 * k, radius = std::max(1.6, 2.0 * k);
        const QRectF r = g.housing;
        for (QPointF h : {QPointF(r.left() + inset, r.top() + inset), QPointF(r.right() - inset, r.top() + inset),
                          QPointF(r.left() + inset, r.bottom() - inset)}) {
            p.setBrush(QColor(0x9A, 0xA4, 0xAE));
            p.drawPath(Circle(h, radius));
            p.setBrush(kHousingEdge);
            p.drawPath(Circle(h, radius * 0.55));
        }
    }
}

void PaintLens(QPainter& p, const Geometry& g, int size) {
    const QPointF o = g.lens;
    p.setPen(Qt::NoPen);
    // Metal bezel, lit from the top left; from 32 pixels on a conical sweep
    // gives it the two bright flanks of turned metal.
    if (size >= 32) {
        QConicalGradient metal(o, 135);
        const QColor stops[] = {QColor(0xF8, 0xFA, 0xFC), QColor(0xB4, 0xBC, 0xC4), QColor(0x7E, 0x88, 0x92),
                                QColor(0xA8, 0xB0, 0xB8), QColor(0xE4, 0xE8, 0xEC), QColor(0x9A, 0xA4, 0xAE),
                                QColor(0x6A, 0x74, 0x7E), QColor(0xB4, 0xBC, 0xC4), QColor(0xF8, 0xFA, 0xFC)};
        for (int i = 0; i < 9; ++i) metal.setColorAt(i / 8.0, stops[i]);
        p.setBrush(metal);
    } else {
        QLinearGradient metal(o - QPointF(g.bezel, g.bezel), o + QPointF(g.bezel, g.bezel));
        metal.setColorAt(0, kBezelLight);
        metal.setColorAt(0.55, kBezelDark);
        metal.setColorAt(1, kBezelLight.darker(150));
        p.setBrush(metal);
    }
    p.drawPath(Circle(o, g.bezel));
    // Black barrel, with a fine thread from 32 pixels on.
    p.setBrush(kBarrel);
    p.drawPath(Circle(o, g.barrel));
    if (size >= 32) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 34), std::max(0.8, size / 64.0)));
        for (double f : {0.92, 0.84}) p.drawEllipse(o, g.barrel * f, g.barrel * f);
        p.setPen(Qt::NoPen);
    }
    // Glass: deep blue with a coated sheen, the dark inner element and a glint.
    QRadialGradient glass(o + QPointF(-0.25 * g.glass, -0.3 * g.glass), g.glass * 1.25);
    glass.setColorAt(0, kGlassCentre);
    glass.setColorAt(0.7, kGlassCentre.darker(220));
    glass.setColorAt(1, kGlassEdge);
    p.setBrush(glass);
    p.drawPath(Circle(o, g.glass));
    p.setBrush(kCoating);
    p.drawPath(Circle(o, g.glass * 0.78).subtracted(Circle(o + QPointF(g.glass * 0.2, g.glass * 0.28), g.glass * 0.78)));
    if (size >= 64) {
        // Room for the violet reflection of the second coating and a back glint.
        p.setBrush(QColor(0xB0, 0x6C, 0xE8, 80));
        p.drawPath(Circle(o, g.glass * 0.78).subtracted(Circle(o - QPointF(g.glass * 0.16, g.glass * 0.24), g.glass * 0.78)));
    }
    p.setBrush(QColor(0, 0, 0, 120));
    p.drawPath(Circle(o + QPointF(g.glass * 0.08, g.glass * 0.1), g.glass * 0.36));
    if (size >= 64) {
        p.setBrush(QColor(255, 255, 255, 120));
        p.drawPath(Circle(o + QPointF(0.36 * g.glass, 0.4 * g.glass), g.glass * 0.08));
    }
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawPath(Circle(o + QPointF(-0.38 * g.glass, -0.38 * g.glass), std::max(size <= 16 ? 0.9 : 1.1, g.glass * 0.24)));
}

void PaintBadge(QPainter& p, const Geometry& g, int size) {
    const QPointF o = g.badge;
    const double r = g.badgeRadius;
    const double edge = size >= 64 ? size / 48.0 : 1.0;
    // Clear a ring around the badge so it stands apart from the lens and housing.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setBrush(Qt::black);
    p.drawPath(Circle(o, r + g.gap));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (size > 16) {  // at 16 pixels a rim would leave no room around the arrow
        p.setBrush(kBadgeEdge);
        p.drawPath(Circle(o, r));
    }
    QLinearGradient amber(o - QPointF(0, r), o + QPointF(0, r));
    amber.setColorAt(0, kBadgeTop);
    amber.setColorAt(1, kBadgeBottom);
    p.setBrush(amber);
    p.drawPath(Circle(o, size > 16 ? r - edge : r));
    p.setBrush(kArrow);
    p.drawPath(ArrowPath(g, size));
}

QImage PaintSmooth(int size) {
    const Geometry g = GeometryFor(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    PaintHousing(p, g, size);
    PaintLens(p, g, size);
    PaintBadge(p, g, size);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// ---- classic style: the 16 VGA colours, decided pixel by pixel ---------------

constexpr QRgb kBlack = 0xFF000000, kGray = 0xFF808080, kSilver = 0xFFC0C0C0, kWhite = 0xFFFFFFFF;
constexpr QRgb kNavy = 0xFF000080, kBlue = 0xFF0000FF, kYellow = 0xFFFFFF00, kOlive = 0xFF808000;

bool InRoundedRect(QPointF p, const QRectF& r, double corner) {
    if (!r.contains(p)) return false;
    const double cx = std::clamp(p.x(), r.left() + corner, r.right() - corner);
    const double cy = std::clamp(p.y(), r.top() + corner, r.bottom() - corner);
    return std::hypot(p.x() - cx, p.y() - cy) <= corner;
}

// The colour of the pixel whose centre is `p`; 0 = transparent.
QRgb ClassicPixel(QPointF p, const Geometry& g, const QPainterPath& arrow) {
    const double toBadge = std::hypot(p.x() - g.badge.x(), p.y() - g.badge.y());
    if (toBadge < g.badgeRadius) {
        if (arrow.contains(p)) return kBlack;
        // At 16 pixels a rim would leave no room around the arrow.
        return g.badgeRadius >= 5 && toBadge > g.badgeRadius - 1 ? kOlive : kYellow;
    }
    if (toBadge < g.badgeRadius + g.gap) return 0;

    // Strict comparisons: a pixel exactly on a circle stays outside, which
    // keeps single-pixel bumps off the rims.
    const double dx = p.x() - g.lens.x(), dy = p.y() - g.lens.y();
    const double toLens = std::hypot(dx, dy);
    if (toLens < g.glass) {
        // A glint up left (one pixel at 16, two by two above), a lighter zone
        // around it, navy elsewhere.
        const double half = g.glass >= 5 ? 1 : 0.5;
        const QPointF at = g.lens - QPointF(0.42 * g.glass, 0.42 * g.glass);
        const QPointF glint = half == 1 ? QPointF(std::round(at.x()), std::round(at.y()))
                                        : QPointF(std::floor(at.x()) + 0.5, std::floor(at.y()) + 0.5);
        if (std::abs(p.x() - glint.x()) < half && std::abs(p.y() - glint.y()) < half) return kWhite;
        if (std::hypot(dx + 0.15 * g.glass, dy + 0.15 * g.glass) < 0.62 * g.glass) return kBlue;
        return kNavy;
    }
    if (toLens < g.barrel) return kBlack;
    if (toLens < g.bezel) return dx + dy < -0.35 * g.bezel ? kWhite : kSilver;

    if (!InRoundedRect(p, g.housing, g.corner)) return 0;
    if (!InRoundedRect(p, g.housing.adjusted(1, 1, -1, -1), g.corner - 1)) return kBlack;
    return kGray;
}

QImage PaintClassic(int size) {
    const Geometry g = GeometryFor(size);
    const QPainterPath arrow = ArrowPath(g, size);
    QImage image(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) image.setPixel(x, y, ClassicPixel(QPointF(x + 0.5, y + 0.5), g, arrow));
    return image;
}

}  // namespace

QImage PaintIcon(int size, IconStyle style) {
    return style == IconStyle::Smooth ? PaintSmooth(size) : PaintClassic(size);
}

}  // namespace art
