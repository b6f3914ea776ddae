// KVService as a real process: who may command it, what a registration over the
// network costs, and a busy reader that loses nothing.
#include "EventLoop.h"
#include "KorvaneEnv.h"
#include "LoopbackServer.h"
#include "ServiceFixture.h"
#include "TestAccounts.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using kvtest::SendAsUser;
using kvtest::TestAccounts;

bool isConsole(const kv::SlotMessage &m, int sub) { return m.Code == 513 && m.Value == sub; }

kv::SlotMessage Request(int code, int value, const QString &text1 = QString())
{
    kv::SlotMessage m;
    m.Code = code;
    m.Value = value;
    m.Text1 = text1;
    return m;
}

struct SenderCase {
    const char *name;
    const char *user;        // nullptr: the test itself (root)
    bool openPermissions;    // socket and directory opened to everyone first, as by mistake
    bool delivered;
    bool obeyed;
};

class SlotAccess : public ::testing::TestWithParam<SenderCase> {};

TEST_P(SlotAccess, OnlyRootTheServiceUserAndGroupKorvaneCommand)
{
    const SenderCase &c = GetParam();
    TestAccounts accounts;
    ASSERT_TRUE(accounts.ready()) << "could not create group korvane and the test users";
    kvtest::TestHome home;
    // Every user may pass through the home to the slot directory; the slots decide.
    ASSERT_EQ(chmod(QFile::encodeName(home.path()).constData(), 0711), 0);
    home.writeIni("[Service]\nVerbose=1\n");
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    SlotRecorder console("QRL_GUI");
    SlotRecorder tray("Tray7");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 515) && m.Param1 == 0; }))
        << "the service did not start unpaused";
    if (c.openPermissions) {
        ASSERT_EQ(chmod(QFile::encodeName(kv::SlotDirectory()).constData(), 0777), 0);
        ASSERT_EQ(chmod(QFile::encodeName(kv::SlotSocketPath("KVCORE")).constData(), 0666), 0);
    }

    const QList<kv::SlotMessage> requests{Request(1, 0, "Tray7"), Request(3, 82), Request(3, 82)};
    bool delivered = true;
    if (c.user)
        delivered = SendAsUser(c.user, QStringLiteral("KVCORE"), requests);
    else
        for (const kv::SlotMessage &m : requests)
            delivered = kv::SendSlotMessage(".", "KVCORE", m) && delivered;
    EXPECT_EQ(delivered, c.delivered);

    // The status report tells whether the pause was obeyed.
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); })) << qPrintable(service.output());
    int paused = -1;
    for (const kv::SlotMessage &m : console.messages)
        if (isConsole(m, 515))
            paused = m.Param1; // the last one before 85 is the report's
    EXPECT_EQ(paused, c.obeyed ? 1 : 0) << "pause request";
    // The tray's slot is read apart from the console's: its answer may come a moment later.
    EXPECT_EQ(tray.waitFor([](const auto &m) { return m.Code == 257; }, 1000), c.obeyed) << "tray registration";

    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
    const QString trace = home.readFile("Korvane-TRACK.log");
    const int refusals = int(trace.count(QStringLiteral("may not command the service")));
    EXPECT_EQ(refusals, c.delivered && !c.obeyed ? 1 : 0) << "one trace line per refused user:\n" << qPrintable(trace);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, SlotAccess,
    ::testing::Values(SenderCase{"Root", nullptr, false, true, true},
                      SenderCase{"GroupMember", TestAccounts::Member, false, true, true},
                      SenderCase{"OtherUserCannotReachTheSlot", TestAccounts::Outsider, false, false, false},
                      SenderCase{"OtherUserReachingAnOpenedSlotIsRefused", TestAccounts::Outsider, true, true, false}),
    [](const ::testing::TestParamInfo<SenderCase> &info) { return std::string(info.param.name); });

// What kvctl says when a request cannot be handed over, run as root or as USER.
QString KvctlPause(const char *user = nullptr)
{
    QProcess kvctl;
    if (user)
        kvctl.start("setpriv", {QString("--reuid=%1").arg(user), QString("--regid=%1").arg(getpwnam(user)->pw_gid),
                                "--init-groups", KV_KVCTL_BINARY, "pause"});
    else
        kvctl.start(KV_KVCTL_BINARY, {"pause"});
    kvctl.waitForFinished(10000);
    return QString::fromLocal8Bit(kvctl.readAllStandardError()) + QString("exit %1").arg(kvctl.exitCode());
}

TEST(Service, KvctlSaysNotListeningOnlyWhenNoServiceIs)
{
    TestAccounts accounts;
    ASSERT_TRUE(accounts.ready());
    kvtest::TestHome home;
    ASSERT_EQ(chmod(QFile::encodeName(home.path()).constData(), 0711), 0);
    {
        Seed seed;
        seed.setSettings({});
    }
    EXPECT_TRUE(KvctlPause().contains("KVService is not listening")) << qPrintable(KvctlPause());
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    const QString outsider = KvctlPause(TestAccounts::Outsider);
    EXPECT_TRUE(outsider.contains("kvctl: no permission to reach KVService")) << qPrintable(outsider);
    EXPECT_TRUE(outsider.endsWith("exit 1"));
    EXPECT_EQ(KvctlPause(TestAccounts::Member), "exit 0");
    EXPECT_EQ(KvctlPause(), "exit 0");
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

// UDP sockets on loopback standing in for boards "Monitor" + n of one computer.
class LoopbackBoards {
public:
    LoopbackBoards(int basePort, int count)
    {
        for (int n = 1; n <= count; ++n) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(basePort + n));
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                m_boards.push_back({n, fd});
            else
                ::close(fd);
        }
    }
    ~LoopbackBoards()
    {
        for (const Board &b : m_boards)
            ::close(b.fd);
    }
    QList<int> numbers() const
    {
        QList<int> out;
        for (const Board &b : m_boards)
            out << b.n;
        return out;
    }
    // Reads what has arrived: per board number, the codes in order.
    void collect()
    {
        char buf[512];
        for (const Board &b : m_boards)
            while (recv(b.fd, buf, sizeof buf, 0) == kv::SlotMessage::EnvelopeSize)
                received[b.n] << kv::SlotMessage::fromRecord(QByteArray(buf + 4, kv::SlotMessage::RecordSize))->Code;
    }
    int total() const
    {
        int sum = 0;
        for (const QList<int> &codes : received)
            sum += int(codes.size());
        return sum;
    }
    QMap<int, QList<int>> received;

private:
    struct Board {
        int n;
        int fd;
    };
    std::vector<Board> m_boards;
};

bool RegisterOverUdp(const QString &address)
{
    kv::SlotMessage m;
    m.Code = 17;
    m.Text2 = address;
    return kv::SendSlotMessage("127.0.0.1", "KVCORE", m);
}

TEST(Service, RegistrationsCostOneSendEachAndTheBoardListIsBounded)
{
    kvtest::TestHome home;
    const int base = kvtest::LoopbackServer::closedPort();
    home.writeIni(QString("[Network]\nSlotPort=%1\n").arg(base));
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    LoopbackBoards boards(base, 300);
    ASSERT_GE(boards.numbers().size(), 200) << "too few free ports next to " << base;
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());

    // Every registration names another computer: the service answers where it came from.
    for (int n : boards.numbers())
        ASSERT_TRUE(RegisterOverUdp(QString("KVELSEWHERE%1\\Monitor%2").arg(n).arg(n)));
    ASSERT_TRUE(sendToService(3, 84)); // handled after the registrations
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); }));
    pump(300);
    boards.collect();
    EXPECT_EQ(boards.received.size(), 64) << "boards listed";
    EXPECT_EQ(boards.total(), 64) << "one 32 to each board listed and nothing else";
    for (const QList<int> &codes : boards.received)
        EXPECT_EQ(codes, QList<int>{32});

    // A listed board that registers again is answered alone; an unlisted one still not.
    const int listed = boards.received.firstKey();
    const int unlisted = boards.numbers().last();
    ASSERT_FALSE(boards.received.contains(unlisted));
    boards.received.clear();
    ASSERT_TRUE(RegisterOverUdp(QString("X\\Monitor%1").arg(listed)));
    ASSERT_TRUE(RegisterOverUdp(QString("X\\Monitor%1").arg(unlisted)));
    pump(500);
    boards.collect();
    EXPECT_EQ(boards.received.keys(), QList<int>{listed});

    // Unregistered over UDP, a board makes room for the next one.
    kv::SlotMessage bye;
    bye.Code = 18;
    bye.Text1 = QString("ANYNAME\\Monitor%1").arg(listed);
    ASSERT_TRUE(kv::SendSlotMessage("127.0.0.1", "KVCORE", bye));
    boards.received.clear();
    ASSERT_TRUE(RegisterOverUdp(QString("X\\Monitor%1").arg(unlisted)));
    pump(500);
    boards.collect();
    EXPECT_EQ(boards.received.keys(), QList<int>{unlisted});

    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST(Service, ReaderBusyForASecondReceivesTheWholeCycleInOrder)
{
    kvtest::TestHome home;
    constexpr int Monitors = 1000;
    std::vector<std::unique_ptr<kvtest::LoopbackServer>> listeners;
    for (int i = 0; i < 4; ++i)
        listeners.push_back(std::make_unique<kvtest::LoopbackServer>(kvtest::LoopbackServer::Mode::Greet));
    {
        Seed seed;
        seed.setSettings({{"LOGDB", 0}, {"SECONDWAIT", 3600}});
        seed.data.db().exec("BEGIN");
        for (int i = 0; i < Monitors; ++i)
            seed.addMonitor({{"Port", listeners[size_t(i) % listeners.size()]->port()}});
        seed.data.db().exec("COMMIT");
    }
    // The console's main thread sleeps a second in the middle of the cycle.
    QList<kv::SlotMessage> seen;
    bool slept = false;
    kv::Mailslot console;
    ASSERT_EQ(console.open("QRL_GUI"), QString());
    QObject::connect(&console, &kv::Mailslot::messageReceived, [&](const kv::SlotMessage &m) {
        seen << m;
        if (!slept && isConsole(m, 595) && m.Param2 == Monitors / 2) {
            slept = true;
            QThread::sleep(1);
        }
    });
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(3, 81));
    auto cycleEnded = [&] {
        return std::any_of(seen.begin(), seen.end(), [](const kv::SlotMessage &m) { return isConsole(m, 599); });
    };
    ASSERT_TRUE(kvtest::PumpUntil(cycleEnded, 120000)) << seen.size() << " messages, no 599";
    EXPECT_TRUE(slept);
    QList<int> positions;
    for (const kv::SlotMessage &m : seen)
        if (isConsole(m, 595) && m.Text1 == "Running" && m.Text2.isEmpty() && m.Param1 == Monitors)
            positions << m.Param2;
    QList<int> expected;
    for (int i = 1; i <= Monitors; ++i)
        expected << i;
    EXPECT_EQ(positions, expected) << "every monitor's status line, in order";
    service.terminate();
    EXPECT_TRUE(service.waitForExit(20000));
}

TEST(Service, UdpPortInUseIsReportedAtStartAndTheLocalSlotStillWorks)
{
    kvtest::TestHome home;
    const int port = kvtest::LoopbackServer::closedPort();
    home.writeIni(QString("[Network]\nSlotPort=%1\n[Service]\nVerbose=1\n").arg(port));
    {
        Seed seed;
        seed.setSettings({});
    }
    // Another program holds the port, even one that allows address reuse.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);

    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); })) << "the local slot works";
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
    ::close(holder);
    const QString expected = QString("slot KVCORE not reachable from other computers: UDP port %1: ").arg(port);
    EXPECT_TRUE(service.output().contains(expected)) << qPrintable(service.output());
    EXPECT_TRUE(home.readFile("Korvane-TRACK.log").contains("Slot KVCORE not reachable from other computers: UDP port"));
}

// "kvctl listen" started before the service registers once the service is there, and
// again after the service has started anew.
class ListenBeforeTheService : public ::testing::TestWithParam<std::pair<const char *, int>> {};

TEST_P(ListenBeforeTheService, RegistersWhenTheServiceIsFoundAgain)
{
    const auto [role, answer] = GetParam();
    kvtest::TestHome home;
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    QProcess listen;
    listen.start(QStringLiteral(KV_KVCTL_BINARY), {"listen", role});
    ASSERT_TRUE(listen.waitForStarted());
    auto heard = [&](int code, int timeoutMs) {
        QByteArray out;
        const QByteArray prefix = QByteArray::number(code) + '\t';
        return kvtest::PumpUntil(
            [&] {
                out += listen.readAllStandardOutput();
                return out.startsWith(prefix) || out.contains('\n' + prefix);
            },
            timeoutMs);
    };
    EXPECT_FALSE(heard(answer, 1500)) << "an answer without a service";
    for (int start = 0; start < 2; ++start) {
        ServiceProcess service;
        ASSERT_TRUE(service.start());
        EXPECT_TRUE(heard(answer, 10000)) << role << " got no " << answer << " from service start " << start + 1;
        service.terminate();
        ASSERT_TRUE(service.waitForExit(10000));
        listen.readAllStandardOutput();
    }
    listen.terminate();
    EXPECT_TRUE(listen.waitForFinished(5000));
}

INSTANTIATE_TEST_SUITE_P(Roles, ListenBeforeTheService,
                         ::testing::Values(std::make_pair("tray", 257), std::make_pair("board", 32)),
                         [](const auto &info) { return std::string(info.param.first); });

} // namespace
