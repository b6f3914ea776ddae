/*
 * Builds a dark, always-on-top information window that lists the version of each Korvane program
 * and the service's state. The constructor lays out one captioned row per value through addLine
 * and starts a single-shot ten-second timer. While that timer is active, closeEvent and reject
 * refuse to close the window; when it fires, the message is cleared and the window closes. Each
 * show calls refresh, which fills the version rows and, if a state callback was given, shows and
 * colours the service state.
 */
#include "VersionWindow.h"
#include "ProgramVersion.h"
#include "ServicePresence.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

VersionWindow::VersionWindow(const QString &programDir, std::function<int()> serviceState, QWidget *parent)
    : QDialog(parent), m_programDir(programDir), m_serviceState(std::move(serviceState))
{
    setObjectName(QStringLiteral("VersionWindow"));
    setWindowTitle(QStringLiteral("Korvane Information"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(16, 24, 40));
    dark.setColor(QPalette::WindowText, Qt::white);
    setPalette(dark);

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("QRL Korvane"), this);
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 8);
    big.setBold(true);
    title->setFont(big);
    layout->addWidget(title);
    m_grid = new QGridLayout;
    layout->addLayout(m_grid);
    // addLine places each new row below the rows already in the grid, so the order of these calls
    // is the order on screen.
    m_current = addLine(QStringLiteral("Current Version:"), QStringLiteral("CurrentVersion"));
    m_latest = addLine(QStringLiteral("Latest Version:"), QStringLiteral("LatestVersion"));
    m_tray = addLine(QStringLiteral("Systemtray Application:"), QStringLiteral("SystemtrayVersion"));
    m_service = addLine(QStringLiteral("Service Application:"), QStringLiteral("ServiceVersion"));
    m_console = addLine(QStringLiteral("Korvane Application:"), QStringLiteral("KorvaneVersion"));
    m_monitor = addLine(QStringLiteral("Monitor Application:"), QStringLiteral("MonitorVersion"));
    m_state = addLine(QStringLiteral("Service state:"), QStringLiteral("ServiceState"));
    // The version check is left out: no request leaves the computer.
    m_latest->setText(QStringLiteral("Check Disabled!"));
    m_current->setText(VersionText(QStringLiteral(KORVANE_VERSION_STRING)));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("TheMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setTextFormat(Qt::PlainText);
    layout->addStretch(1);
    layout->addWidget(m_message);
    setMinimumSize(420, 300);

    // Started here, the timer keeps the window open against the user until it fires; setCloseDelay
    // restarts it with another interval.
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setSingleShot(true);
    m_timer->setInterval(10000);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_message->clear();
        close();
    });
    m_timer->start();
}

QLabel *VersionWindow::addLine(const QString &caption, const QString &objectName)
{
    const int row = m_grid->rowCount();
    // The caption goes in column 0 and the value label, returned for later updates, in column 1 of
    // the same row.
    m_grid->addWidget(new QLabel(caption, this), row, 0);
    auto *value = new QLabel(QStringLiteral("....N/A...."), this);
    value->setObjectName(objectName);
    // Plain text keeps a version or state string from being read as rich text.
    value->setTextFormat(Qt::PlainText);
    value->setAutoFillBackground(true);
    QPalette light = value->palette();
    light.setColor(QPalette::Window, QColor(235, 235, 235));
    light.setColor(QPalette::WindowText, Qt::black);
    value->setPalette(light);
    m_grid->addWidget(value, row, 1);
    return value;
}

void VersionWindow::setProgress(const QString &text)
{
    m_message->setText(text);
    // repaint paints the label at once instead of waiting for the event loop, so progress text
    // appears even while the caller blocks that loop.
    m_message->repaint();
}

void VersionWindow::setCloseDelay(int ms)
{
    // QTimer::start with an interval stops a running timer and restarts it, so this can lengthen
    // or shorten the remaining wait.
    m_timer->start(ms);
}

bool VersionWindow::closeTimerRunning() const
{
    return m_timer->isActive();
}

QString VersionWindow::ServiceStateText(int state)
{
    switch (state) {
    case 1: return QStringLiteral("Service is stopped");
    case 2: return QStringLiteral("Service is paused");
    case 3: return QStringLiteral("Service is running");
    // This state's text is built by ServiceRunText rather than fixed here.
    case ServiceRunningOutsideSystemd: return QStringLiteral("Service is ") + ServiceRunText(state);
    default: return QStringLiteral("Service not found!");
    }
}

QColor VersionWindow::ServiceStateColour(int state)
{
    // Stopped and paused share olive, both running states share green, and any other value,
    // including an unknown one, gets dark red.
    switch (state) {
    case 1:
    case 2: return QColor(0x66, 0x66, 0x00);
    case 3:
    case ServiceRunningOutsideSystemd: return QColor(0x00, 0x66, 0x00);
    default: return QColor(0x66, 0x00, 0x00);
    }
}

void VersionWindow::showServiceState(int state)
{
    m_state->setText(ServiceStateText(state));
    QPalette p = m_state->palette();
    p.setColor(QPalette::WindowText, ServiceStateColour(state));
    m_state->setPalette(p);
}

void VersionWindow::refresh()
{
    const QString dir = m_programDir + QLatin1Char('/');
    m_tray->setText(ProgramVersionText(dir + QStringLiteral("KVTray")));
    m_service->setText(ProgramVersionText(dir + QStringLiteral("KVService")));
    m_console->setText(ProgramVersionText(QCoreApplication::applicationFilePath()));
    m_monitor->setText(ProgramVersionText(dir + QStringLiteral("KVMonitor")));
    // The callback may be empty; then the state row keeps its placeholder text.
    if (m_serviceState)
        showServiceState(m_serviceState());
}

void VersionWindow::showEvent(QShowEvent *event)
{
    // Refreshing before the base handler has the rows filled each time the window is shown.
    refresh();
    QDialog::showEvent(event);
}

void VersionWindow::closeEvent(QCloseEvent *event)
{
    // During the start the window goes only when its timer says so.
    if (m_timer->isActive()) {
        // Ignoring the event keeps the window open.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void VersionWindow::reject()
{
    if (m_timer->isActive())
        return; // Escape is refused while the start runs
    QDialog::reject();
}

} // namespace kv
