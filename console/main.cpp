// Korvane: the console of the Korvane service.
#include "Asker.h"
#include "KorvaneData.h"
#include "MainWindow.h"
#include "ServiceControl.h"
#include "ServicePresence.h"
#include "SingleInstance.h"
#include "VersionWindow.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("Korvane %s\n", KORVANE_VERSION_STRING);
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("Usage: Korvane [--version] [--help]\n"
                        "Environment: KORVANE_HOME (INI file and database), KORVANE_RUNTIME_DIR (slot directory)\n");
            return 0;
        }
    }

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Korvane"));
    app.setApplicationDisplayName(QStringLiteral("QRL Korvane"));

    // One console per user session: a second start leaves at once, without a word.
    kv::SingleInstance instance(QStringLiteral("Korvane"));
    QString lockError;
    switch (instance.acquire(&lockError)) {
    case kv::SingleInstance::AlreadyRunning: return 0;
    case kv::SingleInstance::Failed:
        // Without a lock file the console still runs; the slot keeps a second one out.
        std::fprintf(stderr, "Korvane: %s\n", qPrintable(lockError));
        break;
    case kv::SingleInstance::First: break;
    }

    // A service that systemd does not know but that answers on its slot runs all the same.
    const auto serviceState = [] {
        return kv::ConsoleServiceState(kv::QueryServiceState(QStringLiteral("."), kv::ServiceUnitName));
    };
    const QString programDir = QCoreApplication::applicationDirPath();

    // The version window shows how far the start has come, and closes itself after it.
    kv::VersionWindow versionWindow(programDir, serviceState);
    versionWindow.setProgress(QStringLiteral("Initializing"));
    versionWindow.show();
    QCoreApplication::processEvents();

    versionWindow.setProgress(QStringLiteral("Connection do database"));
    kv::KorvaneData data;
    kv::MessageBoxAsker asker;
    kv::ConsoleServices services;
    services.data = &data;
    services.asker = &asker;
    services.serviceState = serviceState;
    services.boardProgram = programDir + QStringLiteral("/KVMonitor");
    services.versionWindow = &versionWindow;
    services.trayProgram = programDir + QStringLiteral("/KVTray");
    services.guideFile = programDir + QStringLiteral("/Korvane.html");
    // The window's layout is the user's own: ~/.config/Korvane/Korvane.conf, not the shared Korvane.ini.
    services.layoutFile =
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Korvane"), QStringLiteral("Korvane")).fileName();

    versionWindow.setProgress(QStringLiteral("Setting up application"));
    kv::MainWindow window(services);
    if (!window.startUp())
        return 1;
    window.placeOnScreen();
    window.show();
    versionWindow.raise();
    return app.exec();
}
