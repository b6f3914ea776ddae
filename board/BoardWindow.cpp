#include "BoardWindow.h"

#include "BoardCanvas.h"
#include "BoardIcons.h"
#include "IniFile.h"
#include "KorvaneEnv.h"
#include "PreferencesDialog.h"
#include "SoundPlayer.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QUrl>

namespace kv {

namespace {

const QString HelpFile = QStringLiteral("Korvane.chm");

// Panel texts, each with its leading blank.
const QString WaitingText = QStringLiteral(" Waiting for service to respond, please wait........");
const QString SendingText = QStringLiteral(" Sending Service Request, Waiting For Service To Answer....");

SlotMessage BoardMessage(SlotCode code, const QString &text1, const QString &text2)
{
    SlotMessage m;
    m.Code = int(code);
    m.Text1 = text1;
    m.Text2 = text2;
    return m;
}

} // namespace

bool BoardHandlesCode(int code)
{
    switch (SlotCode(code)) {
    case SlotCode::BoardConnected:
    case SlotCode::MonitorChanged:
    case SlotCode::MonitorAlert:
    case SlotCode::BoardCookie:
    case SlotCode::ServiceStopped:
    case SlotCode::ServiceStarting: return true;
    default: return false;
    }
}

BoardWindow::BoardWindow(BoardServices services, QWidget *parent)
    : QMainWindow(parent), m_services(std::move(services)), m_rebuilder([this] { return now(); })
{
    if (!m_services.sound) {
        m_ownSound = std::make_unique<QtSoundPlayer>();
        m_services.sound = m_ownSound.get();
    }
    if (!m_services.question)
        m_services.question = [this](const QString &text) {
            return QMessageBox::information(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        };
    if (!m_services.error)
        m_services.error = [this](const QString &text) { QMessageBox::critical(this, windowTitle(), text); };

    setWindowTitle(QStringLiteral("Korvane Monitor"));
    setWindowIcon(BoardIcon(0));

    m_view = new BoardCanvas;
    m_view->setObjectName(QStringLiteral("board"));
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    setCentralWidget(m_view);

    for (int i = 0; i < 3; ++i) {
        m_panels[i] = new QLabel;
        m_panels[i]->setObjectName(QStringLiteral("panel%1").arg(i));
        m_panels[i]->setFrameShape(QFrame::StyledPanel);
        m_panels[i]->setFrameShadow(QFrame::Sunken);
    }
    m_panels[0]->setFixedWidth(200);
    m_panels[0]->setAlignment(Qt::AlignCenter);
    m_panels[1]->setAlignment(Qt::AlignCenter);
    m_panels[0]->setText(QStringLiteral("Disconnected"));
    // Panels 1 and 2 share what panel 0 leaves, half each, whenever the window changes.
    statusBar()->addWidget(m_panels[0]);
    statusBar()->addWidget(m_panels[1], 1);
    statusBar()->addWidget(m_panels[2], 1);
    statusBar()->setSizeGripEnabled(false);

    m_settings.load(IniFile(KorvaneIniPath()));
    const BoardWindowOptions &w = m_settings.Window;
    resize(800, 320);
    if (w.WinRemember && w.H > 0 && w.W > 0) {
        move(w.X, w.Y);
        resize(w.W, w.H);
    }

    m_lines = BoardPages::Waiting();

    buildMenu();
    connect(m_view, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { m_menu->popup(m_view->viewport()->mapToGlobal(p)); });
    // The window's kind (tool window, frameless, on top) is set before it is first
    // shown: changing it later makes a new native window.
    applyWindowOptions();

    m_preferences = new PreferencesDialog({m_services.sound, &m_popups, m_services.error,
                                           [this](const BoardSettings &chosen) { return applyPreferences(chosen); }},
                                          this);

    m_registration.setSingleShot(false);
    connect(&m_registration, &QTimer::timeout, this, &BoardWindow::registrationTick);
    connect(&m_watchdog, &QTimer::timeout, this, &BoardWindow::watchdogTick);
    m_gateTimer.setSingleShot(true);
    m_gateTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire before the gate opens
    connect(&m_gateTimer, &QTimer::timeout, this, &BoardWindow::fullRebuild);
    connect(&m_slot, &Mailslot::messageReceived, this, &BoardWindow::handleMessage);
}

BoardWindow::~BoardWindow()
{
    m_popups.closeAll();
}

QString BoardWindow::DatabasePath()
{
    return BoardDatabasePath(IniFile(KorvaneIniPath()), KorvaneHome());
}

QDateTime BoardWindow::now() const
{
    return m_services.clock ? m_services.clock() : QDateTime::currentDateTime();
}

QString BoardWindow::stamp() const
{
    return QLocale::system().toString(now(), QLocale::ShortFormat);
}

QString BoardWindow::panelText(int panel) const
{
    return panel >= 0 && panel < 3 ? m_panels[panel]->text() : QString();
}

void BoardWindow::setPanel(int panel, const QString &text)
{
    m_panels[panel]->setText(text);
    emit panelChanged(panel, text);
}

bool BoardWindow::openSlot(QString *error)
{
    // A slot that cannot be created is taken; the next n is tried.
    const QString computer = ComputerName();
    for (int n = 1; n <= MaxSlots; ++n) {
        const QString name = BoardSlotPrefix + QString::number(n);
        if (m_slot.open(name).isEmpty()) {
            m_address = computer + QLatin1Char('\\') + name;
            return true;
        }
    }
    if (error)
        *error = QStringLiteral("No free slot for the board: Monitor1 to Monitor%1 are all in use.").arg(MaxSlots);
    return false;
}

void BoardWindow::start()
{
    m_rebuilder.clearGate();
    showPage(BoardPages::Waiting());
    setPanel(1, QStringLiteral(" Last Status Message: N/A"));
    setPanel(2, WaitingText);
    applyWindowOptions();
    if (m_settings.Window.H == 0
        && m_services.question(QStringLiteral("Rightclick the mainscreen to setup this monitor, or click yes to setup now.")))
        openPreferences();
    m_registration.start(m_services.timings.firstRegistrationMs);
    m_watchdog.start(m_services.timings.watchdogMs);
}

void BoardWindow::showPage(const QStringList &lines)
{
    m_lines = lines;
    renderPage();
}

void BoardWindow::renderPage()
{
    m_view->setLines(m_lines);
    emit pageShown();
}

// ---- registration and the watchdog

bool BoardWindow::sendRegistration()
{
    lookUpServer();
    m_awaitingAnswer = true;
    return SendSlotMessage(m_settings.Server, ServiceSlotName, BoardMessage(SlotCode::RegisterBoard, QString(), m_address));
}

// Learns the server's addresses again before every registration, off the window's thread.
void BoardWindow::lookUpServer()
{
    const QString name = m_settings.Server;
    if (name.compare(m_serverLookedUp, Qt::CaseInsensitive) != 0) {
        m_serverAddresses.clear();
        m_serverLookedUp = name;
    }
    if (name == QLatin1String("*"))
        return;
    const QHostAddress written(name);
    if (!written.isNull()) {
        if (written.protocol() == QAbstractSocket::IPv4Protocol)
            m_serverAddresses = {written.toIPv4Address()};
        return;
    }
    QHostInfo::lookupHost(name, this, [this, name](const QHostInfo &info) {
        if (name.compare(m_serverLookedUp, Qt::CaseInsensitive) != 0)
            return; // the server changed meanwhile
        QSet<quint32> found;
        for (const QHostAddress &a : info.addresses())
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                found.insert(a.toIPv4Address());
        if (!found.isEmpty())
            m_serverAddresses = found;
    });
}

bool BoardWindow::fromServer(const SlotMessage &msg, const SlotSender &sender)
{
    if (m_serverAddresses.contains(sender.address))
        return true;
    // "*": the service that answers a registration is the server from then on.
    if (m_serverLookedUp == QLatin1String("*")
        && (SlotCode(msg.Code) == SlotCode::BoardConnected || SlotCode(msg.Code) == SlotCode::BoardCookie) && m_awaitingAnswer) {
        m_serverAddresses = {sender.address};
        return true;
    }
    return false;
}

void BoardWindow::showForcedFailure()
{
    m_popups.show(3, QStringLiteral("Korvane"), QStringLiteral("Failed to contact server!"), m_settings.Alerts.PopTime);
}

void BoardWindow::registrationTick()
{
    m_registration.setInterval(m_services.timings.registrationMs);
    sendServiceRequest();
}

void BoardWindow::sendServiceRequest()
{
    setPanel(1, QStringLiteral(" Request Made At: ") + stamp());
    setPanel(2, SendingText);
    m_rebuilder.clearGate();
    if (sendRegistration())
        return;
    m_registration.stop();
    setPanel(0, QStringLiteral(" Connection Failure "));
    setPanel(1, QStringLiteral(" [Error] "));
    setPanel(2, QStringLiteral(" Check your settings!! "));
    showForcedFailure();
}

void BoardWindow::watchdogTick()
{
    // Elapsed time over the full date: a silence that spans midnight still counts,
    // and a clock set back counts as silence rather than as fresh news.
    const qint64 silent = m_lastMessage.isValid() ? now().toSecsSinceEpoch() - m_lastMessage.toSecsSinceEpoch() : -1;
    if (m_lastMessage.isValid() && silent >= 0 && double(silent) <= m_services.timings.silenceSeconds) {
        // The service forgets boards that stop registering; this keeps the board listed.
        sendRegistration();
        return;
    }
    setPanel(1, QStringLiteral(" Checking Connection "));
    if (!sendRegistration())
        showForcedFailure();
}

// ---- messages from the service

void BoardWindow::handleMessage(const SlotMessage &msg, bool fromNetwork, const SlotSender &sender)
{
    // Over the network only what a board acts on is taken, and nothing else counts as a sign of life.
    if (fromNetwork && (!BoardHandlesCode(msg.Code) || !fromServer(msg, sender)))
        return;
    m_lastMessage = now();
    switch (SlotCode(msg.Code)) {
    case SlotCode::BoardConnected:
        setPanel(0, QStringLiteral(" Connected to: ") + msg.Text2);
        setPanel(2, QString());
        m_registration.stop();
        m_awaitingAnswer = false;
        fullRebuild();
        break;
    case SlotCode::MonitorChanged:
        patchCell(msg.Value, msg.Text1, msg.Text2);
        setPanel(1, QStringLiteral(" Last Status Message: ") + stamp());
        break;
    case SlotCode::MonitorAlert:
        if (m_settings.Alerts.popupFor(msg.Value))
            m_popups.show(msg.Value, msg.Text1, msg.Text2, m_settings.Alerts.PopTime);
        break;
    case SlotCode::BoardCookie:
        // The service lists this board once it has its cookie back from this address.
        if (fromNetwork)
            EchoBoardCookie(msg, sender, m_address);
        break;
    case SlotCode::ServiceStopped: setPanel(1, QStringLiteral(" Service Stopped")); break;
    case SlotCode::ServiceStarting: setPanel(1, QStringLiteral(" Service started")); break;
    default: break;
    }
    emit messageHandled(msg.Code);
}

void BoardWindow::fullRebuild()
{
    // A rebuild asked for inside the gate runs when it opens, once however often it was asked.
    if (!m_rebuilder.gateOpen()) {
        if (!m_gateTimer.isActive())
            m_gateTimer.start(int(m_rebuilder.msUntilGateOpens()));
        return;
    }
    m_gateTimer.stop();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const BoardRebuilder::Result result = m_rebuilder.rebuild(m_lines, m_settings.Layout, DatabasePath());
    switch (result.outcome) {
    case BoardRebuilder::Outcome::Rebuilt:
        renderPage();
        setPanel(
            1, QStringLiteral(" Last Database Refresh: ") + QLocale::system().toString(result.finishedAt, QLocale::ShortFormat));
        break;
    case BoardRebuilder::Outcome::NotFound: renderPage(); break;
    case BoardRebuilder::Outcome::ConnectFailed:
        // The page stays as it was; the next rebuild connects again.
        setPanel(1,
                 QStringLiteral(" Database not reachable, page of ")
                     + (m_rebuilder.lastRebuild().isValid()
                            ? QLocale::system().toString(m_rebuilder.lastRebuild(), QLocale::ShortFormat)
                            : QStringLiteral("none")));
        break;
    default: break; // the page stays as it was
    }
    QApplication::restoreOverrideCursor();
}

void BoardWindow::patchCell(int state, const QString &groupUid, const QString &monitorUid)
{
    if (!PatchCell(m_lines, m_settings.Layout, state, groupUid, monitorUid))
        return;
    m_view->cellPatched(m_lines, groupUid, monitorUid);
    const QString sound = m_settings.Alerts.soundFor(state);
    if (!sound.isEmpty())
        m_services.sound->play(sound);
    if (m_settings.Alerts.WinRestore)
        bringToFront();
}

// ---- the window

void BoardWindow::bringToFront()
{
    if (m_preferences->isVisible())
        return;
    restoreWindow();
}

void BoardWindow::restoreWindow()
{
    if (isMinimized() || !isVisible())
        showNormal();
    m_minimised = false;
    raise();
    activateWindow();
}

void BoardWindow::applyWindowOptions()
{
    const BoardAlerts &a = m_settings.Alerts;
    const BoardWindowOptions &w = m_settings.Window;

    m_trayWanted = a.WinTray || a.WinTaskbar || a.WinTaskbarHidden;
    if (m_trayWanted && !m_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(BoardIcon(0), this);
        m_tray->setToolTip(QStringLiteral("Korvane Monitor"));
        m_tray->setContextMenu(m_menu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick)
                m_restoreAction->trigger();
            else if (reason == QSystemTrayIcon::Trigger && isVisible() && !isMinimized()) {
                raise();
                activateWindow();
            }
        });
    }
    if (m_tray)
        m_tray->setVisible(m_trayWanted);

    // A tool window has no taskbar button; the flags change only when they must,
    // since changing them hides the window.
    Qt::WindowFlags flags = Qt::Window;
    if (a.WinTaskbarHidden)
        flags = Qt::Tool;
    if (w.WinTop)
        flags |= Qt::WindowStaysOnTopHint;
    if (w.WinBorders)
        flags |= Qt::FramelessWindowHint;
    const Qt::WindowFlags kinds = Qt::WindowType_Mask | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint;
    if ((windowFlags() & kinds) != flags) {
        const bool wasVisible = isVisible();
        setWindowFlags((windowFlags() & ~kinds) | flags);
        if (wasVisible)
            show();
    }
    statusBar()->setVisible(!w.WinStatusBar);

    keepPlacement();
}

// At the top edge and at the screen's full width when the options ask for it. The
// frame of the window manager counts, and it is known only once the window has been
// framed, so this runs again whenever the window moves or is resized.
void BoardWindow::keepPlacement()
{
    const BoardWindowOptions &w = m_settings.Window;
    QScreen *s = screen();
    if (!s || !(w.WinATop || w.WinAWidth))
        return;
    const QRect screenRect = s->geometry();
    QPoint p = pos();
    if (w.WinATop)
        p.setY(screenRect.top());
    if (w.WinAWidth) {
        p.setX(screenRect.left());
        const int frame = frameGeometry().width() - width();
        if (width() != screenRect.width() - frame)
            resize(screenRect.width() - frame, height());
    }
    if (p != pos())
        move(p);
    // The frame arrives some time after the show, and when the window manager leaves the
    // window where it is, nothing tells Qt's window: until a frame is seen, look again.
    if (isVisible() && frameGeometry() == geometry() && !(windowFlags() & Qt::FramelessWindowHint) && m_frameLooks > 0) {
        --m_frameLooks;
        QTimer::singleShot(100, this, &BoardWindow::keepPlacement);
    }
}

// Minimised, the board lives in the tray (no taskbar button) when the options ask for
// it and a tray icon can bring it back; otherwise the desktop keeps it iconic.
bool BoardWindow::livesInTray() const
{
    const BoardAlerts &a = m_settings.Alerts;
    return (a.WinTaskbar || a.WinTaskbarHidden) && m_tray && m_tray->isVisible();
}

void BoardWindow::minimiseWindow()
{
    m_minimised = true;
    // Straight into the tray: an iconic window that is then hidden comes back
    // iconic under some window managers.
    if (livesInTray())
        hide();
    else
        showMinimized();
}

void BoardWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized()) {
        m_minimised = true;
        if (livesInTray())
            QTimer::singleShot(0, this, [this] {
                if (isMinimized())
                    hide();
            });
    } else if (isVisible()) {
        // A hidden window loses its minimised state; it is still away until restored.
        m_minimised = false;
    }
}

void BoardWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    // A drag downward snaps back to the top edge.
    if (m_settings.Window.WinATop || m_settings.Window.WinAWidth)
        QTimer::singleShot(0, this, &BoardWindow::keepPlacement);
}

void BoardWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The window manager may answer a size asked for while the window was hidden
    // after the window is shown and placed: the full width is taken again then.
    if (m_settings.Window.WinAWidth && isVisible())
        QTimer::singleShot(0, this, &BoardWindow::keepPlacement);
}

void BoardWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_frameLooks = 30;
    // The minimised mark is left alone: window managers send show events around a
    // minimise too; a restore clears it. Changing the window flags inside a show event would show the window again from
    // within itself, so the options are applied once the show is done.
    QTimer::singleShot(0, this, &BoardWindow::applyWindowOptions);
}

void BoardWindow::closeEvent(QCloseEvent *event)
{
    SendSlotMessage(m_settings.Server, ServiceSlotName, BoardMessage(SlotCode::UnregisterBoard, m_address, QString()));
    m_slot.close();
    m_registration.stop();
    m_watchdog.stop();
    m_gateTimer.stop();
    BoardWindowOptions placement = m_settings.Window;
    placement.X = pos().x();
    placement.Y = pos().y();
    placement.H = height();
    placement.W = width();
    IniFile ini(KorvaneIniPath());
    placement.savePlacement(ini);
    m_settings.Window.X = placement.X;
    m_settings.Window.Y = placement.Y;
    m_settings.Window.H = placement.H;
    m_settings.Window.W = placement.W;
    if (m_tray)
        m_tray->hide();
    m_popups.closeAll();
    event->accept();
    emit closed();
}

// ---- menu

void BoardWindow::buildMenu()
{
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("boardMenu"));
    auto add = [this](QMenu *menu, const QString &text, const QKeySequence &key, auto slot) {
        QAction *a = menu->addAction(text);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
            addAction(a); // the shortcut works without the menu open
        }
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(m_menu, QStringLiteral("Send Service Request"), QKeySequence(Qt::CTRL | Qt::Key_S), [this] { sendServiceRequest(); });
    m_helpAction = add(m_menu, QStringLiteral("Users Reference"), QKeySequence(Qt::Key_F1), [this] { openHelp(); });
    m_menu->addSeparator();
    m_restoreAction = add(m_menu, QStringLiteral("Restore (Show) Monitor"), QKeySequence(), [this] {
        if (!m_minimised)
            minimiseWindow();
        else
            bringToFront();
    });
    m_minimiseAction = add(m_menu, QStringLiteral("Minimize (Hide) Monitor"), QKeySequence(), [this] { minimiseWindow(); });
    QMenu *options = m_menu->addMenu(QStringLiteral("Window Options"));
    // The toggles change the running window only; the INI file keeps what the preferences saved.
    m_topAction = add(options, QStringLiteral("Always On Top"), QKeySequence(Qt::CTRL | Qt::Key_T), [this] {
        m_settings.Window.WinTop = !m_settings.Window.WinTop;
        applyWindowOptions();
    });
    m_statusBarAction = add(options, QStringLiteral("Hide Statusbar"), QKeySequence(Qt::CTRL | Qt::Key_H), [this] {
        m_settings.Window.WinStatusBar = !m_settings.Window.WinStatusBar;
        applyWindowOptions();
    });
    m_bordersAction = add(options, QStringLiteral("Hide Window Borders"), QKeySequence(), [this] {
        m_settings.Window.WinBorders = !m_settings.Window.WinBorders;
        applyWindowOptions();
    });
    for (QAction *a : {m_topAction, m_statusBarAction, m_bordersAction})
        a->setCheckable(true);
    add(m_menu, QStringLiteral("Preferences"), QKeySequence(Qt::CTRL | Qt::Key_P), [this] { openPreferences(); });
    m_menu->addSeparator();
    add(m_menu, QStringLiteral("E&xit"), QKeySequence(), [this] { close(); });
    connect(m_menu, &QMenu::aboutToShow, this, &BoardWindow::updateMenu);
    updateMenu();
}

void BoardWindow::updateMenu()
{
    m_helpAction->setEnabled(QFileInfo(KorvaneHome() + QLatin1Char('/') + HelpFile).isFile());
    m_restoreAction->setVisible(m_minimised);
    m_minimiseAction->setVisible(!m_minimised);
    m_topAction->setChecked(m_settings.Window.WinTop);
    m_statusBarAction->setChecked(m_settings.Window.WinStatusBar);
    m_bordersAction->setChecked(m_settings.Window.WinBorders);
}

void BoardWindow::openHelp()
{
    const QString path = KorvaneHome() + QLatin1Char('/') + HelpFile;
    if (!QFileInfo(path).isFile() || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        m_services.error(QStringLiteral("Unable to launch Korvane.chm!"));
}

// ---- preferences

void BoardWindow::openPreferences()
{
    m_preferences->load(m_settings, DatabasePath());
    if (QScreen *s = screen()) {
        m_preferences->adjustSize();
        m_preferences->move(s->geometry().center() - m_preferences->rect().center());
    }
    m_preferences->exec();
}

bool BoardWindow::applyPreferences(const BoardSettings &chosen)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!QFileInfo(chosen.MDBFile).isFile()) {
        QApplication::restoreOverrideCursor();
        m_services.error(QStringLiteral("Database file is not valid!"));
        return false;
    }
    IniFile ini(KorvaneIniPath());
    ini.writeString(BoardIni::Monitor, BoardIni::MDBFileKey, chosen.MDBFile);
    m_settings.MDBFile = chosen.MDBFile;
    m_settings.Layout = chosen.Layout;
    m_settings.Layout.saveFonts(ini);

    const QString previousServer = m_settings.Server;
    if (chosen.Server.compare(previousServer, Qt::CaseInsensitive) != 0) {
        setPanel(0, QStringLiteral(" Reconnecting "));
        SendSlotMessage(previousServer, ServiceSlotName, BoardMessage(SlotCode::UnregisterBoard, m_address, QString()));
        QCoreApplication::processEvents();
    }

    m_settings.Server = chosen.Server;
    ini.writeString(BoardIni::Monitor, BoardIni::ServerKey, chosen.Server);
    m_settings.Layout.saveColours(ini);
    m_settings.Alerts = chosen.Alerts;
    m_settings.Alerts.save(ini);
    m_settings.Window.WinTop = chosen.Window.WinTop;
    m_settings.Window.WinStatusBar = chosen.Window.WinStatusBar;
    m_settings.Window.WinBorders = chosen.Window.WinBorders;
    m_settings.Window.WinATop = chosen.Window.WinATop;
    m_settings.Window.WinAWidth = chosen.Window.WinAWidth;
    m_settings.Window.WinRemember = chosen.Window.WinRemember;
    m_settings.Window.saveOptions(ini);

    applyWindowOptions();

    setPanel(1, QStringLiteral(" Request Made At: ") + stamp());
    setPanel(2, SendingText);
    m_rebuilder.clearGate();
    if (sendRegistration()) {
        showPage(BoardPages::ServerFound());
        m_registration.start(m_services.timings.firstRegistrationMs);
        QApplication::restoreOverrideCursor();
        return true;
    }
    showPage(BoardPages::NotResponding());
    m_settings.Server = previousServer;
    m_registration.stop();
    QApplication::restoreOverrideCursor();
    m_services.error(QStringLiteral("Failed to contact server!"));
    return false;
}

} // namespace kv
