// kvctl: speaks the slot protocol from a terminal.
//   kvctl run|pause|resume|status|reload      requests to KVService on this computer
//   kvctl listen tray|board|console [--server NAME] [--seconds N]
//   kvctl export [FILE] / kvctl import FILE [--dry-run] [--prune]   the configuration as a document
// Every message received is printed as one line:
//   CODE<TAB>VALUE<TAB>TEXT1<TAB>TEXT2<TAB>PARAM1<TAB>PARAM2
#include "ConfigTransfer.h"
#include "KorvaneData.h"
#include "KorvaneEnv.h"
#include "Mailslot.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <tuple>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &c, 1);
}

void printMessage(const SlotMessage &m)
{
    auto clean = [](QString s) { return s.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' ')); };
    std::printf("%d\t%d\t%s\t%s\t%d\t%d\n", m.Code, m.Value, qPrintable(clean(m.Text1)), qPrintable(clean(m.Text2)), m.Param1,
                m.Param2);
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr,
                 "Usage: kvctl run|pause|resume|status|reload\n"
                 "       kvctl listen tray|board|console [--server NAME] [--seconds N]\n"
                 "       kvctl export [FILE] [--format yaml|json]\n"
                 "       kvctl import FILE [--dry-run] [--prune] [--format yaml|json]\n");
    return 2;
}

bool sendRequest(int letter)
{
    SlotMessage m;
    m.Code = 3;
    m.Value = letter;
    return SendSlotMessage(QStringLiteral("."), QStringLiteral("KVCORE"), m);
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
        const bool there = SlotIsListening(QStringLiteral("KVCORE"))
            && stat(QFile::encodeName(SlotSocketPath(QStringLiteral("KVCORE"))).constData(), &st) == 0;
        // A socket made anew may get the inode of the old one, but not its change time.
        const std::tuple<ino_t, time_t, long> socket =
            there ? std::make_tuple(st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec) : std::make_tuple(ino_t(0), time_t(0), 0L);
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
    if (args[0] == QLatin1String("export") || args[0] == QLatin1String("import")) {
        KorvaneData data;
        data.PrepareDatabase();
        return args[0] == QLatin1String("export") ? RunExport(data, args.mid(1)) : RunImport(data, args.mid(1));
    }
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
    const QHash<QString, int> letters = {{QStringLiteral("run"), 81},    {QStringLiteral("pause"), 82},
                                         {QStringLiteral("resume"), 83}, {QStringLiteral("status"), 84},
                                         {QStringLiteral("reload"), 86}};
    Mailslot slot;
    if (letters.contains(command)) {
        // status: listen on the console slot for the answers when no console holds it.
        const bool listen = command == QLatin1String("status") && slot.open(QStringLiteral("QRL_GUI")).isEmpty();
        if (!sendRequest(letters[command])) {
            const QByteArray socket = QFile::encodeName(SlotSocketPath(QStringLiteral("KVCORE")));
            if (SlotIsListening(QStringLiteral("KVCORE")))
                std::fprintf(stderr, "kvctl: KVService in %s did not take the request in time\n", qPrintable(SlotDirectory()));
            else if (::access(socket.constData(), W_OK) != 0 && errno == EACCES)
                std::fprintf(stderr, "kvctl: no permission to reach KVService in %s (root and group korvane may)\n",
                             qPrintable(SlotDirectory()));
            else
                std::fprintf(stderr, "kvctl: KVService is not listening in %s\n", qPrintable(SlotDirectory()));
            return 1;
        }
        if (!listen)
            return 0;
        QObject::connect(&slot, &Mailslot::messageReceived, [&](const SlotMessage &m, bool) {
            printMessage(m);
            if (m.Code == 513 && m.Value == 85)
                app.quit();
        });
        QTimer::singleShot((seconds > 0 ? seconds : 3) * 1000, &app, [&app] {
            std::fprintf(stderr, "kvctl: no complete answer from KVService\n");
            app.exit(1);
        });
        return app.exec();
    }
    if (command != QLatin1String("listen") || args.size() < 2)
        return usage();

    const QString role = args[1];
    QString name;
    std::function<void()> unregister;
    if (role == QLatin1String("tray")) {
        name = openNumbered(slot, QStringLiteral("Tray"));
        if (name.isEmpty()) {
            std::fprintf(stderr, "kvctl: no free tray slot\n");
            return 1;
        }
        auto registerTray = [name] {
            SlotMessage m;
            m.Code = 1;
            m.Text1 = name;
            SendSlotMessage(QStringLiteral("."), QStringLiteral("KVCORE"), m);
        };
        unregister = [name] {
            SlotMessage m;
            m.Code = 2;
            m.Text1 = name;
            SendSlotMessage(QStringLiteral("."), QStringLiteral("KVCORE"), m);
        };
        // Registers whenever the service is found, and when it announces its start.
        new ServiceWatch(registerTray, &app);
        QObject::connect(&slot, &Mailslot::messageReceived, [registerTray](const SlotMessage &m) {
            if (m.Code == 338)
                registerTray();
        });
    } else if (role == QLatin1String("board")) {
        name = openNumbered(slot, QStringLiteral("Monitor"));
        if (name.isEmpty()) {
            std::fprintf(stderr, "kvctl: no free board slot\n");
            return 1;
        }
        const QString address = ComputerName() + QLatin1Char('\\') + name;
        auto registerBoard = [server, address] {
            SlotMessage m;
            m.Code = 17;
            m.Text2 = address;
            SendSlotMessage(server, QStringLiteral("KVCORE"), m);
        };
        // Registration repeats every 5 seconds until the service answers with 32, and
        // starts again when the service stops or is found again on this computer.
        auto *repeat = new QTimer(&app);
        repeat->setInterval(5000);
        QObject::connect(repeat, &QTimer::timeout, registerBoard);
        QObject::connect(&slot, &Mailslot::messageReceived, [repeat](const SlotMessage &m) {
            if (m.Code == 32) {
                repeat->stop();
            } else if (m.Code == 337 && !repeat->isActive()) {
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
            m.Code = 18;
            m.Text1 = address;
            SendSlotMessage(server, QStringLiteral("KVCORE"), m);
        };
    } else if (role == QLatin1String("console")) {
        const QString err = slot.open(QStringLiteral("QRL_GUI"));
        if (!err.isEmpty()) {
            std::fprintf(stderr, "kvctl: %s\n", qPrintable(err));
            return 1;
        }
        name = QStringLiteral("QRL_GUI");
    } else {
        return usage();
    }
    std::fprintf(stderr, "kvctl: listening on %s\n", qPrintable(name));
    QObject::connect(&slot, &Mailslot::messageReceived, [](const SlotMessage &m, bool) { printMessage(m); });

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
