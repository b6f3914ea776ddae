#pragma once
#include "Mailslot.h"
#include "SlotCodes.h"
#include "TrayDesktop.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace kv {

// The tray agent: follows the state of the service QRL_Korvane on this
// computer through systemd and through the service's own messages, shows it
// through a TrayDesktop, and sends the service the requests of its menu.
class TrayAgent : public QObject {
    Q_OBJECT
public:
    // The own slot is "Tray" + n for the first free n up to this bound.
    static constexpr int MaxSlotNumber = 64;
    static constexpr int PollIntervalMs = 1000;
    static constexpr int BalloonMs = 30000;

    struct Options {
        // Where "Korvane" and "KVMonitor" are looked for; empty: the directory of this program.
        QString programDir;
        // State of QRL_Korvane: 1 stopped, 2 paused, 3 running, 4 not found, 0 pending.
        // Empty: asks systemd (QueryServiceState).
        std::function<int()> queryServiceState;
    };

    enum MenuItem { OpenInterface, OpenMonitor, PauseAll, RunCycleNow, Close };

    explicit TrayAgent(TrayDesktop &desktop, Options options = {}, QObject *parent = nullptr);
    ~TrayAgent() override; // unregisters when still registered

    // Opens the own slot, refreshes, shows the icon and the balloon for the
    // state found. False, with the reason in *error, when no slot can be had.
    bool start(QString *error = nullptr);
    // Unregisters (UnregisterClient) and closes the slot; later calls do nothing.
    void shutdown();

    QString slotName() const { return m_slot.name(); }
    int iconIndex() const { return m_icon; }
    QString hint() const { return m_hint; }
    int lastServiceState() const { return m_lastState; }
    bool isPolling() const { return m_poll.isActive(); }
    QString programDir() const { return m_programDir; }

    QMenu *menu() const { return m_menu.get(); }
    QAction *action(MenuItem item) const;

public slots:
    // Queries the service state, shows it and registers with the service.
    void refresh();
    // The menu's enabling rules; run whenever the menu opens.
    void updateMenuStates();
    // Double click on the icon: the same as "Open Interface".
    void openInterface();
    // A second start of the program asked this one to come forward.
    void bringForward();

signals:
    // "Close" was chosen; the agent has already unregistered.
    void closeRequested();

private:
    void handleMessage(const SlotMessage &msg);
    bool sendToService(SlotCode code, const QString &slot); // (un)registration of the slot
    bool request(ServiceRequest what);                      // beeps when the service did not take it
    void registerWithService();
    void setState(int iconIndex, const QString &hint);
    void showStartBalloon();
    void startProgram(const QString &name);
    void togglePause();
    void runCycleNow();
    QString programPath(const QString &name) const;

    TrayDesktop &m_desktop;
    QString m_programDir;
    std::function<int()> m_query;
    Mailslot m_slot;
    QTimer m_poll;
    int m_lastState = 4;
    int m_icon = -1;
    QString m_hint;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_actions[5] = {};
};

} // namespace kv
