#pragma once
#include "BoardAdmission.h"
#include "BoardRegistry.h"
#include "CycleFigures.h"
#include "KorvaneData.h"
#include "Mailslot.h"
#include "ServiceFlags.h"
#include "SlotCodes.h"
#include "StatusReport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

namespace kv {

class AlertActions;
struct CycleReport;

// The service object: the one-second tick, the slot KVCORE, the client list and
// the requests of the console, the tray and the boards. Everything here runs on
// the main thread, but for intake(), which the slot's reader thread runs (it reads
// CycleRunning and the published status report). The stop thread (StopControl)
// shares the flags with it and queues stopTicking() and finishStop() to the main thread.
class ServiceHost : public QObject {
    Q_OBJECT
public:
    ServiceHost(KorvaneData &data, ServiceFlags &flags, AlertActions &alerts, QObject *parent = nullptr);
    ~ServiceHost() override;

    // Life cycle, in the order the daemon calls it.
    void prepare();    // opens KVCORE, prepares the database, resets the statistics
    void start();      // records the start event and lets the tick run
    void finishStop(); // second half of a stop, after the running cycle has ended
    void announceSystemShutdown();
    void close(); // says goodbye to clients and boards, closes slot and database

    void startTicking() { m_tickTimer.start(); }
    void stopTicking() { m_tickTimer.stop(); }

    void NotifyBoards(SlotCode code, int value, const QString &text1, const QString &text2);
    const QStringList &clients() const { return m_clients; }
    // Check and cycle times for the web answers (written here, read by their thread).
    CycleFigures &Figures() { return CycleFigures::OfService(); }

    static QString SummaryText(int value);
    // The state in one line, for the service manager's status: the summary, the
    // last cycle and, while it lasts, what is wrong with the database.
    QString StateLine() const;
    // Publishes what the status request is answered with, when that has changed.
    void publishStatusReport();

    // Registrations from the network waiting for the main thread; more are dropped
    // (a board registers again on its watchdog), so that a flood costs it little.
    static constexpr size_t MaxWaitingFromNetwork = 256;

signals:
    void stateChanged(const QString &stateLine);
    // Every message the boards are sent, also with no board registered (the web endpoint's live board hears it).
    void boardsNotified(int code, int value, const QString &text1, const QString &text2);

private:
    void onTick();
    void onSlotMessage(const SlotMessage &msg, bool fromNetwork, const SlotSender &sender);
    bool admitFromNetwork(const SlotSender &sender);
    Mailslot::Intake intake(const SlotMessage &msg, const SlotSender &sender);
    void registerBoard(const SlotMessage &msg, const SlotSender &sender);
    void registerNetworkBoard(const QString &slot, const QString &cookie, quint32 address);
    void unregisterBoard(const SlotMessage &msg, const SlotSender &sender);
    void addBoard(const QString &address, BoardRegistry::Via via);
    void traceAtMostOnceAMinute(const QString &kind, const QString &line);
    void runCycleTick();
    void BroadcastStatus(int value, SlotCode code, const QString &text);
    void UpdateStatusSummary();
    void reportCycle(const CycleReport &report, qint64 elapsedMs, const QString &endedEarly);
    void ResetStats();
    void SetMonitorsPending();

    KorvaneData &m_data;
    ServiceFlags &m_flags;
    AlertActions &m_alerts;
    PublishedStatusReport m_statusReport; // before m_slot: its reader reads it until the slot is gone
    // What the published report was made of (main thread only).
    bool m_statusPublished = false;
    bool m_publishedPaused = false;
    bool m_publishedCycleRunning = false;
    QString m_publishedProblem;
    QString m_publishedPath;
    Mailslot m_slot;
    QTimer m_tickTimer;
    // Slot names of the trays (and kvctl listen tray) that registered (RegisterClient).
    QStringList m_clients;
    // The boards messages go to, who may register over UDP, and their clock.
    BoardRegistry m_boards;
    BoardAdmission m_admission;
    QElapsedTimer m_boardClock;
    qint64 m_admissionLoadedAt = -1;
    QString m_boardNetworksProblem;
    // When each kind of refusal was last traced, on m_boardClock.
    QHash<QString, qint64> m_refusalTraced;
    // Users whose requests were refused; each is traced once.
    QSet<uid_t> m_refusedUsers;
    int m_lastBroadcastValue = 0;
    QString m_lastBroadcastText;

    // Seconds counted towards the next cycle, and the initial wait still to run.
    int m_cycleTicks = 0;
    int m_initialWaitLeft = 0;
    int m_lastSummaryValue = 0;
    QString m_lastSummaryText;
    QString m_lastCycleLine;
};

} // namespace kv
