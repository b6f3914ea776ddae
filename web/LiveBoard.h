#pragma once
#include "BoardRenderer.h"
#include "BoardSettings.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class QTcpSocket;

namespace kv {

// The board as browsers see it: the same lines as KVMonitor's, rebuilt from the
// database on the service's cycle announcements (32) and patched on its cell
// messages (33). Browsers that follow it get each change as a server-sent event:
// "cell" with the new colours of the cell and of its group block, "page" when the
// page was rebuilt. Every change counts the page's version up by one, so a
// browser that missed one (or reconnects) fetches the page again.
// While no browser follows, an announced rebuild waits until the page is asked
// for or a cell changes: a service with many monitors and no browser does not
// read them all every cycle. An announcement inside the rebuild gate is kept for
// the moment the gate opens (one rebuild however many came).
class LiveBoard : public QObject {
    Q_OBJECT
public:
    LiveBoard(QString databasePath, QString iniPath, BoardRebuilder::Clock clock = {}, QObject *parent = nullptr);
    ~LiveBoard() override;

    // The first rebuild, as a board's registration is answered.
    void start();
    void message(int code, int value, const QString &text1, const QString &text2);

    quint64 version()
    {
        bringUpToDate();
        return m_version;
    }
    const QStringList &lines()
    {
        bringUpToDate();
        return m_lines;
    }
    // The page as the browser takes it (the lines read the way browsers read them), UTF-8.
    const QByteArray &pageHtml();

    // A socket whose event-stream answer has begun; it gets every change from now on.
    void follow(QTcpSocket *socket);
    int followers() const { return int(m_followers.size()); }
    // The event that greets a follower: the version it must have.
    QByteArray helloEvent();

    // A follower that has this much unsent is dropped: it does not read.
    static constexpr qint64 MaxUnsent = 1 << 20;
    static constexpr int HeartbeatMs = 15000;

private:
    // An announcement: a rebuild now, or when the gate opens.
    void rebuildAsked();
    void rebuild();
    // Runs the rebuild that waited for a reader.
    void bringUpToDate();
    void patch(int state, const QString &groupUid, const QString &monitorUid);
    void send(const QByteArray &event);

    QString m_databasePath;
    QString m_iniPath;
    BoardLayout m_layout;
    BoardRebuilder m_rebuilder;
    QStringList m_lines;
    quint64 m_version = 1;
    QByteArray m_html;
    bool m_htmlStale = true;
    bool m_rebuildWaits = false;
    QList<QPointer<QTcpSocket>> m_followers;
    QTimer m_heartbeat;
    QTimer m_gateTimer; // runs while a rebuild waits for the gate
};

} // namespace kv
