#include "ConsoleIcons.h"
#include "MonitorCodes.h"

#include <QPainter>
#include <QPixmap>

namespace kv {

namespace {

QColor StateColour(int state)
{
    switch (StateIcon(state)) {
    case StateIcon::Ok: return QColor(0, 160, 0);        // all well
    case StateIcon::Warning: return QColor(230, 170, 0); // warnings
    case StateIcon::Failure: return QColor(200, 0, 0);   // failures
    default: return QColor(150, 150, 150);               // nothing checked
    }
}

QIcon Disc(const QColor &fill, bool edited, QChar mark = QChar())
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(fill.darker(150));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    if (!mark.isNull()) {
        QFont font = p.font();
        font.setPixelSize(10);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(mark));
    }
    if (edited) { // a small pen mark in the corner: staged, not yet taken over
        // Dark on a white halo, so that it shows on every disc and on a selected row.
        p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 15), QPointF(15, 10));
        p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(10, 15), QPointF(15, 10));
    }
    p.end();
    QIcon icon(pixmap);
    icon.addPixmap(pixmap, QIcon::Selected); // not tinted towards the highlight, which hid the mark
    return icon;
}

} // namespace

QIcon GroupStateIcon(int index)
{
    const bool edited = index >= 9;
    return Disc(StateColour(edited ? index - 9 : index), edited);
}

QIcon EventTypeIcon(int errorType)
{
    switch (EventType(errorType)) {
    case EventType::Notice: return Disc(QColor(0, 90, 160), false, QLatin1Char('i'));                    // notice
    case EventType::Up: return Disc(StateColour(int(StateIcon::Ok)), false);                             // up, started
    case EventType::Warning: return Disc(StateColour(int(StateIcon::Warning)), false, QLatin1Char('!')); // warning
    case EventType::Failure: return Disc(StateColour(int(StateIcon::Failure)), false, QLatin1Char('!')); // failure
    case EventType::Notified: return Disc(QColor(0, 130, 130), false, QLatin1Char('@'));                 // notified
    case EventType::NotifyPrimaryFailed:
    case EventType::NotifyFailed: return Disc(QColor(180, 90, 0), false, QLatin1Char('@'));   // notification failed
    case EventType::DatabaseError: return Disc(QColor(120, 0, 120), false, QLatin1Char('D')); // database error
    default: return Disc(QColor(90, 90, 90), false, QLatin1Char('i'));                        // system information
    }
}

} // namespace kv
