#pragma once
#include "TrayDesktop.h"

#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

namespace kv {

class TrayAgent;

// The desktop side of the tray agent: a notification-area icon with the
// agent's menu, balloons, the system beep, detached program starts and
// question boxes. Where no notification area exists the icon is not shown
// (said once on stderr) and is shown as soon as one appears.
class SystemTray : public QObject, public TrayDesktop {
    Q_OBJECT
public:
    explicit SystemTray(QObject *parent = nullptr);

    // Gives the icon the agent's menu and its double-click action.
    void attach(TrayAgent &agent);

    void showState(int iconIndex, const QString &hint) override;
    void showIcon() override;
    void showBalloon(const QString &title, const QString &text, BalloonIcon icon, int timeoutMs) override;
    void hideBalloon() override;
    void beep() override;
    bool startProgram(const QString &path) override;
    bool confirm(const QString &question) override;

private:
    void dockWhenAvailable();

    QSystemTrayIcon m_icon;
    QTimer m_dockRetry;
    bool m_wanted = false;
    bool m_reportedMissing = false;
    bool m_balloonUp = false;
    QTimer m_balloonEnd;
};

} // namespace kv
