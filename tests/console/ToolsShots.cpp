// Pictures of the monitor dialog's two helper windows: the services list of a
// server and the server response viewer. As a test it checks that they hold
// what the pictures show.
//   kv_console_tools_shots <directory>
#include "ServerResponseViewer.h"
#include "ServicesList.h"
#include "ShotRig.h"

#include <QTreeWidget>

int main(int argc, char **argv)
{
    kvtest::ShotRig rig(argc, argv, "kv_console_tools_shots");
    if (!rig.ready())
        return 2;
    kv::ServicesList list;
    list.setWindowTitle(QStringLiteral("Services found on \\\\web1.example"));
    list.Fill(
        {{QStringLiteral("cron.service"), QStringLiteral("Regular background program processing daemon"), kv::ServiceRunning},
         {QStringLiteral("ssh.service"), QStringLiteral("OpenBSD Secure Shell server"), kv::ServiceRunning},
         {QStringLiteral("postfix.service"), QStringLiteral("Postfix Mail Transport Agent"), kv::ServiceStopped},
         {QStringLiteral("backup.service"), QStringLiteral("Nächtliche Sicherung"), kv::ServicePending},
         {QStringLiteral("batch.service"), QStringLiteral("batch jobs"), kv::ServicePaused},
         {QStringLiteral("apache2.service"), QStringLiteral("The Apache HTTP Server"), kv::ServiceRunning}});
    list.list()->sortItems(0, Qt::AscendingOrder);
    list.list()->setCurrentItem(list.list()->topLevelItem(1));
    list.show();

    kv::ServerResponseViewer viewer;
    viewer.SetLines({QStringLiteral("http/1.1 200 ok"), QStringLiteral("server: nginx"),
                     QStringLiteral("content-type: text/html; charset=utf-8"), QString(),
                     QStringLiteral("<html><head><title>welcome</title></head>")});
    viewer.show();
    if (list.list()->topLevelItemCount() != 6 || viewer.lines().size() != 5)
        rig.fail(
            QStringLiteral("services %1, response lines %2").arg(list.list()->topLevelItemCount()).arg(viewer.lines().size()));
    rig.shoot(list, QStringLiteral("console-services-list.png"));
    rig.shoot(viewer, QStringLiteral("console-server-response.png"));
    return rig.exitCode();
}
