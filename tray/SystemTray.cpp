/*
 * Puts the tray agent on the desktop through one QSystemTrayIcon: picture and tooltip, the agent's
 * menu and double-click, balloons, beep, detached program starts and yes/no boxes. showIcon only
 * records that the icon is wanted. dockWhenAvailable then shows it when a notification area
 * exists; otherwise it reports once on stderr and retries every five seconds until one appears.
 * m_balloonUp says whether a balloon may still be up: showBalloon sets it, and either a
 * single-shot timer with the balloon's own timeout or hideBalloon clears it, so hideBalloon does
 * nothing once that time has passed.
 */
#include "SystemTray.h"

#include "TrayAgent.h"
#include "TrayIcons.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QWidget>

#include <cstdio>

namespace kv {

namespace {

// A desktop panel often starts after the programs of the session: look again now and then.
constexpr int DockRetryMs = 5000;

QSystemTrayIcon::MessageIcon ToQt(BalloonIcon icon)
{
    switch (icon) {
    case BalloonIcon::Information: return QSystemTrayIcon::Information;
    case BalloonIcon::Warning: return QSystemTrayIcon::Warning;
    case BalloonIcon::Error: return QSystemTrayIcon::Critical;
    }
    // A value outside the three named ones gets no icon.
    return QSystemTrayIcon::NoIcon;
}

} // namespace

SystemTray::SystemTray(QObject *parent) : QObject(parent)
{
    // Index 5 is the picture until the agent's first showState.
    m_icon.setIcon(TrayIcon(5));
    m_dockRetry.setInterval(DockRetryMs);
    connect(&m_dockRetry, &QTimer::timeout, this, &SystemTray::dockWhenAvailable);
    m_balloonEnd.setSingleShot(true);
    connect(&m_balloonEnd, &QTimer::timeout, this, [this] { m_balloonUp = false; });
}

void SystemTray::attach(TrayAgent &agent)
{
    m_icon.setContextMenu(agent.menu());
    // Only a double-click acts here; the context menu comes from setContextMenu.
    connect(&m_icon, &QSystemTrayIcon::activated, &agent, [&agent](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            agent.openInterface();
    });
}

void SystemTray::showState(int iconIndex, const QString &hint)
{
    m_icon.setIcon(TrayIcon(iconIndex));
    m_icon.setToolTip(hint);
}

void SystemTray::showIcon()
{
    m_wanted = true;
    dockWhenAvailable();
}

void SystemTray::dockWhenAvailable()
{
    if (!m_wanted)
        return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        // The retry timer repeats until this branch stops it.
        m_dockRetry.stop();
        m_icon.show();
        return;
    }
    if (!m_reportedMissing) {
        m_reportedMissing = true;
        std::fprintf(stderr,
                     "KVTray: this desktop has no notification area; the tray icon is not shown until one "
                     "appears, the agent keeps following the service\n");
    }
    m_dockRetry.start();
}

void SystemTray::showBalloon(const QString &title, const QString &text, BalloonIcon icon, int timeoutMs)
{
    m_icon.showMessage(title, text, ToQt(icon), timeoutMs);
    m_balloonUp = true;
    // Runs for the same span as the balloon, so m_balloonUp goes false when the balloon should be
    // gone.
    m_balloonEnd.start(timeoutMs);
}

void SystemTray::hideBalloon()
{
    if (!m_balloonUp)
        return;
    m_balloonUp = false;
    m_balloonEnd.stop();
    // Qt draws the balloon itself where the icon is docked by XEmbed; a balloon
    // that went out as a desktop notification is the notification server's.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QBalloonTip"))
            w->close();
}

void SystemTray::beep()
{
    QApplication::beep();
}

bool SystemTray::startProgram(const QString &path)
{
    // The program starts with its own folder as the working directory.
    const bool started = QProcess::startDetached(path, {}, QFileInfo(path).absolutePath());
    if (!started)
        std::fprintf(stderr, "KVTray: could not start %s\n", qPrintable(path));
    return started;
}

bool SystemTray::confirm(const QString &question)
{
    return QMessageBox::question(nullptr, QStringLiteral("Korvane"), question, QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

} // namespace kv
