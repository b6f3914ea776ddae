// Pictures of the monitor dialog's two helper windows: the services list of a
// server and the server response viewer. As a test it checks that they hold
// what the pictures show.
//   kv_console_tools_shots <directory>
#include "RecordingAsker.h"
#include "KorvaneData.h"
#include "MainWindow.h"
#include "ServerResponseViewer.h"
#include "ServicesList.h"

#include <QApplication>
#include <QDir>
#include <QTreeWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_console_tools_shots <directory>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    kv::KorvaneData data;
    kvtest::RecordingAsker asker;
    kv::ConsoleServices services;
    services.data = &data;
    services.asker = &asker;
    services.serviceState = [] { return 4; };
    kv::MainWindow window(services);

    kv::ServicesList list(window);
    list.setWindowTitle(QStringLiteral("Services found on \\\\web1.example"));
    list.Fill({{QStringLiteral("cron.service"), QStringLiteral("Regular background program processing daemon"), kv::ServiceRunning},
               {QStringLiteral("ssh.service"), QStringLiteral("OpenBSD Secure Shell server"), kv::ServiceRunning},
               {QStringLiteral("postfix.service"), QStringLiteral("Postfix Mail Transport Agent"), kv::ServiceStopped},
               {QStringLiteral("backup.service"), QStringLiteral("Nächtliche Sicherung"), kv::ServicePending},
               {QStringLiteral("batch.service"), QStringLiteral("batch jobs"), kv::ServicePaused},
               {QStringLiteral("apache2.service"), QStringLiteral("The Apache HTTP Server"), kv::ServiceRunning}});
    list.list()->sortItems(0, Qt::AscendingOrder);
    list.list()->setCurrentItem(list.list()->topLevelItem(1));
    list.show();

    kv::ServerResponseViewer viewer(window);
    viewer.SetLines({QStringLiteral("http/1.1 200 ok"), QStringLiteral("server: nginx"),
                     QStringLiteral("content-type: text/html; charset=utf-8"), QString(),
                     QStringLiteral("<html><head><title>welcome</title></head>")});
    viewer.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();

    int failures = 0;
    if (list.list()->topLevelItemCount() != 6 || viewer.lines().size() != 5) {
        std::fprintf(stderr, "services %d, response lines %d\n", int(list.list()->topLevelItemCount()),
                     int(viewer.lines().size()));
        ++failures;
    }
    const struct {
        QWidget *widget;
        const char *file;
    } shots[] = {{&list, "console-services-list.png"}, {&viewer, "console-server-response.png"}};
    for (const auto &shot : shots) {
        const QString file = out + QLatin1Char('/') + QLatin1String(shot.file);
        if (!shot.widget->grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(file));
        }
    }
    return failures ? 1 : 0;
}
