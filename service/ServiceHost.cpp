/*
 * Runs the monitoring service on the main thread: a one-second timer counts down an initial wait
 * and then about sixty ticks between cycles, runs the monitor cycle with the timer stopped, and
 * tells registered clients and boards the status over the mailslot. prepare() opens the slot and
 * readies the database, start() clears CycleRunning and starts the timer, and finishStop(),
 * announceSystemShutdown() and close() stop it. Each slot message first passes intake() on the
 * slot's reader thread, which answers status requests from the last published report and drops
 * network traffic other than board requests; the rest reach onSlotMessage() on the main thread.
 * The shared ServiceFlags carry the pause, cycle and close state between these paths, and
 * publishStatusReport() copies them into the report intake() reads.
 */
#include "ServiceHost.h"
#include "CycleQueries.h"
#include "MonitorCycle.h"
#include "ProgramNotices.h"

#include "KorvaneEnv.h"
#include "ServiceLog.h"
#include "StartupChecks.h"
#include "Trace.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <vector>

#include <unistd.h>

namespace kv {

ServiceHost::ServiceHost(KorvaneData &data, ServiceFlags &flags, AlertActions &alerts, QObject *parent)
    : QObject(parent), m_data(data), m_flags(flags), m_alerts(alerts)
{
    // One second per tick; onTick() counts these ticks for the initial wait and for the gap
    // between cycles.
    m_tickTimer.setInterval(1000);
    connect(&m_tickTimer, &QTimer::timeout, this, &ServiceHost::onTick);
    connect(&m_slot, &Mailslot::messageReceived, this, &ServiceHost::onSlotMessage);
    // The filter runs on the slot's reader thread, not the main thread, and decides whether each
    // message is queued for onSlotMessage() or taken there.
    m_slot.setIntakeFilter([this](const SlotMessage &msg, const SlotSender &sender) { return intake(msg, sender); });
    m_slot.setNetworkQueueLimit(MaxWaitingFromNetwork);
    // A monotonic millisecond clock shared by the board registry, board admission and the
    // once-a-minute trace limit.
    m_boardClock.start();
}

ServiceHost::~ServiceHost() = default;

QString ServiceHost::SummaryText(int value)
{
    // Values 0 to 5 are the summary levels UpdateStatusSummary() produces; its -1 for a failed or
    // empty query falls to the default text.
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
    // A non-empty err means the slot did not open at all; a non-empty netErr means it opened for
    // this computer only.
    const QString err = m_slot.open(ServiceSlotName, SlotListenSetting());
    const QString netErr = m_slot.networkError();
    if (!err.isEmpty())
        ServiceLog::error(QStringLiteral("Slot KVCORE not opened, no requests will be received: ") + err);
    else if (!netErr.isEmpty())
        ServiceLog::warning(QStringLiteral("slot KVCORE not reachable from other computers: ") + netErr);
    // Paused stays true until start() sets it from ALLPAUSED, so the tick does nothing before
    // then.
    m_flags.Paused = true;
    m_data.PrepareDatabase();
    // Traced once the database location (and with it the trace setting) is known.
    if (!err.isEmpty()) {
        // The service still monitors; it just receives no requests.
        TraceTrack(QStringLiteral("Slot KVCORE not opened: ") + err);
    } else if (!netErr.isEmpty()) {
        // Boards on other computers cannot reach this service; the slot still works locally.
        TraceTrack(QStringLiteral("Slot KVCORE not reachable from other computers: ") + netErr);
    }
    ResetStats();
    if (m_data.Settings.RUNALL) {
        TraceTrack(QStringLiteral("***Set monitors pending"));
        SetMonitorsPending();
        TraceTrack(QStringLiteral("***Set monitors pending - done"));
    }
    TraceTrack(QStringLiteral("*Preparing watchers - done"));
    TraceTrack(QStringLiteral("Prepare complete"));
    // onTick() counts this down on unpaused ticks; with SECONDWAIT 3 the ticks show 3, 2, 1 and 0,
    // and the fourth unpaused tick runs the first cycle.
    m_initialWaitLeft = m_data.Settings.SECONDWAIT;
    m_flags.Paused = true;
    publishStatusReport();
    TraceTrack(QStringLiteral("Create complete"));
}

void ServiceHost::ResetStats()
{
    // Without a database connection the reset is skipped.
    if (!m_data.EnsureConnected())
        return;
    TraceTrack(QStringLiteral("ACTION: SQL - Begin reset"));
    CycleQueries(m_data).resetLastStates();
    TraceTrack(QStringLiteral("ACTION: SQL - Reset completed"));
    TraceTrack(QStringLiteral("**Reset stats - done"));
}

void ServiceHost::SetMonitorsPending()
{
    if (!m_data.EnsureConnected())
        return;
    if (!CycleQueries(m_data).setMonitorsPending())
        TraceTrack(QStringLiteral("Failed to open: SetMonitorsPending"));
}

void ServiceHost::start()
{
    // Stopped first so that start() after an earlier run begins a fresh tick interval.
    m_tickTimer.stop();
    // After prepare(): a secret key it wrote into an existing file is covered too.
    for (const QString &problem : ProtectIniSecrets(KorvaneIniPath()))
        ServiceLog::warning(problem);
    BroadcastStatus(0, SlotCode::ServiceStarting, QStringLiteral("Service Starting"));
    // Until the first cycle, ticks between cycles rebroadcast this starting status.
    m_lastSummaryValue = 0;
    m_lastSummaryText = QStringLiteral("Service Starting");
    ShowStatus(QStringLiteral("Communication"), QStringLiteral(" Service starting"));
    TraceTrack(QStringLiteral("Starting service"));
    m_data.RecordEvent(EventType::Up, 0,
                       QStringLiteral("Korvane started on ") + m_data.ComputerName + QStringLiteral(", version ")
                           + KorvaneVersion());
    TraceTrack(QStringLiteral("Startflag set"));
    TraceTrack(QStringLiteral("Monitor paused, enabling timers"));
    // Clearing CycleRunning lets runCycleTick() start a cycle and lets the stop thread and
    // intake() see that no cycle runs.
    m_flags.CycleRunning = false;
    m_tickTimer.start();
    m_flags.Paused = m_data.Settings.ALLPAUSED;
    publishStatusReport();
    TraceTrack(QStringLiteral("Settings Monitor State - init complete, service running!"));
}

void ServiceHost::finishStop()
{
    m_tickTimer.stop();
    m_data.RecordEvent(EventType::Failure, 0, QStringLiteral("Korvane monitoring stopped!"));
    TraceTrack(QStringLiteral("Closed"));
    ShowStatus(QStringLiteral("Communication"), QStringLiteral(" Service stopped"));
    BroadcastStatus(3, SlotCode::ServiceStopped, QStringLiteral("Service stopped!"));
}

void ServiceHost::announceSystemShutdown()
{
    m_tickTimer.stop();
    BroadcastStatus(3, SlotCode::ServiceStopped, QStringLiteral("Service shutdown!"));
    TraceTrack(QStringLiteral("Korvane terminated by shutdown."));
    ShowStatus(QStringLiteral("Communication"), QStringLiteral(" Service shutdown"));
}

void ServiceHost::close()
{
    m_tickTimer.stop();
    // Clients get the closing status first, then boards are told the service stopped; the slot is
    // closed before the database, and the client and board lists are emptied last.
    BroadcastStatus(5, SlotCode::ServiceClosing, QStringLiteral("Closing!"));
    NotifyBoards(SlotCode::ServiceStopped, 0, QString(), QString());
    TraceTrack(QStringLiteral("Korvane terminated by shutdown."));
    TraceTrack(QStringLiteral("Closing Database."));
    m_slot.close();
    m_data.CloseAll();
    TraceTrack(QStringLiteral("Database Closed."));
    m_clients.clear();
    m_boards.clear();
}

void ServiceHost::BroadcastStatus(int value, SlotCode code, const QString &text)
{
    // Kept so that a newly registered client can be sent the last status at once.
    m_lastBroadcastValue = value;
    m_lastBroadcastText = text;
    SlotMessage m;
    m.Code = int(code);
    m.Value = value;
    m.Text1 = text;
    // The tray shows Text1 followed by Text2: a database that cannot be used is
    // said there with every status, whatever the tick is doing.
    if (code == SlotCode::ServiceStatus && !m_data.DatabaseProblem().isEmpty())
        m.Text2 = (QStringLiteral(" - ") + m_data.DatabaseProblem()).left(SlotMessage::Text2Max);
    for (const QString &client : m_clients)
        SendSlotMessage(m_data.ComputerName, client, m);
}

void ServiceHost::NotifyBoards(SlotCode code, int value, const QString &text1, const QString &text2)
{
    SlotMessage m;
    m.Code = int(code);
    m.Value = value;
    m.Text1 = text1;
    m.Text2 = text2;
    // The board clock's time goes with the message; the signal then passes the same four values on
    // to listeners in this process.
    m_boards.sendToAll(m, m_boardClock.elapsed());
    emit boardsNotified(int(code), value, text1, text2);
}

void ServiceHost::UpdateStatusSummary()
{
    int value;
    // The summary value is derived here: 3 with no database, -1 when the query fails or returns no
    // rows, 4 while a cycle runs, otherwise the IconIndex of the first row; an IconIndex of 2
    // shows as "Warnings detected!".
    if (!m_data.EnsureConnected()) {
        // Nothing is monitored without a database: that is a failure to show.
        value = 3;
    } else {
        bool ok = false;
        const QList<Record> rows = CycleQueries(m_data).highestState(&ok);
        if (!ok || rows.isEmpty())
            value = -1;
        else if (m_flags.CycleRunning)
            value = 4;
        else
            value = rows.first().integer(QStringLiteral("IconIndex"));
    }
    const QString text = SummaryText(value);
    BroadcastStatus(value, SlotCode::ServiceStatus, text);
    m_lastSummaryValue = value;
    m_lastSummaryText = text;
    publishStatusReport();
    emit stateChanged(StateLine());
}

void ServiceHost::publishStatusReport()
{
    // Asked for every monitor of the walk: the report is built only when what it is
    // made of has changed, since building it looks at the file system.
    const bool changed = !m_statusPublished || m_publishedPaused != m_flags.Paused
        || m_publishedCycleRunning != m_flags.CycleRunning || m_publishedProblem != m_data.DatabaseProblem()
        || m_publishedPath != m_data.DatabasePath();
    if (!changed)
        return;
    m_statusPublished = true;
    m_publishedPaused = m_flags.Paused;
    m_publishedCycleRunning = m_flags.CycleRunning;
    m_publishedProblem = m_data.DatabaseProblem();
    m_publishedPath = m_data.DatabasePath();
    // The published report is what intake() reads on the reader thread to answer status requests.
    m_statusReport.publish(StatusReport::Of(m_data, m_flags));
}

QString ServiceHost::StateLine() const
{
    // For example "All monitors ok; last cycle ...; " followed by the database problem when there
    // is one.
    QString line = m_lastSummaryText;
    if (!m_lastCycleLine.isEmpty())
        line += QStringLiteral("; ") + m_lastCycleLine;
    if (!m_data.DatabaseProblem().isEmpty())
        line += QStringLiteral("; ") + m_data.DatabaseProblem();
    return line;
}

void ServiceHost::reportCycle(const CycleReport &report, qint64 elapsedMs, const QString &endedEarly)
{
    // A cycle that did not run leaves no counts or timing, only the skipped line and a warning.
    if (!report.ran) {
        m_lastCycleLine = QStringLiteral("cycle skipped: no usable database");
        ServiceLog::warning(QStringLiteral("Cycle skipped: the database cannot be used"));
        return;
    }
    const QString counts = QStringLiteral("%1 monitors, %2 checked: %3 ok, %4 warning, %5 failed")
                               .arg(report.monitors)
                               .arg(report.checked)
                               .arg(report.ok)
                               .arg(report.warning)
                               .arg(report.failed);
    // Milliseconds become seconds with one decimal: 12345 ms reads "12.3 s".
    const QString took = QString::number(double(elapsedMs) / 1000.0, 'f', 1) + QStringLiteral(" s");
    if (endedEarly.isEmpty()) {
        m_lastCycleLine = QStringLiteral("last cycle ") + counts + QStringLiteral(", ") + took;
        ServiceLog::info(QStringLiteral("Cycle: ") + counts + QStringLiteral("; took ") + took);
    } else {
        // An early end keeps the counts reached so far but leaves the time out of the state line;
        // the error log has both.
        m_lastCycleLine = QStringLiteral("last cycle ended early: ") + counts;
        ServiceLog::error(QStringLiteral("Cycle ended early after ") + took + QStringLiteral(": ") + endedEarly
                          + QStringLiteral(" (") + counts + QLatin1Char(')'));
    }
}

void ServiceHost::onTick()
{
    // Once a stop is asked for, ticks do nothing, not even the database retry.
    if (m_flags.CloseRequested)
        return;
    m_data.RetryDatabase();
    publishStatusReport();
    // Paused ticks return before the initial wait and cycle counters, so neither advances while
    // paused.
    if (m_flags.Paused) {
        ShowStatus(QStringLiteral("Monitors paused"), QString());
        BroadcastStatus(5, SlotCode::ServiceStatus, QStringLiteral("Monitors paused"));
        SendToConsole(ConsoleNotice::Paused, QString(), QString(), 1);
        return;
    }
    SendToConsole(ConsoleNotice::Paused, QString(), QString(), 0);
    // m_initialWaitLeft is -1 once the wait is over; a RunCycle request sets it to 0 so that only
    // one more holding tick passes.
    if (m_initialWaitLeft >= 0) {
        BroadcastStatus(0, SlotCode::ServiceStatus, QStringLiteral("Holding for initial wait"));
        SendToConsole(ConsoleNotice::InitialWait, QString(), QString(), m_initialWaitLeft);
        --m_initialWaitLeft;
        if (m_initialWaitLeft >= 0)
            return;
        // Setting 59 makes the check below fall through, so this same tick runs the first cycle.
        m_cycleTicks = 59;
    }
    // After a cycle the counter is 0; each tick adds one and shows 60 minus it (59 down to 1), so
    // the 60th tick after a cycle runs the next one.
    if (m_cycleTicks < 59) {
        ++m_cycleTicks;
        SendToConsole(ConsoleNotice::NextCycleIn, QString(), QString(), 60 - m_cycleTicks);
        BroadcastStatus(m_lastSummaryValue, SlotCode::ServiceStatus, m_lastSummaryText);
        return;
    }
    runCycleTick();
}

void ServiceHost::runCycleTick()
{
    SendToConsole(ConsoleNotice::CycleRunning, QString(), QString(), 1);
    // When CycleRunning is already set, no second cycle starts; only the summary and console
    // notices below are sent.
    if (!m_flags.CycleRunning) {
        m_flags.InCycleTick = true;
        // The timer stays stopped for the whole cycle and restarts afterwards only if no close was
        // asked for, so the sixty-tick gap counts from the cycle's end.
        m_tickTimer.stop();
        m_flags.CycleRunning = true;
        publishStatusReport();
        BroadcastStatus(4, SlotCode::ServiceStatus, QStringLiteral("Running cycle"));
        CycleReport report;
        QString endedEarly;
        QElapsedTimer took;
        took.start();
        // The cycle's start and end times from the database clock go to the figures with the
        // elapsed seconds.
        const QDateTime startedAt = m_data.Now();
        try {
            RunMonitorCycle(m_data, m_flags, m_alerts, *this, report);
        } catch (const std::exception &e) {
            // The rest of this cycle is lost; the service goes on ticking.
            endedEarly = QString::fromLocal8Bit(e.what());
            TraceTrack(QStringLiteral("ERROR: cycle ended early: ") + endedEarly);
            TraceCycle(QStringLiteral("Cycle ended early: ") + endedEarly);
        } catch (...) {
            endedEarly = QStringLiteral("unknown error");
            TraceTrack(QStringLiteral("ERROR: cycle ended early"));
        }
        const qint64 elapsedMs = took.elapsed();
        reportCycle(report, elapsedMs, endedEarly);
        // Figures are noted only for cycles that ran, including ones that ended early, with the
        // early end flagged.
        if (report.ran)
            Figures().noteCycle({startedAt, m_data.Now(), double(elapsedMs) / 1000.0, !endedEarly.isEmpty(), report.monitors,
                                 report.checked, report.ok, report.warning, report.failed});
        m_flags.CycleRunning = false;
        publishStatusReport();
        // Reset whether or not the timer restarts, so the next countdown starts from the full gap.
        m_cycleTicks = 0;
        if (!m_flags.CloseRequested)
            m_tickTimer.start();
    }
    // Reached whether or not a cycle ran here, so the summary is rebroadcast and the console told
    // the cycle is over either way.
    TraceCycle(QStringLiteral("Exit Service Loop"));
    UpdateStatusSummary();
    SendToConsole(ConsoleNotice::CycleRunning, QString(), QString(), 0);
    // Cleared on every path, though set only when a cycle started above.
    m_flags.InCycleTick = false;
}

// Lists (or renews) a board and tells that board alone that it is registered.
void ServiceHost::addBoard(const QString &address, BoardRegistry::Via via)
{
    QString evicted;
    // Refusal concerns boards of this computer (MaxLocalBoards); a full UDP list instead drops
    // another board, named in evicted, to make room.
    if (m_boards.add(address, via, m_boardClock.elapsed(), &evicted) == BoardRegistry::Outcome::Refused) {
        traceAtMostOnceAMinute(QStringLiteral("full"),
                               QStringLiteral("Board list full (%1 boards of this computer): registration of %2 refused")
                                   .arg(BoardRegistry::MaxLocalBoards)
                                   .arg(address));
        return;
    }
    if (!evicted.isEmpty())
        traceAtMostOnceAMinute(QStringLiteral("evicted"),
                               QStringLiteral("Board list full (%1 boards over UDP): %2 dropped for %3")
                                   .arg(BoardRegistry::MaxNetworkBoards)
                                   .arg(evicted, address));
    // The reply names this computer in Text2 and goes to the registered address only.
    SlotMessage m;
    m.Code = int(SlotCode::BoardConnected);
    m.Text2 = m_data.ComputerName;
    BoardRegistry::Send(address, m);
}

void ServiceHost::traceAtMostOnceAMinute(const QString &kind, const QString &line)
{
    const qint64 now = m_boardClock.elapsed();
    const auto last = m_refusalTraced.constFind(kind);
    // Limited per kind, not per address: a "rate" line traced at 0 ms suppresses every other
    // "rate" line until 60000 ms.
    if (last != m_refusalTraced.cend() && now - *last < 60 * 1000)
        return;
    m_refusalTraced.insert(kind, now);
    TraceTrack(line);
}

// Over UDP only boards in BoardNetworks are heard, each address a number of times a
// minute. The setting and this computer's networks are looked at again once a minute.
bool ServiceHost::admitFromNetwork(const SlotSender &sender)
{
    const qint64 now = m_boardClock.elapsed();
    // Loaded on the first call, when m_admissionLoadedAt is still -1, and again once 60 seconds
    // have passed since.
    if (m_admissionLoadedAt < 0 || now - m_admissionLoadedAt >= 60 * 1000) {
        m_admissionLoadedAt = now;
        QStringList bad;
        m_admission.setNetworks(BoardAdmission::ParseNetworks(BoardNetworksSetting(), &bad));
        m_admission.setPerMinute(BoardRegistrationsPerMinute(BoardAdmission::DefaultPerMinute));
        const QString problem = bad.isEmpty()
            ? QString()
            : QStringLiteral("BoardNetworks: not an IPv4 network, ignored: ") + bad.join(QStringLiteral(", "));
        // A bad setting is logged only when its text changes, so the same problem is not warned
        // every minute.
        if (problem != m_boardNetworksProblem && !problem.isEmpty()) {
            ServiceLog::warning(problem);
            TraceTrack(problem);
        }
        m_boardNetworksProblem = problem;
    }
    const QString from = QHostAddress(sender.address).toString();
    if (!m_admission.inBoardNetworks(sender.address)) {
        traceAtMostOnceAMinute(QStringLiteral("network"),
                               QStringLiteral("Board message from %1 ignored: not in BoardNetworks").arg(from));
        return false;
    }
    if (!m_admission.withinRate(sender.address, now)) {
        traceAtMostOnceAMinute(
            QStringLiteral("rate"),
            QStringLiteral("Board messages from %1 ignored: more than %2 a minute").arg(from).arg(m_admission.perMinute()));
        return false;
    }
    return true;
}

// A board address is computer + "\" + slot. One that came over UDP is bound to the
// address it came from: the service never sends to a computer the datagram names.
void ServiceHost::registerBoard(const SlotMessage &msg, const SlotSender &sender)
{
    // The computer part ends at the first backslash; Text2 without one is ignored.
    const int cut = int(msg.Text2.indexOf(QLatin1Char('\\')));
    if (cut < 0)
        return;
    const QString computer = msg.Text2.left(cut);
    const QString slot = msg.Text2.mid(cut + 1);
    // The slot must carry the board prefix and yield a UDP port, whatever the sender.
    if (!slot.startsWith(BoardSlotPrefix, Qt::CaseInsensitive) || !SlotUdpPort(slot))
        return;
    // Over UDP the computer part is ignored and the datagram's source address is used instead.
    if (sender.fromNetwork) {
        registerNetworkBoard(slot, msg.Text1, sender.address);
        return;
    }
    // Empty and "*" computer names are not registered for local senders.
    if (computer.isEmpty() || computer == QLatin1String("*"))
        return;
    // This computer's name or a literal address is listed as the board wrote it.
    if (IsLocalComputer(computer) || !QHostAddress(computer).isNull()) {
        addBoard(msg.Text2, BoardRegistry::Via::Local);
        return;
    }
    // A name is looked up off the main thread; the board is listed by its address.
    QHostInfo::lookupHost(computer, this, [this, slot](const QHostInfo &info) {
        for (const QHostAddress &a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                addBoard(a.toString() + QLatin1Char('\\') + slot, BoardRegistry::Via::Local);
                return;
            }
    });
}

// A registration without a cookie is answered with one, to the address it came from
// alone; the board is listed when the cookie comes back from there.
void ServiceHost::registerNetworkBoard(const QString &slot, const QString &cookie, quint32 address)
{
    // The board is always named by the sender's address, so the cookie is sent back only there.
    const QString board = QHostAddress(address).toString() + QLatin1Char('\\') + slot;
    const qint64 now = m_boardClock.elapsed();
    if (cookie.isEmpty()) {
        SlotMessage m;
        m.Code = int(SlotCode::BoardCookie);
        // The cookie is tied to the address, slot and current time, and cookieMatches() checks it
        // against the same three.
        m.Text1 = m_admission.cookie(address, slot, now);
        m.Text2 = m_data.ComputerName;
        BoardRegistry::Send(board, m);
        return;
    }
    if (!m_admission.cookieMatches(cookie, address, slot, now)) {
        traceAtMostOnceAMinute(QStringLiteral("cookie"),
                               QStringLiteral("Board registration of %1 ignored: wrong cookie").arg(board));
        return;
    }
    addBoard(board, BoardRegistry::Via::Network);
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
    m_boards.remove(address);
}

void ServiceHost::onSlotMessage(const SlotMessage &msg, bool fromNetwork, const SlotSender &sender)
{
    const SlotCode code = SlotCode(msg.Code);
    const bool boardRequest = code == SlotCode::RegisterBoard || code == SlotCode::UnregisterBoard;
    // Client, request and local board codes need a sender allowed to command; over UDP only board
    // codes pass, and only through admitFromNetwork().
    if (code == SlotCode::RegisterClient || code == SlotCode::UnregisterClient || code == SlotCode::Request
        || (boardRequest && !fromNetwork)) {
        if (!SenderMayCommand(sender)) {
            // Over the network these are never obeyed, and not worth a trace line each.
            if (!fromNetwork && !m_refusedUsers.contains(sender.uid)) {
                m_refusedUsers.insert(sender.uid);
                TraceTrack(QStringLiteral("Request %1 refused: user %2 may not command the service")
                               .arg(msg.Code)
                               .arg(sender.credentialsKnown ? QString::number(sender.uid) : QStringLiteral("unknown")));
            }
            return;
        }
    } else if (fromNetwork && (!boardRequest || !admitFromNetwork(sender))) {
        return;
    }
    switch (code) {
    case SlotCode::RegisterClient:
        // Client names are kept once each, compared without case; the current status is then
        // rebroadcast to every client, the new one included.
        if (!msg.Text1.isEmpty() && !m_clients.contains(msg.Text1, Qt::CaseInsensitive))
            m_clients << msg.Text1;
        BroadcastStatus(m_lastBroadcastValue, SlotCode::ServiceStatus, m_lastBroadcastText);
        break;
    case SlotCode::UnregisterClient:
        // Walking backwards lets removeAt() drop every case-insensitive match without skipping the
        // next entry.
        for (int i = int(m_clients.size()) - 1; i >= 0; --i)
            if (m_clients[i].compare(msg.Text1, Qt::CaseInsensitive) == 0)
                m_clients.removeAt(i);
        break;
    case SlotCode::Request:
        switch (ServiceRequest(msg.Value)) {
        case ServiceRequest::RunCycle:
            // The next unpaused tick runs the cycle: with the wait at 0 it holds once, falls to
            // -1, sets the counter to 59 and runs it; while paused it waits for a resume.
            m_cycleTicks = 59;
            m_initialWaitLeft = 0;
            break;
        case ServiceRequest::Pause:
            m_flags.Paused = true;
            publishStatusReport();
            break;
        case ServiceRequest::Resume:
            m_flags.Paused = false;
            publishStatusReport();
            break;
        case ServiceRequest::ReportState:
            // Normally answered by intake(); here only when it came before the first report.
            StatusReport::Of(m_data, m_flags).send();
            break;
        case ServiceRequest::ApplyStaged: {
            // The timer is restarted only if it was running, so one stopped for a cycle or before
            // start() stays stopped.
            const bool wasActive = m_tickTimer.isActive();
            m_tickTimer.stop();
            m_data.PickupMonitors();
            m_data.PickupGroups();
            if (wasActive)
                m_tickTimer.start();
            // Both notices go out even when the pickups changed nothing.
            SendToConsole(ConsoleNotice::GroupsChanged);
            SendToConsole(ConsoleNotice::MonitorsChanged);
            break;
        }
        default: break;
        }
        break;
    case SlotCode::RegisterBoard: registerBoard(msg, sender); break;
    case SlotCode::UnregisterBoard: unregisterBoard(msg, sender); break;
    default: break;
    }
}

// Reader thread. What the main thread would drop is dropped here, and the status
// request is answered from the last published report, so that neither waits for a
// busy main thread.
Mailslot::Intake ServiceHost::intake(const SlotMessage &msg, const SlotSender &sender)
{
    // From the network only board codes go on to the main thread; everything else is taken here
    // and so dropped.
    if (sender.fromNetwork)
        return SlotCode(msg.Code) == SlotCode::RegisterBoard || SlotCode(msg.Code) == SlotCode::UnregisterBoard
            ? Mailslot::Intake::Queue
            : Mailslot::Intake::Taken;
    // Everything but a status request from a sender allowed to command goes to the main thread's
    // queue.
    if (SlotCode(msg.Code) != SlotCode::Request || ServiceRequest(msg.Value) != ServiceRequest::ReportState
        || !SenderMayCommand(sender))
        return Mailslot::Intake::Queue; // a refused request is traced by the main thread
    // Requests sent just before (a pause) are in the answer when the main thread is
    // free to handle them at once; one in a cycle is not waited for, a busy one once.
    constexpr int waitForEarlierMs = 50;
    // The 50 ms wait for earlier messages happens only while no cycle runs, since the main thread
    // would not handle them during one.
    if (!m_flags.CycleRunning)
        m_slot.waitForEarlierMessages(waitForEarlierMs);
    const std::optional<StatusReport> report = m_statusReport.current();
    // Before the first publishStatusReport() there is nothing to send, and onSlotMessage() answers
    // instead.
    if (!report)
        return Mailslot::Intake::Queue; // still starting: answered in its turn
    report->send();
    return Mailslot::Intake::Taken;
}

} // namespace kv
