// kvctl: speaks the slot protocol from a terminal, and configures headless.
//   kvctl run|pause|resume|reload             requests to KVService on this computer
//   kvctl status                              the service's state and the groups' counts
//   kvctl listen tray|board|console [--server NAME] [--seconds N]
//   kvctl group ..., kvctl monitor ..., kvctl events ...
//   kvctl export [FILE], kvctl import FILE [--dry-run] [--prune]   the configuration as one document
// Every message listened to is printed as one line:
//   CODE<TAB>VALUE<TAB>TEXT1<TAB>TEXT2<TAB>PARAM1<TAB>PARAM2
#include "ConfigTransfer.h"
#include "KorvaneEnv.h"
#include "KvctlEvents.h"
#include "KvctlGroups.h"
#include "KvctlMonitors.h"
#include "KvctlStatus.h"
#include "Mailslot.h"
#include "ServiceRequest.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace kv;

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

int usage()
{
    std::fprintf(stderr,
                 "Usage: kvctl run|pause|resume|reload\n"
                 "       kvctl status [--json] [--messages] [--seconds N]\n"
                 "       kvctl listen tray|board|console [--server NAME] [--seconds N]\n"
                 "       kvctl group list|show|add|edit|delete ...\n"
                 "       kvctl monitor list|show|add|edit|delete|enable|disable|pending|copy|test ...\n"
                 "       kvctl events [--monitor UID|--group GROUP] [--since DATE] [--grep TEXT] [--limit N] [--follow]\n"
                 "       kvctl export [FILE] [--format yaml|json]\n"
                 "       kvctl import FILE [--dry-run] [--prune] [--format yaml|json]\n"
                 "See kvctl(1).\n");
    return 2;
}

// Calls back whenever the service's slot on this computer is found: at the first look
// when it is there, and again after every start of the service (its socket is new).
class ServiceWatch : public QObject {
public:
    explicit ServiceWatch(std::function<void()> found, QObject *parent = nullptr)
        : QObject(parent), m_found(std::move(found))
    {
        connect(&m_poll, &QTimer::timeout, this, &ServiceWatch::look);
        m_poll.start(1000);
        look();
    }

private:
    void look()
    {
        struct stat st {};
        const bool there = SlotIsListening(ServiceSlotName)
            && stat(QFile::encodeName(SlotSocketPath(ServiceSlotName)).constData(), &st) == 0;
        // A socket made anew may get the inode of the old one, but not its change time.
        const std::tuple<ino_t, time_t, long> socket = there
            ? std::make_tuple(st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec)
            : std::make_tuple(ino_t(0), time_t(0), 0L);
        if (there && socket != m_socket)
            m_found();
        m_socket = socket;
    }

    std::function<void()> m_found;
    QTimer m_poll;
    std::tuple<ino_t, time_t, long> m_socket{};
};

// Boards register again this often, so the service keeps them listed.
constexpr int BoardRenewalMs = 120000;

// Opens the first free slot prefix + n (n from 1); returns its name or "".
QString openNumbered(Mailslot &slot, const QString &prefix)
{
    for (int n = 1; n <= 64; ++n) {
        const QString name = prefix + QString::number(n);
        if (slot.open(name).isEmpty())
            return name;
    }
    return QString();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString first = args.takeFirst();
    if (first == QLatin1String("group"))
        return RunGroupCommand(args);
    if (first == QLatin1String("monitor"))
        return RunMonitorCommand(args);
    if (first == QLatin1String("events"))
        return RunEventsCommand(args);
    if (first == QLatin1String("export"))
        return RunExportCommand(args);
    if (first == QLatin1String("import"))
        return RunImportCommand(args);
    if (first == QLatin1String("status"))
        return RunStatusCommand(args);
    args.prepend(first);
    QString server = QStringLiteral(".");
    int seconds = 0;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--server") && i + 1 < args.size()) {
            server = args[i + 1];
            args.remove(i, 2);
            --i;
        } else if (args[i] == QLatin1String("--seconds") && i + 1 < args.size()) {
            seconds = args[i + 1].toInt();
            args.remove(i, 2);
            --i;
        }
    }
    const QString command = args.value(0);
    const QHash<QString, ServiceRequest> letters = {{QStringLiteral("run"), ServiceRequest::RunCycle},
                                                    {QStringLiteral("pause"), ServiceRequest::Pause},
                                                    {QStringLiteral("resume"), ServiceRequest::Resume},
                                                    {QStringLiteral("reload"), ServiceRequest::ApplyStaged}};
    Mailslot slot;
    if (letters.contains(command)) {
        QString error;
        if (!SendServiceRequest(letters[command], &error)) {
            std::fprintf(stderr, "kvctl: %s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }
    if (command != QLatin1String("listen") || args.size() < 2)
        return usage();

    const QString role = args[1];
    QString name;
    std::function<void()> unregister;
    if (role == QLatin1String("tray")) {
        name = openNumbered(slot, TraySlotPrefix);
        if (name.isEmpty()) {
            std::fprintf(stderr, "kvctl: no free tray slot\n");
            return 1;
        }
        auto registerTray = [name] {
            SlotMessage m;
            m.Code = int(SlotCode::RegisterClient);
            m.Text1 = name;
            SendSlotMessage(QStringLiteral("."), ServiceSlotName, m);
        };
        unregister = [name] {
            SlotMessage m;
            m.Code = int(SlotCode::UnregisterClient);
            m.Text1 = name;
            SendSlotMessage(QStringLiteral("."), ServiceSlotName, m);
        };
        // Registers whenever the service is found, and when it announces its start.
        new ServiceWatch(registerTray, &app);
        QObject::connect(&slot, &Mailslot::messageReceived, [registerTray](const SlotMessage &m) {
            if (SlotCode(m.Code) == SlotCode::ServiceStarting)
                registerTray();
        });
    } else if (role == QLatin1String("board")) {
        name = openNumbered(slot, BoardSlotPrefix);
        if (name.isEmpty()) {
            std::fprintf(stderr, "kvctl: no free board slot\n");
            return 1;
        }
        const QString address = ComputerName() + QLatin1Char('\\') + name;
        auto registerBoard = [server, address] {
            SlotMessage m;
            m.Code = int(SlotCode::RegisterBoard);
            m.Text2 = address;
            SendSlotMessage(server, ServiceSlotName, m);
        };
        // Over UDP the service lists the board once it has its cookie back.
        QObject::connect(&slot, &Mailslot::messageReceived,
                         [address](const SlotMessage &m, bool, const SlotSender &from) { EchoBoardCookie(m, from, address); });
        // Registration repeats every 5 seconds until the service answers, and
        // starts again when the service stops or is found again on this computer.
        auto *repeat = new QTimer(&app);
        repeat->setInterval(5000);
        QObject::connect(repeat, &QTimer::timeout, registerBoard);
        QObject::connect(&slot, &Mailslot::messageReceived, [repeat](const SlotMessage &m) {
            if (SlotCode(m.Code) == SlotCode::BoardConnected) {
                repeat->stop();
            } else if (SlotCode(m.Code) == SlotCode::ServiceStopped && !repeat->isActive()) {
                repeat->start();
            }
        });
        auto startRegistering = [repeat, registerBoard] {
            registerBoard();
            repeat->start();
        };
        if (IsLocalComputer(server))
            new ServiceWatch(startRegistering, &app);
        else
            startRegistering();
        // The service forgets boards that have not registered for a few minutes.
        auto *renew = new QTimer(&app);
        QObject::connect(renew, &QTimer::timeout, registerBoard);
        renew->start(BoardRenewalMs);
        unregister = [server, address] {
            SlotMessage m;
            m.Code = int(SlotCode::UnregisterBoard);
            m.Text1 = address;
            SendSlotMessage(server, ServiceSlotName, m);
        };
    } else if (role == QLatin1String("console")) {
        const QString err = slot.open(ConsoleSlotName);
        if (!err.isEmpty()) {
            std::fprintf(stderr, "kvctl: %s\n", qPrintable(err));
            return 1;
        }
        name = ConsoleSlotName;
    } else {
        return usage();
    }
    std::fprintf(stderr, "kvctl: listening on %s\n", qPrintable(name));
    QObject::connect(&slot, &Mailslot::messageReceived, [](const SlotMessage &m, bool) { PrintSlotMessage(m); });

    if (::pipe(g_signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    if (seconds > 0)
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    const int rc = app.exec();
    if (unregister)
        unregister();
    return rc;
}
