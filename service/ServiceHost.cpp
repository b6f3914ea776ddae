#include "ServiceHost.h"
#include "MonitorCycle.h"

#include "KorvaneEnv.h"
#include "ServiceLog.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <vector>

#include <unistd.h>

namespace kv {

namespace {

void SendToBoard(const QString &address, const SlotMessage &m)
{
    const int cut = int(address.indexOf(QLatin1Char('\\')));
    if (cut >= 0)
        SendSlotMessage(address.left(cut), address.mid(cut + 1), m);
}

} // namespace

ServiceHost::ServiceHost(KorvaneData &data, AlertActions &alerts, QObject *parent)
    : QObject(parent), m_data(data), m_alerts(alerts)
{
    m_tickTimer.setInterval(1000);
    connect(&m_tickTimer, &QTimer::timeout, this, &ServiceHost::onTick);
    connect(&m_slot, &Mailslot::messageReceived, this, &ServiceHost::onSlotMessage);
    m_boardClock.start();
}

ServiceHost::~ServiceHost() = default;

QString ServiceHost::SummaryText(int value)
{
    switch (value) {
    case 0: return QStringLiteral("No monitors running");
    case 1: return QStringLiteral("All monitors ok");
    case 2: return QStringLiteral("Warnings detected!");
    case 3: return QStringLiteral("Failures detected!");
    case 4: return QStringLiteral("Running cycle!");
    case 5: return QStringLiteral("(Paused)");
    default: return QStringLiteral("Korvane");
    }
}

void ServiceHost::prepare()
{
    m_data.ComputerName = kv::ComputerName();
    m_clients.clear();
    const QString err = m_slot.open(QStringLiteral("KVCORE"));
    const QString netErr = m_slot.networkError();
    if (!err.isEmpty())
        ServiceLog::error(QStringLiteral("Slot KVCORE not opened, no requests will be received: ") + err);
    else if (!netErr.isEmpty())
        ServiceLog::warning(QStringLiteral("slot KVCORE not reachable from other computers: ") + netErr);
    m_data.Paused = true;
    m_data.PrepareDatabase();
    // Traced once the database location (and with it the trace setting) is known.
    if (!err.isEmpty()) {
        // The service still monitors; it just receives no requests.
        m_data.TraceTrack(QStringLiteral("Slot KVCORE not opened: ") + err);
    } else if (!netErr.isEmpty()) {
        // Boards on other computers cannot reach this service; the slot still works locally.
        m_data.TraceTrack(QStringLiteral("Slot KVCORE not reachable from other computers: ") + netErr);
    }
    ResetStats();
    if (m_data.Settings.RUNALL) {
        m_data.TraceTrack(QStringLiteral("***Set monitors pending"));
        SetMonitorsPending();
        m_data.TraceTrack(QStringLiteral("***Set monitors pending - done"));
    }
    m_data.TraceTrack(QStringLiteral("*Preparing watchers - done"));
    m_data.TraceTrack(QStringLiteral("Prepare complete"));
    m_initialWaitLeft = m_data.Settings.SECONDWAIT;
    m_data.Paused = true;
    m_data.TraceTrack(QStringLiteral("Create complete"));
}

void ServiceHost::ResetStats()
{
    if (!m_data.EnsureConnected())
        return;
    Database &db = m_data.db();
    m_data.TraceTrack(QStringLiteral("ACTION: SQL - Begin reset"));
    // Every enabled monitor checked before: its last state goes into the history
    // as 0 at its last pass, and counts as 0 from now on. Two statements for all
    // rows, however many: a row at a time took half a minute for 10,000 on a server.
    const QString checkedBefore = QStringLiteral("WHERE Monitor<>0 AND LastPass IS NOT NULL");
    bool ok = db.exec(QStringLiteral("BEGIN"));
    ok = ok && db.exec(QStringLiteral("INSERT INTO Stats (ServerUID, EntryDate, State) SELECT UID, LastPass, 0 FROM Monitors ")
                           + checkedBefore + QStringLiteral(" ORDER BY rowid"));
    ok = ok && db.exec(QStringLiteral("UPDATE Monitors SET LastIcon=0 ") + checkedBefore
                           + QStringLiteral(" AND (LastIcon<>0 OR LastIcon IS NULL)"));
    ok = ok && db.exec(QStringLiteral("COMMIT"));
    if (!ok) {
        m_data.EditError(db.lastError());
        db.exec(QStringLiteral("ROLLBACK"));
    }
    m_data.TraceTrack(QStringLiteral("ACTION: SQL - Reset completed"));
    m_data.TraceTrack(QStringLiteral("**Reset stats - done"));
}

void ServiceHost::SetMonitorsPending()
{
    if (!m_data.EnsureConnected())
        return;
    if (!m_data.db().exec(QStringLiteral("UPDATE Monitors SET MonitorCount=0 WHERE Monitor<>0")))
        m_data.TraceTrack(QStringLiteral("Failed to open: SetMonitorsPending"));
}

void ServiceHost::start()
{
    m_tickTimer.stop();
    BroadcastStatus(0, 338, QStringLiteral("Service Starting"));
    m_lastSummaryValue = 0;
    m_lastSummaryText = QStringLiteral("Service Starting");
    m_data.ShowStatus(QStringLiteral("Communication"), QStringLiteral(" Service starting"));
    m_data.TraceTrack(QStringLiteral("Starting service"));
    m_data.RecordEvent(1, 0, QStringLiteral("Korvane started on ") + m_data.ComputerName + QStringLiteral(", version ")
                                 + KorvaneVersion());
    m_data.TraceTrack(QStringLiteral("Startflag set"));
    m_data.TraceTrack(QStringLiteral("Monitor paused, enabling timers"));
    m_data.CycleRunning = false;
    m_tickTimer.start();
    m_data.Paused = m_data.Settings.ALLPAUSED;
    m_data.TraceTrack(QStringLiteral("Settings Monitor State - init complete, service running!"));
}

void ServiceHost::finishStop()
{
    m_tickTimer.stop();
    m_data.RecordEvent(3, 0, QStringLiteral("Korvane monitoring stopped!"));
    m_data.TraceTrack(QStringLiteral("Closed"));
    m_data.ShowStatus(QStringLiteral("Communication"), QStringLiteral(" Service stopped"));
    BroadcastStatus(3, 337, QStringLiteral("Service stopped!"));
}

void ServiceHost::announceSystemShutdown()
{
    m_tickTimer.stop();
    BroadcastStatus(3, 337, QStringLiteral("Service shutdown!"));
    m_data.TraceTrack(QStringLiteral("Korvane terminated by shutdown."));
    m_data.ShowStatus(QStringLiteral("Communication"), QStringLiteral(" Service shutdown"));
}

void ServiceHost::close()
{
    m_tickTimer.stop();
    BroadcastStatus(5, 258, QStringLiteral("Closing!"));
    NotifyBoards(337, 0, QString(), QString());
    m_data.TraceTrack(QStringLiteral("Korvane terminated by shutdown."));
    m_data.TraceTrack(QStringLiteral("Closing Database."));
    m_slot.close();
    m_data.CloseAll();
    m_data.TraceTrack(QStringLiteral("Database Closed."));
    m_clients.clear();
    m_data.BoardList.clear();
    m_boardSeen.clear();
}

void ServiceHost::BroadcastStatus(int value, int code, const QString &text)
{
    m_lastBroadcastValue = value;
    m_lastBroadcastText = text;
    SlotMessage m;
    m.Code = code;
    m.Value = value;
    m.Text1 = text;
    // The tray shows Text1 followed by Text2: a database that cannot be used is
    // said there with every status, whatever the tick is doing.
    if (code == 257 && !m_data.DatabaseProblem().isEmpty())
        m.Text2 = (QStringLiteral(" - ") + m_data.DatabaseProblem()).left(SlotMessage::Text2Max);
    for (const QString &client : m_clients)
        SendSlotMessage(m_data.ComputerName, client, m);
}

void ServiceHost::NotifyBoards(int code, int value, const QString &text1, const QString &text2)
{
    SlotMessage m;
    m.Code = code;
    m.Value = value;
    m.Text1 = text1;
    m.Text2 = text2;
    dropExpiredBoards();
    for (const QString &address : m_data.BoardList)
        SendToBoard(address, m);
    emit boardsNotified(code, value, text1, text2);
}

void ServiceHost::UpdateStatusSummary()
{
    int value;
    if (!m_data.EnsureConnected()) {
        // Nothing is monitored without a database: that is a failure to show.
        value = 3;
    } else {
        bool ok = false;
        const QList<Record> rows = m_data.db().query(
            QStringLiteral("SELECT MAX(Monitors.StatusIcon) as IconIndex From Monitors where Monitors.monitor<>0"), {}, &ok);
        if (!ok || rows.isEmpty())
            value = -1;
        else if (m_data.CycleRunning)
            value = 4;
        else
            value = rows.first().integer(QStringLiteral("IconIndex"));
    }
    const QString text = SummaryText(value);
    BroadcastStatus(value, 257, text);
    m_lastSummaryValue = value;
    m_lastSummaryText = text;
    emit stateChanged(StateLine());
}

QString ServiceHost::StateLine() const
{
    QString line = m_lastSummaryText;
    if (!m_lastCycleLine.isEmpty())
        line += QStringLiteral("; ") + m_lastCycleLine;
    if (!m_data.DatabaseProblem().isEmpty())
        line += QStringLiteral("; ") + m_data.DatabaseProblem();
    return line;
}

void ServiceHost::reportCycle(const CycleReport &report, qint64 elapsedMs, const QString &endedEarly)
{
    if (!report.ran) {
        m_lastCycleLine = QStringLiteral("cycle skipped: no usable database");
        ServiceLog::warning(QStringLiteral("Cycle skipped: the database cannot be used"));
        return;
    }
    const QString counts = QStringLiteral("%1 monitors, %2 checked: %3 ok, %4 warning, %5 failed")
                               .arg(report.monitors).arg(report.checked).arg(report.ok).arg(report.warning).arg(report.failed);
    const QString took = QString::number(double(elapsedMs) / 1000.0, 'f', 1) + QStringLiteral(" s");
    if (endedEarly.isEmpty()) {
        m_lastCycleLine = QStringLiteral("last cycle ") + counts + QStringLiteral(", ") + took;
        ServiceLog::info(QStringLiteral("Cycle: ") + counts + QStringLiteral("; took ") + took);
    } else {
        m_lastCycleLine = QStringLiteral("last cycle ended early: ") + counts;
        ServiceLog::error(QStringLiteral("Cycle ended early after ") + took + QStringLiteral(": ") + endedEarly
                          + QStringLiteral(" (") + counts + QLatin1Char(')'));
    }
}

void ServiceHost::onTick()
{
    if (m_data.CloseRequested)
        return;
    m_data.RetryDatabase();
    if (m_data.Paused) {
        m_data.ShowStatus(QStringLiteral("Monitors paused"), QString());
        BroadcastStatus(5, 257, QStringLiteral("Monitors paused"));
        m_data.SendToConsole(515, QString(), QString(), 1);
        return;
    }
    m_data.SendToConsole(515, QString(), QString(), 0);
    if (m_initialWaitLeft >= 0) {
        BroadcastStatus(0, 257, QStringLiteral("Holding for initial wait"));
        m_data.SendToConsole(597, QString(), QString(), m_initialWaitLeft);
        --m_initialWaitLeft;
        if (m_initialWaitLeft >= 0)
            return;
        m_cycleTicks = 59;
    }
    if (m_cycleTicks < 59) {
        ++m_cycleTicks;
        m_data.SendToConsole(596, QString(), QString(), 60 - m_cycleTicks);
        BroadcastStatus(m_lastSummaryValue, 257, m_lastSummaryText);
        return;
    }
    runCycleTick();
}

void ServiceHost::runCycleTick()
{
    m_data.SendToConsole(514, QString(), QString(), 1);
    if (!m_data.CycleRunning) {
        m_data.InCycleTick = true;
        m_tickTimer.stop();
        m_data.CycleRunning = true;
        BroadcastStatus(4, 257, QStringLiteral("Running cycle"));
        CycleReport report;
        QString endedEarly;
        QElapsedTimer took;
        took.start();
        const QDateTime startedAt = m_data.Now();
        try {
            RunMonitorCycle(m_data, m_alerts, *this, report);
        } catch (const std::exception &e) {
            // The rest of this cycle is lost; the service goes on ticking.
            endedEarly = QString::fromLocal8Bit(e.what());
            m_data.TraceTrack(QStringLiteral("ERROR: cycle ended early: ") + endedEarly);
            m_data.TraceCycle(QStringLiteral("Cycle ended early: ") + endedEarly);
        } catch (...) {
            endedEarly = QStringLiteral("unknown error");
            m_data.TraceTrack(QStringLiteral("ERROR: cycle ended early"));
        }
        const qint64 elapsedMs = took.elapsed();
        reportCycle(report, elapsedMs, endedEarly);
        if (report.ran)
            Figures().noteCycle({startedAt, m_data.Now(), double(elapsedMs) / 1000.0, !endedEarly.isEmpty(),
                                report.monitors, report.checked, report.ok, report.warning, report.failed});
        m_data.CycleRunning = false;
        m_cycleTicks = 0;
        if (!m_data.CloseRequested)
            m_tickTimer.start();
    }
    m_data.TraceCycle(QStringLiteral("Exit Service Loop"));
    UpdateStatusSummary();
    m_data.SendToConsole(514, QString(), QString(), 0);
    m_data.InCycleTick = false;
}

void ServiceHost::dropExpiredBoards()
{
    const qint64 now = m_boardClock.elapsed();
    for (int i = int(m_data.BoardList.size()) - 1; i >= 0; --i) {
        const QString key = m_data.BoardList[i].toLower();
        if (now - m_boardSeen.value(key, -BoardLifetimeMs) < BoardLifetimeMs)
            continue;
        m_data.BoardList.removeAt(i);
        m_boardSeen.remove(key);
    }
    if (m_data.BoardList.size() < MaxBoards)
        m_boardListFullTraced = false;
}

// Lists (or renews) a board and tells that board alone that it is registered.
void ServiceHost::addBoard(const QString &address)
{
    dropExpiredBoards();
    const QString key = address.toLower();
    if (!m_boardSeen.contains(key)) {
        if (m_data.BoardList.size() >= MaxBoards) {
            if (!m_boardListFullTraced)
                m_data.TraceTrack(QStringLiteral("Board list full (%1 boards): registration of %2 refused")
                                      .arg(MaxBoards)
                                      .arg(address));
            m_boardListFullTraced = true;
            return;
        }
        m_data.BoardList << address;
    }
    m_boardSeen.insert(key, m_boardClock.elapsed());
    SlotMessage m;
    m.Code = 32;
    m.Text2 = m_data.ComputerName;
    SendToBoard(address, m);
}

// A board address is computer + "\" + slot. One that came over UDP is bound to the
// address it came from: the service never sends to a computer the datagram names.
void ServiceHost::registerBoard(const SlotMessage &msg, const SlotSender &sender)
{
    const int cut = int(msg.Text2.indexOf(QLatin1Char('\\')));
    if (cut < 0)
        return;
    const QString computer = msg.Text2.left(cut);
    const QString slot = msg.Text2.mid(cut + 1);
    if (!slot.startsWith(QLatin1String("Monitor"), Qt::CaseInsensitive) || !SlotUdpPort(slot))
        return;
    if (sender.fromNetwork) {
        addBoard(QHostAddress(sender.address).toString() + QLatin1Char('\\') + slot);
        return;
    }
    if (computer.isEmpty() || computer == QLatin1String("*"))
        return;
    if (IsLocalComputer(computer) || !QHostAddress(computer).isNull()) {
        addBoard(msg.Text2);
        return;
    }
    // A name is looked up off the main thread; the board is listed by its address.
    QHostInfo::lookupHost(computer, this, [this, slot](const QHostInfo &info) {
        for (const QHostAddress &a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                addBoard(a.toString() + QLatin1Char('\\') + slot);
                return;
            }
    });
}

void ServiceHost::unregisterBoard(const SlotMessage &msg, const SlotSender &sender)
{
    QString address = msg.Text1;
    if (sender.fromNetwork) {
        const int cut = int(msg.Text1.indexOf(QLatin1Char('\\')));
        if (cut < 0)
            return;
        address = QHostAddress(sender.address).toString() + msg.Text1.mid(cut);
    }
    for (int i = int(m_data.BoardList.size()) - 1; i >= 0; --i)
        if (m_data.BoardList[i].compare(address, Qt::CaseInsensitive) == 0)
            m_data.BoardList.removeAt(i);
    m_boardSeen.remove(address.toLower());
}

void ServiceHost::onSlotMessage(const SlotMessage &msg, bool fromNetwork, const SlotSender &sender)
{
    if (msg.Code == 1 || msg.Code == 2 || msg.Code == 3) {
        if (!SenderMayCommand(sender)) {
            // Over the network these are never obeyed, and not worth a trace line each.
            if (!fromNetwork && !m_refusedUsers.contains(sender.uid)) {
                m_refusedUsers.insert(sender.uid);
                m_data.TraceTrack(QStringLiteral("Request %1 refused: user %2 may not command the service")
                                      .arg(msg.Code)
                                      .arg(sender.credentialsKnown ? QString::number(sender.uid) : QStringLiteral("unknown")));
            }
            return;
        }
    } else if (fromNetwork && msg.Code != 17 && msg.Code != 18) {
        return;
    }
    switch (msg.Code) {
    case 1:
        if (!msg.Text1.isEmpty() && !m_clients.contains(msg.Text1, Qt::CaseInsensitive))
            m_clients << msg.Text1;
        BroadcastStatus(m_lastBroadcastValue, 257, m_lastBroadcastText);
        break;
    case 2:
        for (int i = int(m_clients.size()) - 1; i >= 0; --i)
            if (m_clients[i].compare(msg.Text1, Qt::CaseInsensitive) == 0)
                m_clients.removeAt(i);
        break;
    case 3:
        switch (msg.Value) {
        case 81:
            m_cycleTicks = 59;
            m_initialWaitLeft = 0;
            break;
        case 82:
            m_data.Paused = true;
            break;
        case 83:
            m_data.Paused = false;
            break;
        case 84: {
            m_data.ShowStatus(QStringLiteral("Communication"), QStringLiteral("Waiting for service to respond."));
            m_data.SendToConsole(515, QString(), QString(), m_data.Paused ? 1 : 0);
            m_data.SendToConsole(514, QString(), QString(), m_data.CycleRunning ? 1 : 0);
            if (!m_data.DatabaseProblem().isEmpty())
                m_data.ShowStatus(QStringLiteral("Failure"), QLatin1Char(' ') + m_data.DatabaseProblem());
            if (DatabaseTarget::IsPostgresUri(m_data.DatabasePath())) {
                m_data.SendToConsole(85, m_data.DatabaseDisplayName()); // never the password
            } else {
                const QFileInfo db(m_data.DatabasePath());
                m_data.SendToConsole(85, db.fileName(), db.absolutePath() + QLatin1Char('/'));
            }
            break;
        }
        case 86: {
            const bool wasActive = m_tickTimer.isActive();
            m_tickTimer.stop();
            m_data.PickupMonitors();
            m_data.PickupGroups();
            if (wasActive)
                m_tickTimer.start();
            m_data.SendToConsole(598);
            m_data.SendToConsole(599);
            break;
        }
        default:
            break;
        }
        break;
    case 17:
        registerBoard(msg, sender);
        break;
    case 18:
        unregisterBoard(msg, sender);
        break;
    default:
        break;
    }
}

} // namespace kv
