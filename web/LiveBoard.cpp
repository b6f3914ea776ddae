#include "LiveBoard.h"

#include "BoardPicture.h"
#include "IniFile.h"
#include "SlotCodes.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace kv {

LiveBoard::LiveBoard(QString databasePath, QString iniPath, BoardRebuilder::Clock clock, QObject *parent)
    : QObject(parent), m_databasePath(std::move(databasePath)), m_iniPath(std::move(iniPath)), m_rebuilder(std::move(clock)),
      m_lines(BoardPages::Waiting())
{
    m_heartbeat.setInterval(HeartbeatMs);
    // A comment line keeps proxies and the connection's idle bound from closing a quiet stream.
    connect(&m_heartbeat, &QTimer::timeout, this, [this] { send(QByteArrayLiteral(":\n\n")); });
    m_gateTimer.setSingleShot(true);
    m_gateTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire before the gate opens
    connect(&m_gateTimer, &QTimer::timeout, this, &LiveBoard::rebuildAsked);
}

LiveBoard::~LiveBoard()
{
    for (const QPointer<QTcpSocket> &s : std::as_const(m_followers))
        if (s)
            s->disconnectFromHost();
}

void LiveBoard::start()
{
    m_rebuilder.clearGate();
    m_rebuildWaits = true;
    m_gateTimer.stop();
}

void LiveBoard::message(int code, int value, const QString &text1, const QString &text2)
{
    switch (SlotCode(code)) {
    case SlotCode::BoardConnected: rebuildAsked(); break;
    case SlotCode::MonitorChanged:
        bringUpToDate(); // the patch applies to the lines as they stand
        patch(value, text1, text2);
        break;
    default: break;
    }
}

void LiveBoard::rebuildAsked()
{
    // The gate is looked at now, as a rebuild right away would. A closed one owes
    // the rebuild: a group added just before a "Run Now" shows without waiting a cycle.
    if (!m_rebuilder.gateOpen()) {
        if (!m_gateTimer.isActive())
            m_gateTimer.start(int(m_rebuilder.msUntilGateOpens()));
        return;
    }
    m_rebuildWaits = true;
    if (!m_followers.isEmpty())
        bringUpToDate();
}

void LiveBoard::bringUpToDate()
{
    if (!m_rebuildWaits)
        return;
    m_rebuildWaits = false;
    rebuild();
}

void LiveBoard::rebuild()
{
    if (!m_rebuilder.gateOpen())
        return;
    // The colours as the INI file has them now: a change shows with the next cycle.
    m_layout = BoardLayout();
    m_layout.load(IniFile(m_iniPath));
    const BoardRebuilder::Result result = m_rebuilder.rebuild(m_lines, m_layout, m_databasePath);
    if (result.outcome != BoardRebuilder::Outcome::Rebuilt && result.outcome != BoardRebuilder::Outcome::NotFound)
        return;         // the page stays as it was
    m_gateTimer.stop(); // this rebuild read what a waiting one would
    ++m_version;
    m_htmlStale = true;
    send(QByteArrayLiteral("event: page\ndata: ") + QByteArray::number(m_version) + "\n\n");
}

void LiveBoard::patch(int state, const QString &groupUid, const QString &monitorUid)
{
    if (!PatchCell(m_lines, m_layout, state, groupUid, monitorUid))
        return;
    ++m_version;
    m_htmlStale = true;
    // The colours as the patched lines have them: the group block keeps its colour when it was darker.
    const QString cellMarker = QStringLiteral("SUID=") + monitorUid + QLatin1Char('!');
    const QString groupMarker = QStringLiteral("MUID=") + groupUid + QLatin1Char('!');
    QString cellColour, groupColour;
    for (const QString &line : std::as_const(m_lines)) {
        if (cellColour.isEmpty() && line.contains(cellMarker))
            cellColour = LineBackground(line);
        if (groupColour.isEmpty() && line.contains(groupMarker))
            groupColour = LineBackground(line);
    }
    QJsonObject change{{QStringLiteral("version"), qint64(m_version)},
                       {QStringLiteral("monitor"), monitorUid},
                       {QStringLiteral("group"), groupUid},
                       {QStringLiteral("cell"), cellColour},
                       {QStringLiteral("block"), groupColour}};
    send(QByteArrayLiteral("event: cell\ndata: ") + QJsonDocument(change).toJson(QJsonDocument::Compact) + "\n\n");
}

const QByteArray &LiveBoard::pageHtml()
{
    bringUpToDate();
    if (m_htmlStale) {
        m_html = BoardViewHtml(m_lines).toUtf8();
        m_htmlStale = false;
    }
    return m_html;
}

QByteArray LiveBoard::helloEvent()
{
    bringUpToDate();
    // retry: how soon a browser reconnects after the service restarted.
    return QByteArrayLiteral("retry: 2000\nevent: hello\ndata: ") + QByteArray::number(m_version) + "\n\n";
}

void LiveBoard::follow(QTcpSocket *socket)
{
    m_followers << QPointer<QTcpSocket>(socket);
    if (!m_heartbeat.isActive())
        m_heartbeat.start();
}

void LiveBoard::send(const QByteArray &event)
{
    for (qsizetype i = m_followers.size() - 1; i >= 0; --i) {
        QTcpSocket *s = m_followers[i];
        if (!s || s->state() != QAbstractSocket::ConnectedState) {
            m_followers.removeAt(i);
            continue;
        }
        if (s->bytesToWrite() > MaxUnsent) {
            s->abort();
            m_followers.removeAt(i);
            continue;
        }
        s->write(event);
    }
    if (m_followers.isEmpty())
        m_heartbeat.stop();
}

} // namespace kv
