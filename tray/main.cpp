// KVTray: the Korvane tray agent. Shows the state of the service QRL_Korvane
// in the notification area and sends it the requests of its menu.
#include "KorvaneEnv.h"
#include "SingleInstance.h"
#include "SystemTray.h"
#include "TerminationSignals.h"
#include "TrayAgent.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstring>

namespace {

// No one could answer a box on these platforms.
bool CanShowBoxes()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("KVTray %s\n", KORVANE_VERSION_STRING);
            return 0;
        }
        const bool help = !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h");
        std::fprintf(help ? stdout : stderr,
                     "Usage: KVTray [--version] [--help]\n"
                     "Environment: KORVANE_RUNTIME_DIR (slot directory)\n");
        return help ? 0 : 2;
    }

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KVTray"));
    app.setApplicationDisplayName(QStringLiteral("Korvane"));
    // The agent has no main window; closing a question box must not end it.
    app.setQuitOnLastWindowClosed(false);

    kv::SingleInstance instance(QStringLiteral("KVTray"));
    QString error;
    switch (instance.acquire(&error)) {
    case kv::SingleInstance::AlreadyRunning:
        if (!instance.notifyFirst())
            std::fprintf(stderr, "KVTray: already running, but the running copy does not answer\n");
        return 0;
    case kv::SingleInstance::Failed:
        std::fprintf(stderr, "KVTray: cannot check for a running copy: %s\n", qPrintable(error));
        break;
    case kv::SingleInstance::First: break;
    }

    kv::SystemTray tray;
    kv::TrayAgent agent(tray);
    tray.attach(agent);
    QObject::connect(&instance, &kv::SingleInstance::activationRequested, &agent, &kv::TrayAgent::bringForward);
    QObject::connect(&agent, &kv::TrayAgent::closeRequested, &app, &QCoreApplication::quit);

    // The end of the session and a kill end the agent the ordinary way, so it unregisters;
    // taken before the agent registers, so that a signal right after it is not lost.
    kv::CloseOnTerminationSignals(&app, [] { QCoreApplication::quit(); });
    if (!agent.start(&error)) {
        std::fprintf(stderr, "KVTray: %s\n", qPrintable(error));
        if (CanShowBoxes())
            QMessageBox::critical(nullptr, QStringLiteral("Korvane"), QStringLiteral("The tray agent cannot start: ") + error);
        return 1;
    }
    const int rc = app.exec();
    agent.shutdown();
    return rc;
}
