/*
 * Paints the program's icons with QPainter, choosing the picture by its id. Every coordinate and
 * pen width is a fraction of the image's side, so one set of numbers serves every size. Shapes
 * drawn with a rim are painted twice, first with a wider light pen and then in their own colour on
 * top, and that order must stay. The helpers leave their pen and brush set on the painter, which
 * does no harm because each image gets a new painter.
 */
#include "ui/resources/icon_art.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <utility>

namespace {

const QColor kBlue(0x1F, 0x5F, 0xA8);
const QColor kGreen(0x2E, 0x9E, 0x44);
const QColor kRed(0xC8, 0x2B, 0x2B);
const QColor kSteel(0x55, 0x5F, 0x6B);
// A light rim under every dark shape, lost on a light background and keeping the shape apart
// from a dark one: the pictures hold under either colour scheme.
const QColor kRim(0xFF, 0xFF, 0xFF, 0xD0);

// What the rim adds to a shape's own pen width. A pen is centred on its line, so half of this
// shows on each side: at 48 pixels 4.8 is added and 2.4 shows.
double RimWidth(double s) {
    return s / 10;
}

// The centre of the gradient lies up and left of the middle, which makes the ball look lit from
// there. The rim circle is s/32 larger on every side, so that about 0.04 s of it, some 2 pixels at
// 48, stays visible outside the dark outline.
void Ball(QPainter& p, double s, const QColor& colour) {
    QRadialGradient shade(QPointF(s * 0.38, s * 0.35), s * 0.55);
    shade.setColorAt(0, colour.lighter(170));
    shade.setColorAt(1, colour.darker(120));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kRim, RimWidth(s) / 2));
    p.drawEllipse(
        QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8).adjusted(-s / 32, -s / 32, s / 32, s / 32));
    p.setBrush(shade);
    p.setPen(QPen(colour.darker(160), s / 32));
    p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
}

// Draws three arcs above a dot. The rim pass covers all the rings before any colour goes on, since
// the rim of the first ring reaches inwards over the dot and would otherwise hide part of it. Pass
// false for `rim` on a coloured ground, where there is no dark shape to set apart.
void Waves(QPainter& p, double s, const QColor& colour, QPointF centre, bool rim = true) {
    const auto draw = [&](const QColor& ink, double widen) {
        p.setPen(QPen(ink, s / 12 + widen, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        for (int ring = 1; ring <= 3; ++ring) {
            const double r = s * 0.13 * ring;
            const QRectF box(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
            // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock: this
            // arc runs from 45 to 135 degrees, the quarter facing up.
            p.drawArc(box, 45 * 16, 90 * 16);
        }
        p.setBrush(ink);
        p.setPen(Qt::NoPen);
        p.drawEllipse(centre, s / 14 + widen / 2, s / 14 + widen / 2);
    };
    if (rim) {
        draw(kRim, RimWidth(s));
    }
    draw(colour, 0);
}

void Connector(QPainter& p, double s, const QColor& colour) {
    // A D-sub shell with five pins over four.
    QPainterPath shell;
    shell.moveTo(s * 0.08, s * 0.3);
    shell.lineTo(s * 0.92, s * 0.3);
    shell.lineTo(s * 0.8, s * 0.72);
    shell.lineTo(s * 0.2, s * 0.72);
    shell.closeSubpath();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kRim, s / 24 + RimWidth(s), Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.drawPath(shell);
    p.setBrush(colour);
    p.setPen(QPen(colour.darker(150), s / 24));
    p.drawPath(shell);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    const double pin = s / 16;
    for (int i = 0; i < 5; ++i) {
        p.drawEllipse(QPointF(s * (0.24 + 0.13 * i), s * 0.43), pin, pin);
    }
    // The lower row starts half a step further right, 0.24 + 0.065 = 0.305, so its pins sit under
    // the gaps of the upper row.
    for (int i = 0; i < 4; ++i) {
        p.drawEllipse(QPointF(s * (0.305 + 0.13 * i), s * 0.59), pin, pin);
    }
}

void Application(QPainter& p, double s) {
    p.setBrush(kBlue);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.18, s * 0.18);
    // The bridge: a cable pair below, radio above.
    p.setPen(QPen(Qt::white, s / 14, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.2, s * 0.78), QPointF(s * 0.8, s * 0.78));
    p.drawLine(QPointF(s * 0.2, s * 0.66), QPointF(s * 0.8, s * 0.66));
    // The mast ends at the centre given to Waves below; move both together.
    p.drawLine(QPointF(s * 0.5, s * 0.66), QPointF(s * 0.5, s * 0.42));
    Waves(p, s, Qt::white, QPointF(s * 0.5, s * 0.42), false);
}

void CheckMark(QPainter& p, double s) {
    QPainterPath tick;
    tick.moveTo(s * 0.18, s * 0.52);
    tick.lineTo(s * 0.42, s * 0.76);
    tick.lineTo(s * 0.84, s * 0.24);
    p.setPen(QPen(kRim, s / 7 + RimWidth(s), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The path is open and drawPath would fill it if a brush were set. The new painter from
    // PaintIcon has none.
    p.drawPath(tick);
    p.setPen(QPen(kGreen, s / 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
}

void Cross(QPainter& p, double s) {
    for (const auto& [ink, width] : {std::pair{kRim, s / 7 + RimWidth(s)}, {kRed, s / 7}}) {
        p.setPen(QPen(ink, width, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.22, s * 0.22), QPointF(s * 0.78, s * 0.78));
        p.drawLine(QPointF(s * 0.78, s * 0.22), QPointF(s * 0.22, s * 0.78));
    }
}

}  // namespace

QImage PaintIcon(int id, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so this has to come before any painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // As a double, so that divisions such as s / 7 keep their fraction.
    const double s = size;
    switch (id) {
        case kIconApplication:
            Application(p, s);
            break;
        case kIconSerialConnector:
            Connector(p, s, kSteel);
            break;
        case kIconRadioWaves:
            Waves(p, s, kBlue, QPointF(s * 0.5, s * 0.8));
            break;
        case kIconCheckMark:
            CheckMark(p, s);
            break;
        case kIconCross:
            Cross(p, s);
            break;
        case kIconNotConnected:
            Ball(p, s, kRed);
            break;
        case kIconConnected:
            Ball(p, s, kGreen);
            break;
        default:
            break;
    }
    return image;
}
