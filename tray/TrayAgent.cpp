/*
 * Follows the Korvane service from the tray and shows its state on a TrayDesktop. start() opens
 * the first free slot among TraySlotPrefix plus 1 to MaxSlotNumber, reads the state with m_query,
 * shows the icon and, unless the service runs, a start balloon. Every refresh also registers the
 * slot with the service, whose status, stop and start messages then arrive through handleMessage.
 * m_poll repeats refresh while the service is stopped or paused and stops once it runs. Menu
 * actions send requests and beep on a failed send; shutdown unregisters and closes the slot, both
 * from Close and from the destructor.
 */
#include "TrayAgent.h"

#include "KorvaneEnv.h"
#include "ProgramNotices.h"
#include "ServiceControl.h"
#include "TrayIcons.h"

#include <QAction>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMenu>

namespace kv {

namespace {

const QString ConsoleProgram = QStringLiteral("Korvane");
const QString BoardProgram = QStringLiteral("KVMonitor");
// Pause is recognised only by the hint being exactly this text: both the check mark and Run
// Cycle's question compare m_hint against it.
const QString PausedHint = QStringLiteral("Monitors paused");

constexpr int IconStopped = 0;
constexpr int IconRunning = 1;
// While this picture is shown, Run Cycle Now stays disabled.
constexpr int IconCycle = 4;
constexpr int IconNotFound = TrayIconNotFound;
// Status values of the service's broadcasts, each with its picture.
constexpr int IconCount = 6;

} // namespace

TrayAgent::TrayAgent(TrayDesktop &desktop, Options options, QObject *parent)
    : QObject(parent), m_desktop(desktop), m_programDir(options.programDir), m_query(std::move(options.queryServiceState)),
      m_menu(std::make_unique<QMenu>())
{
    // Without options, programs are looked up beside this executable and the state comes from
    // QueryServiceState for ServiceUnitName.
    if (m_programDir.isEmpty())
        m_programDir = QCoreApplication::applicationDirPath();
    if (!m_query)
        m_query = [] { return QueryServiceState(QStringLiteral("."), ServiceUnitName); };

    m_poll.setInterval(PollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &TrayAgent::refresh);
    // The message's second argument is not used here.
    connect(&m_slot, &Mailslot::messageReceived, this, [this](const SlotMessage &msg, bool) { handleMessage(msg); });

    m_actions[OpenInterface] =
        m_menu->addAction(QStringLiteral("Open Interface"), this, [this] { startProgram(ConsoleProgram); });
    m_actions[OpenMonitor] = m_menu->addAction(QStringLiteral("Open Monitor"), this, [this] { startProgram(BoardProgram); });
    m_menu->addSeparator();
    m_actions[PauseAll] = m_menu->addAction(QStringLiteral("Pause All Monitors"), this, &TrayAgent::togglePause);
    m_actions[PauseAll]->setCheckable(true);
    m_actions[RunCycleNow] = m_menu->addAction(QStringLiteral("Run Cycle Now"), this, &TrayAgent::runCycleNow);
    m_actions[Close] = m_menu->addAction(QStringLiteral("Close"), this, [this] {
        shutdown();
        emit closeRequested();
    });
    // Close is shown only while the service is not found; refresh switches it.
    m_actions[Close]->setVisible(false);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayAgent::updateMenuStates);
}

TrayAgent::~TrayAgent()
{
    shutdown();
}

QAction *TrayAgent::action(MenuItem item) const
{
    return m_actions[item];
}

bool TrayAgent::start(QString *error)
{
    QString lastError;
    // Stops at the first name that opens: with Tray1 and Tray2 taken, the slot is Tray3. lastError
    // keeps only the last failure for the message.
    for (int n = 1; n <= MaxSlotNumber && !m_slot.isOpen(); ++n) {
        // Any failure means the name is taken here: try the next one.
        lastError = m_slot.open(TraySlotPrefix + QString::number(n));
    }
    if (!m_slot.isOpen()) {
        if (error)
            *error = QStringLiteral("no tray slot could be opened in %1: Tray1 to Tray%2 are all taken or cannot be "
                                    "created (last error: %3)")
                         .arg(SlotDirectory())
                         .arg(MaxSlotNumber)
                         .arg(lastError);
        return false;
    }
    // refresh must come first: it sets m_lastState, which showStartBalloon reads, and the icon's
    // picture before the icon is shown.
    refresh();
    m_desktop.showIcon();
    showStartBalloon();
    return true;
}

void TrayAgent::shutdown()
{
    // With the slot closed there is nothing to undo, so a second call, as from the destructor
    // after Close, does nothing.
    if (!m_slot.isOpen())
        return;
    m_poll.stop();
    sendToService(SlotCode::UnregisterClient, m_slot.name());
    m_slot.close();
}

void TrayAgent::refresh()
{
    m_lastState = m_query();
    switch (m_lastState) {
    case ServiceStopped:
    case ServicePaused:
        setState(IconStopped,
                 m_lastState == ServiceStopped ? QStringLiteral("Service stopped!") : QStringLiteral("Service paused"));
        // Stopped or paused keeps the poll running so a start is noticed; running stops it and
        // takes any balloon down.
        m_poll.start();
        m_actions[Close]->setVisible(false);
        break;
    case ServiceRunning:
        setState(IconRunning, QStringLiteral("Service running"));
        m_poll.stop();
        m_desktop.hideBalloon();
        m_actions[Close]->setVisible(false);
        break;
    default:
        // Not installed, pending or systemd unreachable: polling keeps what it was doing.
        setState(IconNotFound, QStringLiteral("Service not found!"));
        m_actions[Close]->setVisible(true);
        break;
    }
    // Because registering happens on every refresh, each poll tick sends RegisterClient again.
    registerWithService();
}

void TrayAgent::showStartBalloon()
{
    switch (m_lastState) {
    case ServiceStopped:
        m_desktop.showBalloon(QStringLiteral("Warning"), QStringLiteral("Korvane service is stopped!"), BalloonIcon::Error,
                              BalloonMs);
        break;
    case ServicePaused:
        m_desktop.showBalloon(QStringLiteral("Warning"), QStringLiteral("Korvane is paused!"), BalloonIcon::Information,
                              BalloonMs);
        break;
    case ServiceRunning: break;
    default:
        m_desktop.showBalloon(QStringLiteral("Error!!"), QStringLiteral("Korvane not found on this computer!"),
                              BalloonIcon::Error, BalloonMs);
        break;
    }
}

void TrayAgent::handleMessage(const SlotMessage &msg)
{
    switch (SlotCode(msg.Code)) {
    case SlotCode::ServiceStatus:
        // A value outside the pictures (the service could not read its monitors) keeps the picture.
        setState(msg.Value >= 0 && msg.Value < IconCount ? msg.Value : m_icon, msg.Text1 + msg.Text2);
        break;
    case SlotCode::ServiceStopped:
        setState(IconStopped, QStringLiteral("Service stopped!"));
        m_desktop.showBalloon(QStringLiteral("Warning"), QStringLiteral("Korvane service is stoppped!"), BalloonIcon::Error,
                              BalloonMs);
        // The poll restarts to catch the service coming back.
        m_poll.start();
        break;
    case SlotCode::ServiceStarting:
        // A starting service still shows the stopped picture, and the agent registers again.
        setState(IconStopped, QStringLiteral("Service started"));
        registerWithService();
        break;
    default: break;
    }
}

bool TrayAgent::sendToService(SlotCode code, const QString &slot)
{
    SlotMessage msg;
    // Only the code and the slot name in Text1 are set; the other fields keep SlotMessage's
    // defaults.
    msg.Code = int(code);
    msg.Text1 = slot;
    const bool sent = SendSlotMessage(QStringLiteral("."), ServiceSlotName, msg);
    if (!sent)
        m_desktop.beep();
    return sent;
}

bool TrayAgent::request(ServiceRequest what)
{
    const bool sent = SendToService(what);
    if (!sent)
        m_desktop.beep();
    return sent;
}

void TrayAgent::registerWithService()
{
    if (m_slot.isOpen())
        sendToService(SlotCode::RegisterClient, m_slot.name());
}

void TrayAgent::setState(int iconIndex, const QString &hint)
{
    // An unchanged picture and hint are not passed on, so repeated polls do not redraw the icon.
    if (iconIndex == m_icon && hint == m_hint)
        return;
    m_icon = iconIndex;
    m_hint = hint;
    m_desktop.showState(m_icon, m_hint);
}

QString TrayAgent::programPath(const QString &name) const
{
    return m_programDir + QLatin1Char('/') + name;
}

void TrayAgent::updateMenuStates()
{
    auto runnable = [this](const QString &name) {
        const QFileInfo file(programPath(name));
        // An entry is enabled only when its program exists there as an executable file.
        return file.isFile() && file.isExecutable();
    };
    m_actions[OpenInterface]->setEnabled(runnable(ConsoleProgram));
    m_actions[OpenMonitor]->setEnabled(runnable(BoardProgram));
    // Run Cycle Now needs the last query to have found the service running, with no cycle picture
    // showing.
    m_actions[RunCycleNow]->setEnabled(m_lastState == ServiceRunning && m_icon != IconCycle);
    m_actions[PauseAll]->setChecked(m_hint == PausedHint);
}

void TrayAgent::openInterface()
{
    updateMenuStates();
    // A double-click goes through the same check as the menu entry, so a missing program is not
    // started.
    if (m_actions[OpenInterface]->isEnabled())
        startProgram(ConsoleProgram);
}

void TrayAgent::bringForward()
{
    m_desktop.showIcon();
    // Shows the icon again, then the current hint for five seconds.
    m_desktop.showBalloon(QStringLiteral("Korvane"), m_hint, BalloonIcon::Information, 5000);
}

void TrayAgent::startProgram(const QString &name)
{
    m_desktop.startProgram(programPath(name));
}

void TrayAgent::togglePause()
{
    // The action has already toggled its check mark.
    request(m_actions[PauseAll]->isChecked() ? ServiceRequest::Pause : ServiceRequest::Resume);
    // Each request beeps on its own failure, so an unreachable service beeps twice here.
    request(ServiceRequest::ReportState);
}

void TrayAgent::runCycleNow()
{
    // Only a paused service makes it ask; declining leaves everything as it is.
    if (m_hint == PausedHint && !m_desktop.confirm(QStringLiteral("Monitors paused, release pause?")))
        return;
    // Disabled at once; the next opening of the menu decides again through updateMenuStates.
    m_actions[RunCycleNow]->setEnabled(false);
    // Resume goes first so a pause cannot hold the cycle; it is sent even when nothing was paused.
    request(ServiceRequest::Resume);
    request(ServiceRequest::RunCycle);
    request(ServiceRequest::ReportState);
}

} // namespace kv
