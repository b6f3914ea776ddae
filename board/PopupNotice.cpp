/*
 * Shows small frameless notices that stay on top without taking focus, and stacks them upward from
 * the bottom right corner of the available screen area. PopupStack creates each PopupNotice, keeps
 * QPointers to the open ones in bottom-to-top order and moves each to its slot with an animated
 * slide. A notice reports its own end through the dismissed signal, which makes the stack drop it
 * and slide the rest down. When the stack is full, the oldest notices are closed and counted in
 * one "+N more" notice kept at slot 0.
 */
#include "PopupNotice.h"
#include "BoardIcons.h"
#include "MonitorCodes.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace kv {

namespace {
constexpr int Gap = 4;
constexpr int SlideMs = 350;

// Falls back to a fixed 1024x768 area when there is no primary screen, so slot and capacity sums
// still get a positive height.
QRect AvailableScreen()
{
    return QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect(0, 0, 1024, 768);
}
} // namespace

PopupNotice::PopupNotice(int state, const QString &title, const QString &text, int seconds)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_state(state), m_title(title), m_text(text), m_seconds(seconds)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    // close() then deletes the widget, which nulls the stack's QPointer to it; the stack relies on
    // this to spot dead entries.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(NoticeSize());
    setCursor(Qt::PointingHandCursor);
    setWindowTitle(title);
    // A display time of 0 or less leaves the notice open until clicked. The timer has this as its
    // context, so it cannot fire once the notice is deleted.
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, this, &PopupNotice::dismiss);
}

QColor PopupNotice::StateColour(int state)
{
    // Only the Ok and Warning icons get their own colour; every other state falls through to the
    // red default.
    switch (StateIcon(state)) {
    case StateIcon::Ok: return QColor(0x00, 0x80, 0x00);
    case StateIcon::Warning: return QColor(0xFF, 0xFF, 0x00);
    default: return QColor(0xFF, 0x00, 0x00);
    }
}

QSize PopupNotice::NoticeSize()
{
    return QSize(260, 110);
}

void PopupNotice::slideTo(const QPoint &target, bool fromBelow)
{
    // One animation is kept per notice and restarted, so a new target replaces a slide still
    // running. Its parent is the notice, so it is deleted with it.
    if (m_slide)
        m_slide->stop();
    else
        m_slide = new QPropertyAnimation(this, "pos", this);
    m_slide->setDuration(SlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    if (fromBelow) {
        // Parks the notice just under the bottom edge of the available area, so the slide comes up
        // from off the work area.
        move(target.x(), AvailableScreen().bottom() + 1);
    }
    m_slide->setStartValue(pos());
    m_slide->setEndValue(target);
    m_slide->start();
}

void PopupNotice::setTitle(const QString &title)
{
    m_title = title;
    setWindowTitle(title);
    update();
}

void PopupNotice::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, StateColour(m_state));
    g.setColorAt(1, Qt::white);
    p.fillRect(rect(), g);
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.drawRect(rect().adjusted(0, 0, -1, -1));

    p.drawPixmap(8, 8, BoardImage(m_state, 32));
    QFont titleFont(QStringLiteral("Arial"));
    titleFont.setPointSize(10);
    titleFont.setBold(true);
    p.setFont(titleFont);
    p.setPen(Qt::black);
    // The title box starts right of the 32 px icon and is 32 px high to match it; with the 260 px
    // width it is 208 px wide, and the text is elided to that same width.
    p.drawText(QRect(44, 8, width() - 52, 32), Qt::AlignCenter | Qt::TextSingleLine,
               p.fontMetrics().elidedText(m_title, Qt::ElideRight, width() - 52));
    QFont textFont(QStringLiteral("Arial"));
    textFont.setPointSize(9);
    p.setFont(textFont);
    p.drawText(QRect(8, 44, width() - 16, height() - 52), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_text);
}

void PopupNotice::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    dismiss();
}

void PopupNotice::dismiss()
{
    // A click and the timer can both call this; the flag keeps dismissed from being emitted twice.
    if (m_dismissed)
        return;
    m_dismissed = true;
    // Emitted before close() so receivers still get a live widget.
    emit dismissed(this);
    close();
}

PopupStack::PopupStack(QObject *parent) : QObject(parent)
{
}

PopupStack::~PopupStack()
{
    closeAll();
}

int PopupStack::capacity() const
{
    // Example: a 1040 px high area holds 1040 / 114 = 9 slots. The floor of 2 keeps the loop in
    // show() finite: with the "+N more" notice in slot 0, pushOutOldest removes nothing when only
    // one entry is left.
    return std::max(2, AvailableScreen().height() / (PopupNotice::NoticeSize().height() + Gap));
}

QPoint PopupStack::slotPosition(int index) const
{
    const QRect screen = AvailableScreen();
    const QSize size = PopupNotice::NoticeSize();
    // Slot 0 is the bottom. Example: with the area bottom at 1039, slot 0 has y = 1040 - 114 =
    // 926, so the notice ends 4 px above the edge, and each further index is 114 px higher.
    return QPoint(screen.right() + 1 - size.width() - Gap, screen.bottom() + 1 - (index + 1) * (size.height() + Gap));
}

// Closes the oldest notice to make room, and counts it in the "+N more" notice.
void PopupStack::pushOutOldest()
{
    const int oldest = m_more ? 1 : 0;
    if (oldest >= m_notices.size())
        return;
    const QPointer<PopupNotice> gone = m_notices.takeAt(oldest);
    // A notice already gone leaves no state, so state 3 is used for a newly made "+N more" notice.
    const int state = gone ? gone->state() : 3;
    if (gone) {
        // Cut off before closing, so this notice no longer reaches remove().
        disconnect(gone, nullptr, this, nullptr);
        gone->close();
    }
    ++m_moreCount;
    const QString title = QStringLiteral("+%1 more").arg(m_moreCount);
    if (m_more) {
        m_more->setTitle(title);
        return;
    }
    // When the "+N more" notice is first made it takes the freed slot and the size stays the same.
    // The loop in show() then pushes out one more notice, and the title becomes "+2 more".
    m_more = new PopupNotice(state, title, QString(), 0);
    connect(m_more, &PopupNotice::dismissed, this, [this](PopupNotice *n) {
        m_moreCount = 0;
        remove(n);
    });
    m_notices.prepend(m_more);
    m_more->show();
    m_more->slideTo(slotPosition(0), true);
}

PopupNotice *PopupStack::show(int state, const QString &title, const QString &text, int seconds)
{
    // Dead pointers are dropped first, so only live notices count against capacity.
    m_notices.removeIf([](const QPointer<PopupNotice> &n) { return !n; });
    while (m_notices.size() >= capacity())
        pushOutOldest();
    auto *notice = new PopupNotice(state, title, text, seconds);
    connect(notice, &PopupNotice::dismissed, this, &PopupStack::remove);
    m_notices << notice;
    notice->show();
    notice->slideTo(slotPosition(int(m_notices.size()) - 1), true);
    emit shown(notice);
    return notice;
}

QList<PopupNotice *> PopupStack::notices() const
{
    QList<PopupNotice *> out;
    for (const QPointer<PopupNotice> &n : m_notices)
        if (n)
            out << n.data();
    return out;
}

void PopupStack::remove(PopupNotice *notice)
{
    // Removes the given notice along with any already deleted, then slides each one left whose
    // position no longer matches its index.
    m_notices.removeIf([notice](const QPointer<PopupNotice> &n) { return !n || n.data() == notice; });
    for (int i = 0; i < m_notices.size(); ++i)
        if (m_notices[i]->pos() != slotPosition(i))
            m_notices[i]->slideTo(slotPosition(i), false);
}

void PopupStack::closeAll()
{
    // Works on a copy and clears the list first. Each notice is disconnected before it closes, so
    // remove() is never re-entered while this loop runs.
    const QList<QPointer<PopupNotice>> open = m_notices;
    m_notices.clear();
    m_moreCount = 0;
    for (const QPointer<PopupNotice> &n : open)
        if (n) {
            disconnect(n, nullptr, this, nullptr);
            n->close();
        }
}

} // namespace kv
