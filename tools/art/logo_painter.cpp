// logo_painter.cpp - see logo_painter.h.
#include "tools/art/logo_painter.h"

#include "tools/art/fonts.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace art {
namespace {

// Paints the logo as a stack of layers on one opaque image, back to front: background, camera
// module with its cable and badge, then the text. Later shapes cover earlier ones, so the order of
// the calls is the depth order. The helpers share nothing but the painter, whose pen, brush and
// antialiasing setting carry over from one step to the next. Each step therefore sets the pen and
// brush it needs before it draws, while the smooth edges of the module rely on the hint being on
// already. All coordinates are fixed pixels on the kLogoWidth x kLogoHeight canvas.
const QColor kAmber(0xF5, 0xA6, 0x23);
const QColor kAmberDark(0xC2, 0x6E, 0x00);
const QColor kInk(0x1C, 0x23, 0x2B);

QPainterPath Circle(QPointF c, double r) {
    QPainterPath p;
    p.addEllipse(c, r, r);
    return p;
}

void PaintBackground(QPainter& p) {
    const QRectF all(0, 0, kLogoWidth, kLogoHeight);
    QLinearGradient panel(0, 0, 0, kLogoHeight);
    panel.setColorAt(0, QColor(0x33, 0x3F, 0x4C));
    panel.setColorAt(1, QColor(0x17, 0x1D, 0x24));
    p.fillRect(all, panel);
    QRadialGradient glow(QPointF(92, 96), 120);
    // Both stops have the same colour and differ in alpha alone, so the glow fades out without a
    // tint at its rim. Past the radius of 120 the last stop goes on with alpha 0, so filling the
    // whole canvas changes nothing there.
    glow.setColorAt(0, QColor(0x6F, 0x9C, 0xC8, 70));
    glow.setColorAt(1, QColor(0x6F, 0x9C, 0xC8, 0));
    p.fillRect(all, glow);

    // Faint circuit traces behind everything.
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen trace(QColor(255, 255, 255, 18), 1.2);
    trace.setCapStyle(Qt::RoundCap);
    trace.setJoinStyle(Qt::RoundJoin);
    p.setPen(trace);
    p.setBrush(Qt::NoBrush);
    // Points at -2, 209 and 330 lie outside the 326 x 207 canvas, so the round line ends there are
    // clipped and the traces seem to run on past the edge.
    const QList<QList<QPointF>> traces = {
        {{-2, 30}, {20, 30}, {34, 16}, {120, 16}},
        {{-2, 176}, {26, 176}, {40, 190}, {150, 190}},
        {{168, -2}, {168, 18}, {182, 32}, {330, 32}},
        {{196, 209}, {196, 196}, {208, 184}, {330, 184}},
        {{-2, 60}, {8, 60}, {18, 70}, {18, 130}},
        {{300, 40}, {312, 52}, {330, 52}},
    };
    for (const auto& t : traces) {
        p.drawPolyline(t.data(), static_cast<int>(t.size()));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 26));
    // The vias sit on the four trace ends that stop inside the canvas; moving such an end means
    // moving its via too.
    for (QPointF via : {QPointF(120, 16), QPointF(150, 190), QPointF(18, 130), QPointF(300, 40)})
        p.drawPath(Circle(via, 2.6));

    // Amber rule along the bottom edge.
    p.fillRect(QRectF(0, kLogoHeight - 4, kLogoWidth, 4), kAmber);
    // The rule fills y = 203 to 207 and this dark line the pixel row just above it, 202 to 203.
    p.fillRect(QRectF(0, kLogoHeight - 5, kLogoWidth, 1), QColor(0, 0, 0, 90));
}

// The module's flex cable: Kapton with copper traces, leaving the housing
// downwards out of the picture.
void PaintFlexCable(QPainter& p, const QRectF& face) {
    // The cable starts 4 pixels above the housing's lower edge, hidden once the housing is drawn
    // over it, and stops at the top of the amber rule. With the face's bottom at 156 that is y =
    // 152 to 203.
    const QRectF cable(face.center().x() - 17, face.bottom() - 4, 34, kLogoHeight - 4 - (face.bottom() - 4));
    QLinearGradient kapton(cable.topLeft(), cable.topRight());
    kapton.setColorAt(0, QColor(0x8A, 0x4A, 0x12));
    kapton.setColorAt(0.45, QColor(0xC8, 0x78, 0x28));
    kapton.setColorAt(1, QColor(0x7A, 0x3E, 0x0E));
    p.setPen(Qt::NoPen);
    p.setBrush(kapton);
    p.drawRect(cable);
    p.setBrush(QColor(0xF2, 0xB8, 0x6A, 120));
    // The traces repeat every 4 pixels; the last one spans 31.5 to 32.9 and so stays inside the
    // cable's width of 34.
    for (int i = 0; i < 8; ++i) p.drawRect(QRectF(cable.left() + 3.5 + 4 * i, cable.top(), 1.4, cable.height()));
    // Shadow of the housing on the cable.
    QLinearGradient shade(0, cable.top(), 0, cable.top() + 14);
    shade.setColorAt(0, QColor(0, 0, 0, 150));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    p.setBrush(shade);
    p.drawRect(QRectF(cable.left(), cable.top(), cable.width(), 14));
}

void PaintModule(QPainter& p) {
    const QRectF face(30, 36, 120, 120);
    const double corner = 14;
    // Drawn first because the housing has to cover the cable's upper end.
    PaintFlexCable(p, face);
    p.setPen(Qt::NoPen);
    // Drop shadow and side of the housing.
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawRoundedRect(face.translated(3, 9), corner, corner);
    p.setBrush(QColor(0x12, 0x17, 0x1D));
    p.drawRoundedRect(face.translated(0, 6), corner, corner);
    p.setBrush(QColor(0x0E, 0x12, 0x17));
    p.drawRoundedRect(face, corner, corner);
    QLinearGradient front(face.topLeft(), face.bottomRight());
    front.setColorAt(0, QColor(0x55, 0x64, 0x75));
    front.setColorAt(1, QColor(0x2A, 0x33, 0x3E));
    p.setBrush(front);
    // Insetting by 1 leaves a dark outline one pixel wide; the corner radius shrinks by the same 1
    // so that the outline keeps its width around the corners.
    p.drawRoundedRect(face.adjusted(1, 1, -1, -1), corner - 1, corner - 1);
    p.setBrush(QColor(255, 255, 255, 50));
    QPainterPath rim;
    rim.addRoundedRect(face.adjusted(1, 1, -1, -1), corner - 1, corner - 1);
    QPainterPath rimCut;
    // The same shape with its top edge lowered by 1.2 is cut out of the rim, which leaves a thin
    // highlight along the top only.
    rimCut.addRoundedRect(face.adjusted(1, 2.2, -1, -1), corner - 1, corner - 1);
    p.drawPath(rim.subtracted(rimCut));

    // Screws in the corners.
    const double in = 13;
    // The screw at the lower right, centred on (137, 143), is later covered completely by the
    // badge around (146, 150).
    for (QPointF s : {face.topLeft() + QPointF(in, in), face.topRight() + QPointF(-in, in),
                      face.bottomLeft() + QPointF(in, -in), face.bottomRight() + QPointF(-in, -in)}) {
        QLinearGradient head(s - QPointF(4, 4), s + QPointF(4, 4));
        head.setColorAt(0, QColor(0xE4, 0xE8, 0xEC));
        head.setColorAt(1, QColor(0x6C, 0x76, 0x80));
        p.setBrush(QColor(0x10, 0x14, 0x19));
        p.drawPath(Circle(s, 5));
        p.setBrush(head);
        p.drawPath(Circle(s, 4));
        p.setPen(QPen(QColor(0x3A, 0x42, 0x4B), 1.2));
        p.drawLine(s + QPointF(-2.4, 0), s + QPointF(2.4, 0));
        p.drawLine(s + QPointF(0, -2.4), s + QPointF(0, 2.4));
        // Without this the cross's pen would outline the discs of the next screw and everything
        // after the loop.
        p.setPen(Qt::NoPen);
    }

    // Lens: bezel, barrel with thread, glass.
    const QPointF o = face.center();
    // Turned metal: a conical sweep gives the bezel its two bright flanks.
    QConicalGradient metal(o, 135);
    // The first and last stops must be the same colour, or a seam would show at the upper left,
    // where the sweep closes.
    metal.setColorAt(0.0, QColor(0xF8, 0xFA, 0xFC));
    metal.setColorAt(0.12, QColor(0xB4, 0xBC, 0xC4));
    metal.setColorAt(0.25, QColor(0x7E, 0x88, 0x92));
    metal.setColorAt(0.38, QColor(0xA8, 0xB0, 0xB8));
    metal.setColorAt(0.5, QColor(0xE4, 0xE8, 0xEC));
    metal.setColorAt(0.62, QColor(0x9A, 0xA4, 0xAE));
    metal.setColorAt(0.75, QColor(0x6A, 0x74, 0x7E));
    metal.setColorAt(0.88, QColor(0xB4, 0xBC, 0xC4));
    metal.setColorAt(1.0, QColor(0xF8, 0xFA, 0xFC));
    p.setBrush(QColor(0x0B, 0x0E, 0x12));
    // The discs go from large to small, each leaving a ring of the one below: a dark edge 1 wide,
    // then metal 7 wide, then the dark barrel.
    p.drawPath(Circle(o, 45));
    p.setBrush(metal);
    p.drawPath(Circle(o, 44));
    p.setBrush(QColor(0x0B, 0x0E, 0x12));
    p.drawPath(Circle(o, 37));
    p.setBrush(Qt::NoBrush);
    // The radii are 35.5, 33.3, 31.1 and 28.9, all between the barrel's edge at 37 and the glass
    // at 27; the rings grow brighter inwards.
    for (int i = 0; i < 4; ++i) {
        p.setPen(QPen(QColor(255, 255, 255, 20 + 6 * i), 0.9));
        p.drawEllipse(o, 35.5 - 2.2 * i, 35.5 - 2.2 * i);
    }
    p.setPen(Qt::NoPen);
    QRadialGradient glass(o + QPointF(-8, -9), 34);
    glass.setColorAt(0, QColor(0x3A, 0x7F, 0xD8));
    glass.setColorAt(0.55, QColor(0x12, 0x33, 0x66));
    glass.setColorAt(1, QColor(0x04, 0x0B, 0x16));
    p.setBrush(glass);
    p.drawPath(Circle(o, 27));
    // Coating sheen, inner element and glints.
    p.setBrush(QColor(0x7F, 0xE0, 0xC8, 110));
    // A disc minus the same disc shifted down and right leaves a crescent at the upper left; the
    // opposite shift below gives one at the lower right.
    p.drawPath(Circle(o, 22).subtracted(Circle(o + QPointF(5, 7), 22)));
    p.setBrush(QColor(0xB0, 0x6C, 0xE8, 80));
    p.drawPath(Circle(o, 22).subtracted(Circle(o + QPointF(-4, -6), 22)));
    p.setBrush(QColor(0, 0, 0, 130));
    p.drawPath(Circle(o + QPointF(1.5, 2), 10));
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawPath(Circle(o + QPointF(-10, -10), 4.5));
    p.setBrush(QColor(255, 255, 255, 120));
    p.drawPath(Circle(o + QPointF(9, 11), 2));

    // Download badge at the housing's lower right.
    const QPointF b = face.bottomRight() + QPointF(-4, -6);
    const double r = 22;
    p.setBrush(QColor(0x17, 0x1D, 0x24));
    p.drawPath(Circle(b, r + 3));
    p.setBrush(kAmberDark);
    p.drawPath(Circle(b, r));
    QLinearGradient amber(b - QPointF(0, r), b + QPointF(0, r));
    amber.setColorAt(0, QColor(0xFF, 0xC8, 0x55));
    amber.setColorAt(1, QColor(0xF0, 0x8C, 0x12));
    p.setBrush(amber);
    p.drawPath(Circle(b, r - 1.2));
    QPainterPath arrow;
    arrow.addRect(QRectF(b.x() - 4.5, b.y() - 12, 9, 11.5));
    arrow.moveTo(b.x() - 11, b.y() - 1);
    arrow.lineTo(b.x() + 11, b.y() - 1);
    arrow.lineTo(b.x(), b.y() + 9);
    arrow.closeSubpath();
    // The bar starts 2.5 below the arrow's tip, and its lower corners lie about 17.6 from the
    // centre, inside the amber disc of radius 20.8.
    arrow.addRect(QRectF(b.x() - 10, b.y() + 11.5, 20, 3));
    p.setBrush(kInk);
    p.drawPath(arrow.simplified());
}

// Text is filled as outline paths like any other shape, so the brush sets its colour and a pen
// left on would thicken the letters.
void PaintText(QPainter& p) {
    const double left = 178;
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    p.drawPath(TextPath(QStringLiteral("PALMOR"), 11, Face::Bold, 2.6).translated(left + 1, 62));
    p.setBrush(QColor(0xF4, 0xF6, 0xF8));
    p.drawPath(TextPath(QStringLiteral("Drovik"), 36, Face::Bold, -0.6).translated(left - 1, 100));
    p.fillRect(QRectF(left + 1, 112, 30, 2), kAmber);
    p.setBrush(QColor(0xC3, 0xCC, 0xD6));
    p.drawPath(TextPath(QStringLiteral("Camera Module"), 12.5, Face::Regular).translated(left + 1, 134));
    p.drawPath(TextPath(QStringLiteral("Firmware Loader"), 12.5, Face::Regular).translated(left + 1, 150));
    p.setBrush(QColor(0x86, 0x93, 0xA1));
    p.drawPath(TextPath(QStringLiteral("RS-232  \u00B7  Version 3.0"), 9, Face::Regular).translated(left + 1, 180));
}

}  // namespace

QImage PaintLogo() {
    QImage image(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
    // A new QImage has undefined contents, so it is filled before anything is blended onto it.
    image.fill(Qt::black);
    QPainter p(&image);
    PaintBackground(p);
    p.setRenderHint(QPainter::Antialiasing, true);
    PaintModule(p);
    PaintText(p);
    // Detaches the painter from the image before the image is handed to the caller.
    p.end();
    return image;
}

}  // namespace art
