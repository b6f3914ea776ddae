// KVMonitor: the status board of Korvane.
#include "BoardWindow.h"
#include "SingleInstance.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("KVMonitor %s\n", KORVANE_VERSION_STRING);
            return 0;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::printf("Usage: KVMonitor [--version] [--help]\n"
                        "Environment: KORVANE_HOME (INI file and database), KORVANE_RUNTIME_DIR (slot directory)\n");
            return 0;
        }
    }

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KVMonitor"));

    // One board per user session: a second start leaves at once, without a window.
    kv::SingleInstance instance(QStringLiteral("KorvaneMonitor"));
    QString lockError;
    switch (instance.acquire(&lockError)) {
    case kv::SingleInstance::AlreadyRunning: return 0;
    case kv::SingleInstance::Failed:
        // Without a lock file the board still runs, unguarded.
        std::fprintf(stderr, "KVMonitor: %s\n", qPrintable(lockError));
        break;
    case kv::SingleInstance::First: break;
    }

    kv::BoardWindow window;
    QString error;
    if (!window.openSlot(&error)) {
        std::fprintf(stderr, "KVMonitor: %s\n", qPrintable(error));
        QMessageBox::critical(nullptr, QStringLiteral("Korvane Monitor"), error);
        return 1;
    }
    // A board that hides its taskbar button is a tool window, which does not end the
    // program by closing; closing the board always does.
    QObject::connect(&window, &kv::BoardWindow::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // A kill or the end of the session closes the board as its close box does:
    // it unregisters from the service and keeps its position.
    kv::CloseOnTerminationSignals(&window, [&window] { window.close(); });
    window.show();
    window.start();
    return app.exec();
}
