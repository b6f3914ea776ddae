#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QPropertyAnimation;

namespace kv {

// One notice sliding in at the bottom right corner of the screen: a gradient from
// the state's colour to white, the state's icon, a bold title and a centred text.
// It closes when clicked or, with a display time above 0, when that time is up.
class PopupNotice : public QWidget {
    Q_OBJECT
public:
    PopupNotice(int state, const QString &title, const QString &text, int seconds);

    int state() const { return m_state; }
    QString title() const { return m_title; }
    QString text() const { return m_text; }
    int seconds() const { return m_seconds; }
    void setTitle(const QString &title);

    // Gradient start of a state, RRGGBB: 1 green, 2 yellow, 3 (and anything else) red.
    static QColor StateColour(int state);
    static QSize NoticeSize();

    void slideTo(const QPoint &target, bool fromBelow);

signals:
    void dismissed(kv::PopupNotice *notice);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void dismiss();
    int m_state;
    QString m_title, m_text;
    int m_seconds;
    bool m_dismissed = false;
    QPropertyAnimation *m_slide = nullptr;
};

// The open notices, stacked upward from the screen corner in the order they came.
// A closing notice lets the ones above it slide down into its place. At most a
// screenful is open: the newest are kept, and the ones they push out are counted in
// one notice "+N more" at the bottom, which stays until clicked.
class PopupStack : public QObject {
    Q_OBJECT
public:
    explicit PopupStack(QObject *parent = nullptr);
    ~PopupStack() override;

    PopupNotice *show(int state, const QString &title, const QString &text, int seconds);
    QList<PopupNotice *> notices() const;
    void closeAll();
    // How many notices fit on the screen, one above the other.
    int capacity() const;

signals:
    void shown(kv::PopupNotice *notice);

private:
    void remove(PopupNotice *notice);
    void pushOutOldest();
    QPoint slotPosition(int index) const;
    QList<QPointer<PopupNotice>> m_notices;
    QPointer<PopupNotice> m_more; // the "+N more" notice, first in m_notices while open
    int m_moreCount = 0;
};

} // namespace kv
