#pragma once
#include "Mailslot.h"
#include "TADOData.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace kv {

class AlertActions;

// The service object: the one-second tick, the slot KVCORE, the client list and
// the requests of the console, the tray and the boards. Everything here runs on
// the main thread; the stop thread only sets CloseRequested and waits.
class TQRL_Korvane : public QObject {
    Q_OBJECT
public:
    TQRL_Korvane(TADOData &data, AlertActions &alerts, QObject *parent = nullptr);
    ~TQRL_Korvane() override;

    void ServiceCreate();
    void ServiceStart();
    // Second half of a stop, on the main thread, after the running cycle has ended.
    void ServiceStopFinish();
    void ServiceShutdown();
    void ServiceDestroy();

    void Timer1Timer();
    void BroadcastStatus(int value, int code, const QString &text);
    void UpdateStatusSummary();
    void ResetStats();
    void SetMonitorsPending();
    void NotifyBoards(int code, int value, const QString &text1, const QString &text2);
    void mdMailBinMessageAvail(const SlotMessage &msg, bool fromNetwork);

    QTimer Timer1;
    QStringList ClientList;
    int LastBroadcastValue = 0;
    QString LastBroadcastText;

    // Tick state.
    int CycleTicks = 0;
    int InitialWaitLeft = 0;
    int LastSummaryValue = 0;
    QString LastSummaryText;

    static QString SummaryText(int value);

signals:
    void summaryChanged(const QString &text);

private:
    void runCycleTick();
    TADOData &m_data;
    AlertActions &m_alerts;
    Mailslot m_slot;
};

} // namespace kv
