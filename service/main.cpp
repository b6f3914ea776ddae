// KVService: the monitoring daemon. Under systemd it reports readiness and its
// status summary; `KVService --foreground` runs it by hand.
#include "AlertSystem.h"
#include "IniFile.h"
#include "KorvaneData.h"
#include "KorvaneEnv.h"
#include "ProgramNotices.h"
#include "ServiceFlags.h"
#include "ServiceHost.h"
#include "ServiceLog.h"
#include "StopControl.h"
#include "Trace.h"
#include "WebServer.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <systemd/sd-daemon.h>

namespace {

void printUsage()
{
    std::printf("Usage: KVService [--foreground] [--version] [--help]\n"
                "  --foreground  run in this terminal (as systemd does too); stop with Ctrl+C or SIGTERM\n"
                "Environment: KORVANE_HOME (INI file and database), KORVANE_RUNTIME_DIR (slot directory)\n");
}

// The line that opens the service's log: what it runs on and how to follow it.
void announceStart(const kv::KorvaneData &data, const kv::ServiceFlags &flags)
{
    const bool server = data.Target().postgres;
    QString line = QStringLiteral("KVService %1 started on %2: home %3, database %4 (%5), slots in %6, UDP port %7, ")
                       .arg(kv::KorvaneVersion(), data.ComputerName, kv::KorvaneHome(), data.DatabaseDisplayName(),
                            server ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite"), kv::SlotDirectory())
                       .arg(kv::SlotBasePort());
    if (flags.Paused)
        line += QStringLiteral("monitors paused (resume with: kvctl resume)");
    else // the first cycle runs in the tick that shows 0 seconds of wait
        line += QStringLiteral("first cycle in %1 s").arg(data.Settings.SECONDWAIT + 1);
    line += QStringLiteral("; follow it with: kvctl listen console");
    kv::ServiceLog::info(line);
}

// The HTTP endpoint (section Web): its own thread; the boards' messages reach it
// through a queue, so the cycle never waits for it. A section that cannot be used
// is said in the log and the service runs without the endpoint.
void startWeb(kv::WebServer &web, kv::ServiceHost &host, const kv::KorvaneData &data)
{
    const kv::WebServer::Started started = web.start(kv::IniFile(kv::KorvaneIniPath()));
    for (const QString &problem : started.problems) {
        kv::ServiceLog::error(problem);
        kv::TraceTrack(QStringLiteral("ERROR: ") + problem);
    }
    if (!started.listening)
        return;
    QObject::connect(&host, &kv::ServiceHost::boardsNotified, &web, &kv::WebServer::notifyBoards);
    kv::ServiceLog::info(QStringLiteral("Web endpoint: the board is at ") + started.url);
    kv::TraceTrack(QStringLiteral("Web endpoint listening: ") + started.url);
}

// Relays logind's announcement of a system shutdown to the service object.
class ShutdownWatcher : public QObject {
    Q_OBJECT
public:
    explicit ShutdownWatcher(kv::ServiceHost &host) : m_host(host)
    {
        QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                             QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                             QStringLiteral("PrepareForShutdown"), this, SLOT(prepareForShutdown(bool)));
    }
public slots:
    void prepareForShutdown(bool starting)
    {
        if (starting)
            m_host.announceSystemShutdown();
    }

private:
    kv::ServiceHost &m_host;
};

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            printUsage();
            return 0;
        }
        if (!std::strcmp(argv[i], "--version")) {
            std::printf("KVService %s\n", KORVANE_VERSION_STRING);
            return 0;
        }
        if (std::strcmp(argv[i], "--foreground") != 0) {
            std::fprintf(stderr, "KVService: unknown option %s\n", argv[i]);
            printUsage();
            return 2;
        }
    }

    // Before any other thread starts: the stop signals are the stop thread's alone.
    kv::StopControl stopControl;
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("KVService"));

    kv::KorvaneData data;
    kv::TraceTrack(QStringLiteral("ADOData Created"));
    kv::SystemAlerts alerts(data);
    kv::ServiceFlags flags;
    kv::ServiceHost host(data, flags, alerts);
    host.prepare();
    kv::TraceTrack(QStringLiteral("Service Created"));
    host.startTicking();
    kv::TraceTrack(QStringLiteral("Timer enabled"));
    host.start();
    announceStart(data, flags);
    kv::WebServer web(data.DatabasePath(), kv::KorvaneIniPath());
    startWeb(web, host, data);
    QObject::connect(&host, &kv::ServiceHost::stateChanged,
                     [](const QString &line) { sd_notifyf(0, "STATUS=%s", line.toUtf8().constData()); });
    sd_notifyf(0, "READY=1\nSTATUS=%s", host.StateLine().toUtf8().constData());
    ShutdownWatcher shutdownWatcher(host);

    stopControl.start(data, flags, host, app);

    const int rc = app.exec();
    web.stop();
    host.close();
    kv::ServiceLog::info(QStringLiteral("KVService stopped"));
    stopControl.finish();
    return rc;
}

#include "main.moc"
