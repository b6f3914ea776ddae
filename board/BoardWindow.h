#pragma once
#include "BoardRenderer.h"
#include "BoardSettings.h"
#include "Mailslot.h"
#include "PopupNotice.h"

#include <QDateTime>
#include <QMainWindow>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace kv {

class BoardCanvas;
class PreferencesDialog;
class SoundPlayer;

// The board's timers; tests shorten them.
struct BoardTimings {
    int firstRegistrationMs = 1000;
    int registrationMs = 5000; // registration repeats until the service answers
    int watchdogMs = 120000;
    double silenceSeconds = 302.4; // the watchdog registers again after this long without a message
};

// What the window gets from outside; every member has a working default.
struct BoardServices {
    std::function<QDateTime()> clock;              // the time of day for panels and gates
    SoundPlayer *sound = nullptr;                  // Qt Multimedia when not given
    std::function<bool(const QString &)> question; // information box with Yes/No; true for Yes
    std::function<void(const QString &)> error;    // error box
    BoardTimings timings;
};

// The status board "Korvane Monitor": registers with the service, redraws the board
// on every cycle, patches cells on every change and alerts by popup, sound and by
// coming to the front.
class BoardWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int MaxSlots = 32; // "Monitor1" .. "Monitor32"

    explicit BoardWindow(BoardServices services = {}, QWidget *parent = nullptr);
    ~BoardWindow() override;

    // Takes the first free slot "Monitor" + n; false (with the reason) when none is free.
    bool openSlot(QString *error = nullptr);
    // Shows the waiting page, applies the window options, asks the first-run
    // question and starts the registration and the watchdog.
    void start();

    QString address() const { return m_address; }
    QString slotName() const { return m_slot.name(); }
    const BoardSettings &settings() const { return m_settings; }
    const QStringList &lines() const { return m_lines; }
    QString panelText(int panel) const;
    PopupStack &popups() { return m_popups; }
    PreferencesDialog *preferences() const { return m_preferences; }
    BoardCanvas *view() const { return m_view; }
    QMenu *contextMenu() const { return m_menu; }
    bool registrationRunning() const { return m_registration.isActive(); }
    int registrationInterval() const { return m_registration.interval(); }
    bool trayIconWanted() const { return m_trayWanted; }
    bool isMinimisedToTray() const { return m_minimised; }
    BoardRebuilder &rebuilder() { return m_rebuilder; }

    // The database the board reads now.
    static QString DatabasePath();

public slots:
    void sendServiceRequest();
    void openPreferences();
    // Over the network only the codes a board acts on are taken, and only from the
    // address(es) of the configured server.
    void handleMessage(const kv::SlotMessage &msg, bool fromNetwork, const kv::SlotSender &sender = {});

signals:
    void panelChanged(int panel, const QString &text);
    void messageHandled(int code);
    void pageShown();
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QDateTime now() const;
    QString stamp() const;
    void setPanel(int panel, const QString &text);
    void showPage(const QStringList &lines);
    void renderPage();
    void fullRebuild();
    void patchCell(int state, const QString &groupUid, const QString &monitorUid);
    bool sendRegistration();
    void lookUpServer();
    bool fromServer(const SlotMessage &msg, const SlotSender &sender);
    void registrationTick();
    void watchdogTick();
    void showForcedFailure();
    void bringToFront();
    void restoreWindow();
    void applyWindowOptions();
    void keepPlacement();
    bool livesInTray() const;
    void minimiseWindow();
    bool applyPreferences(const BoardSettings &chosen);
    void buildMenu();
    void updateMenu();
    void openHelp();

    BoardServices m_services;
    std::unique_ptr<SoundPlayer> m_ownSound;
    BoardSettings m_settings;
    BoardRebuilder m_rebuilder;
    Mailslot m_slot;
    QString m_address;
    QStringList m_lines;
    QDateTime m_lastMessage;
    // IPv4 addresses (host order) of the configured server, for the name in m_serverLookedUp.
    // With "*" the first service that answers a registration is taken.
    QSet<quint32> m_serverAddresses;
    QString m_serverLookedUp;
    bool m_awaitingAnswer = false;
    bool m_minimised = false;
    bool m_trayWanted = false;
    // Looks left for the window manager's frame after a show (see keepPlacement).
    int m_frameLooks = 0;
    QTimer m_registration;
    QTimer m_watchdog;
    QTimer m_gateTimer; // runs while a rebuild waits for the gate
    PopupStack m_popups;
    BoardCanvas *m_view = nullptr;
    QLabel *m_panels[3] = {};
    QMenu *m_menu = nullptr;
    QAction *m_helpAction = nullptr, *m_restoreAction = nullptr, *m_minimiseAction = nullptr;
    QAction *m_topAction = nullptr, *m_statusBarAction = nullptr, *m_bordersAction = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    PreferencesDialog *m_preferences = nullptr;
};

// Message codes a board acts on; the only ones it accepts from the network.
bool BoardHandlesCode(int code);

} // namespace kv
