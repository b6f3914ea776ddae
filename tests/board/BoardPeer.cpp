// A board for tests that run it on another (namespaced) computer: the real board
// window, headless, that reports what it shows on stdout, one line each:
//   READY <address>            the slot is open and the board started
//   PANEL <n> <text>           a status panel changed
//   MSG <code>                 a message was handled
//   PAGE <groups> <cells>      the page was shown, with that many group and monitor cells
//   POPUP <state> <title>      a popup opened
// It closes the window (unregistering) and ends when stdin closes.
#include "BoardWindow.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    kv::BoardServices services;
    services.question = [](const QString &) { return false; };
    services.error = [](const QString &text) {
        std::printf("ERROR %s\n", qPrintable(text));
        std::fflush(stdout);
    };
    kv::BoardWindow board(services);
    auto say = [](const QString &line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    };
    QObject::connect(&board, &kv::BoardWindow::panelChanged,
                     [&](int panel, const QString &text) { say(QStringLiteral("PANEL %1 %2").arg(panel).arg(text)); });
    QObject::connect(&board, &kv::BoardWindow::messageHandled, [&](int code) { say(QStringLiteral("MSG %1").arg(code)); });
    QObject::connect(&board, &kv::BoardWindow::pageShown, [&] {
        say(QStringLiteral("PAGE %1 %2")
                .arg(board.lines().filter(QStringLiteral("MUID=")).size())
                .arg(board.lines().filter(QStringLiteral("SUID=")).size()));
    });
    QObject::connect(&board.popups(), &kv::PopupStack::shown,
                     [&](kv::PopupNotice *n) { say(QStringLiteral("POPUP %1 %2").arg(n->state()).arg(n->title())); });
    QString error;
    if (!board.openSlot(&error)) {
        say(QStringLiteral("ERROR ") + error);
        return 2;
    }
    board.start();
    say(QStringLiteral("READY ") + board.address());

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        if (read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            board.close();
            QCoreApplication::quit();
        }
    });
    return QApplication::exec();
}
