/*
 * Draws the board's state images with QPainter on a transparent square pixmap, with every
 * coordinate taken as a fraction of the size, so each size keeps its shape. The index is cast to
 * StateIcon, and any value other than Ok, Warning or Failure draws the program image. BoardIcon
 * bundles four sizes into one QIcon.
 */
#include "BoardIcons.h"
#include "MonitorCodes.h"

#include <QPainter>
#include <QPainterPath>

namespace kv {

QPixmap BoardImage(int index, int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A stroke of s / 8 for the tick and the cross: 4 pixels at size 32.
    QPen mark(Qt::white, s / 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (StateIcon(index)) {
    case StateIcon::Ok: // a tick on green
        p.setPen(QPen(QColor(0x00, 0x60, 0x00), 1));
        p.setBrush(QColor(0x00, 0xA0, 0x00));
        // Inset by one pixel so the 1-pixel outline stays inside the pixmap.
        p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
        p.setPen(mark);
        p.drawPolyline(QPolygonF({QPointF(s * 0.27, s * 0.52), QPointF(s * 0.44, s * 0.70), QPointF(s * 0.75, s * 0.32)}));
        break;
    case StateIcon::Warning: { // an exclamation mark on a yellow triangle
        QPainterPath tri;
        tri.moveTo(s / 2, 1);
        tri.lineTo(s - 1, s - 2);
        tri.lineTo(1, s - 2);
        tri.closeSubpath();
        p.setPen(QPen(QColor(0x80, 0x70, 0x00), 1));
        p.setBrush(QColor(0xF0, 0xD0, 0x00));
        p.drawPath(tri);
        p.setPen(QPen(Qt::black, s / 9, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s / 2, s * 0.35), QPointF(s / 2, s * 0.62));
        p.drawPoint(QPointF(s / 2, s * 0.80));
        break;
    }
    case StateIcon::Failure: // a cross on red
        p.setPen(QPen(QColor(0x70, 0x00, 0x00), 1));
        p.setBrush(QColor(0xD0, 0x00, 0x00));
        p.drawEllipse(QRectF(1, 1, s - 2, s - 2));
        p.setPen(mark);
        p.drawLine(QPointF(s * 0.32, s * 0.32), QPointF(s * 0.68, s * 0.68));
        p.drawLine(QPointF(s * 0.68, s * 0.32), QPointF(s * 0.32, s * 0.68));
        break;
    default: { // the program: a small board of cells
        const QColor cells[4] = {QColor(0x00, 0xBB, 0x00), QColor(0x00, 0xBB, 0x00), QColor(0xBB, 0xBB, 0x00),
                                 QColor(0xBB, 0x00, 0x00)};
        p.setBrush(Qt::black);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(0, 0, s, s), s / 8, s / 8);
        // Two cells of side c, with 2-pixel margins and a 2-pixel gap, fill the size: at 32, c =
        // 13, the cells start at 2 and 17 and end at 30.
        const qreal c = (s - 6) / 2;
        for (int i = 0; i < 4; ++i) {
            p.setBrush(cells[i]);
            p.drawRect(QRectF(2 + (i % 2) * (c + 2), 2 + (i / 2) * (c + 2), c, c));
        }
        break;
    }
    }
    return pm;
}

QIcon BoardIcon(int index)
{
    QIcon icon;
    for (int size : {16, 22, 32, 48})
        icon.addPixmap(BoardImage(index, size));
    return icon;
}

} // namespace kv
