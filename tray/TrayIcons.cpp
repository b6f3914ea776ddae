/*
 * Draws the seven tray pictures with QPainter at run time. TrayIconImage clears a square image to
 * transparent and scales the painter so that a 64 x 64 grid fills it. It then hands the painter to
 * one shape routine chosen by index, and TrayIcon gathers several sizes of one picture into a
 * QIcon. Most routines draw the shared Disc and put a white mark on it; Warning and NotFound draw
 * their own outline.
 */
#include "TrayIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace kv {

namespace {

// Every picture is drawn on a 64 x 64 grid and scaled. Shapes only, no text:
// the pictures must not depend on the fonts a desktop has.
const QColor Outline(0x20, 0x24, 0x2a);
const QColor Mark(Qt::white);

// Base of most pictures: a disc lit from the upper left by a radial gradient. The 3-wide pen is
// centred on the ellipse edge, so with the rectangle starting at 3.5 the stroke spans 2 to 62 and
// stays inside the grid.
void Disc(QPainter &p, const QColor &fill)
{
    QRadialGradient shade(QPointF(26, 22), 40);
    shade.setColorAt(0, fill.lighter(135));
    shade.setColorAt(1, fill);
    p.setPen(QPen(Outline, 3));
    p.setBrush(shade);
    p.drawEllipse(QRectF(3.5, 3.5, 57, 57));
}

QPen MarkPen(qreal width)
{
    return QPen(Mark, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void Stopped(QPainter &p)
{
    Disc(p, QColor(0x86, 0x8c, 0x94));
    p.setPen(Qt::NoPen);
    p.setBrush(Mark);
    p.drawRoundedRect(QRectF(20, 20, 24, 24), 3, 3);
}

void Running(QPainter &p)
{
    Disc(p, QColor(0x2e, 0x9d, 0x3a));
    p.setPen(MarkPen(7));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(18, 33), QPointF(28, 43), QPointF(46, 22)}));
}

void Warning(QPainter &p)
{
    QPainterPath triangle;
    triangle.moveTo(32, 5);
    triangle.lineTo(60, 57);
    triangle.lineTo(4, 57);
    triangle.closeSubpath();
    QLinearGradient shade(QPointF(32, 5), QPointF(32, 57));
    shade.setColorAt(0, QColor(0xff, 0xd5, 0x4f));
    shade.setColorAt(1, QColor(0xf0, 0xa8, 0x10));
    p.setPen(QPen(Outline, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(shade);
    p.drawPath(triangle);
    p.setPen(Qt::NoPen);
    p.setBrush(Outline);
    p.drawRoundedRect(QRectF(28.5, 20, 7, 21), 3, 3);
    p.drawEllipse(QRectF(28.5, 44, 7, 7));
}

void Failure(QPainter &p)
{
    Disc(p, QColor(0xd3, 0x30, 0x2f));
    p.setPen(MarkPen(7));
    p.drawLine(QPointF(22, 22), QPointF(42, 42));
    p.drawLine(QPointF(42, 22), QPointF(22, 42));
}

void Cycle(QPainter &p)
{
    Disc(p, QColor(0x2f, 0x6f, 0xd0));
    const QPointF centre(32, 32);
    const qreal radius = 14;
    const qreal startDeg = 120, spanDeg = 280;
    p.setPen(QPen(Mark, 6, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // QPainter takes arc angles in sixteenths of a degree. The arc starts at 120 degrees (1920)
    // and sweeps 280 degrees (4480) counter-clockwise, ending at 400, which is 40 degrees.
    p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), int(startDeg * 16), int(spanDeg * 16));
    // Arrow head at the end of the arc, pointing on counter-clockwise.
    const qreal end = qDegreesToRadians(startDeg + spanDeg);
    // Screen y grows downward, so the sine terms are negated; at 40 degrees the tip is about
    // (42.7, 23.0). along is the direction in which the arc moves on, and across points out from
    // the centre, so the triangle's point lies ahead of the arc end and its base lies across it.
    const QPointF tip = centre + QPointF(radius * qCos(end), -radius * qSin(end));
    const QPointF along(-qSin(end), -qCos(end));
    const QPointF across(qCos(end), -qSin(end));
    p.setPen(Qt::NoPen);
    p.setBrush(Mark);
    p.drawPolygon(QPolygonF({tip + along * 8, tip + across * 8, tip - across * 8}));
}

void Paused(QPainter &p)
{
    Disc(p, QColor(0x7b, 0x5e, 0xa7));
    p.setPen(Qt::NoPen);
    p.setBrush(Mark);
    p.drawRoundedRect(QRectF(21, 19, 8, 26), 2, 2);
    p.drawRoundedRect(QRectF(35, 19, 8, 26), 2, 2);
}

// Nothing there: a ring with a dashed outline around a question mark.
void NotFound(QPainter &p)
{
    QPen ring(QColor(0x5a, 0x60, 0x68), 5, Qt::CustomDashLine, Qt::FlatCap);
    // Dash and gap lengths are in pen widths: with the 5-wide pen they are dashes of 11 and gaps
    // of 7 grid units.
    ring.setDashPattern({2.2, 1.4});
    p.setPen(ring);
    p.setBrush(QColor(0xd8, 0xdb, 0xdf));
    p.drawEllipse(QRectF(5, 5, 54, 54));
    QPainterPath hook;
    hook.moveTo(22, 25);
    hook.cubicTo(22, 13, 42, 13, 42, 24);
    hook.cubicTo(42, 31, 32, 32, 32, 40);
    p.setPen(QPen(Outline, 6.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(hook);
    p.setPen(Qt::NoPen);
    p.setBrush(Outline);
    p.drawEllipse(QRectF(28.5, 44, 7, 7));
}

} // namespace

QImage TrayIconImage(int index, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // One grid unit becomes size/64 pixels, for example 0.25 at 16 pixels, so the shape routines
    // only use grid numbers.
    p.scale(size / 64.0, size / 64.0);
    switch (index) {
    case 0: Stopped(p); break;
    case 1: Running(p); break;
    case 2: Warning(p); break;
    case 3: Failure(p); break;
    case 4: Cycle(p); break;
    case 5: Paused(p); break;
    // Any index outside 0 to 5, TrayIconNotFound among them, gives the not-found picture.
    default: NotFound(p); break;
    }
    return image;
}

QIcon TrayIcon(int index)
{
    QIcon icon;
    // Each size is painted at its own resolution rather than scaled from one bitmap, and QIcon can
    // then pick the size nearest to what the panel asks for.
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(TrayIconImage(index, size)));
    return icon;
}

} // namespace kv
