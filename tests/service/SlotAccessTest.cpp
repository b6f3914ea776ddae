// KVService as a real process: who may command it, what a registration over the
// network costs, and a busy reader that loses nothing.
#include "EventLoop.h"
#include "KorvaneEnv.h"
#include "LoopbackServer.h"
#include "ServiceFixture.h"
#include "ServiceHost.h"
#include "TestAccounts.h"

#include <QDir>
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
#include <functional>
#include <memory>
#include <vector>

namespace {

using kvtest::SendAsUser;
using kvtest::TestAccounts;

// Matches a console message, code 513, of one kind given by Value. Kinds used here: 515 carries
// the pause state in Param1, 85 ends the status report, 595 is a per-monitor status line and 599
// marks the end of a cycle.
bool isConsole(const kv::SlotMessage &m, int sub)
{
    return m.Code == 513 && m.Value == sub;
}

// Fills only Code, Value and Text1 and leaves every other field at its default; for example
// Request(1, 0, "Tray7") is the tray registration that names the slot the answer goes to.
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
    const char *user;     // nullptr: the test itself (root)
    bool openPermissions; // socket and directory opened to everyone first, as by mistake
    // Whether the sender's messages reach the service's socket at all, as opposed to being stopped
    // by file permissions.
    bool delivered;
    // Whether the service acts on delivered messages; a case with delivered true and obeyed false
    // is the one that must leave exactly one refusal line in the trace.
    bool obeyed;
};

class SlotAccess : public ::testing::TestWithParam<SenderCase> {};

TEST_P(SlotAccess, OnlyRootTheServiceUserAndGroupKorvaneCommand)
{
    const SenderCase &c = GetParam();
    // Creates the group and users that the parameter names, so the member case and the outsider
    // case can run as real accounts.
    TestAccounts accounts;
    ASSERT_TRUE(accounts.ready()) << "could not create group korvane and the test users";
    kvtest::TestHome home;
    // Every user may pass through the home to the slot directory; the slots decide.
    ASSERT_EQ(chmod(QFile::encodeName(home.path()).constData(), 0711), 0);
    home.writeIni("[Service]\nVerbose=1\n");
    {
        // The seed exists only in this block, so it is finished with before the service process is
        // started.
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    // The recorders are opened before the service starts so that the startup messages, including
    // the first 515, are not missed.
    SlotRecorder console("QRL_GUI");
    SlotRecorder tray("Tray7");
    SlotRecorder board("Monitor7");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    // Confirming Param1 0 at startup means a later 1 in the report can only come from the pause
    // request under test.
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 515) && m.Param1 == 0; }))
        << "the service did not start unpaused";
    // Loosening the directory to 0777 and the socket to 0666 lets the outsider connect, so that
    // case reaches the service's own check of the sender instead of being stopped by the file
    // system.
    if (c.openPermissions) {
        ASSERT_EQ(chmod(QFile::encodeName(kv::SlotDirectory()).constData(), 0777), 0);
        ASSERT_EQ(chmod(QFile::encodeName(kv::SlotSocketPath("KVCORE")).constData(), 0666), 0);
    }

    // A board registration with code 17, whose Text2 names Monitor7 on this computer; if it is
    // obeyed, the answer 32 arrives on the Monitor7 slot.
    kv::SlotMessage boardRegistration = Request(17, 0);
    boardRegistration.Text2 = kv::ComputerName() + "\\Monitor7";
    // Four requests from one sender, and the pause is sent twice, yet a refused user must still
    // produce only one trace line, as the check at the end shows.
    const QList<kv::SlotMessage> requests{Request(1, 0, "Tray7"), boardRegistration, Request(3, 82), Request(3, 82)};
    bool delivered = true;
    // In the root branch the send is written before the && so each message is still sent after an
    // earlier failure; delivered ends true only if all four went through.
    if (c.user)
        delivered = SendAsUser(c.user, QStringLiteral("KVCORE"), requests);
    else
        for (const kv::SlotMessage &m : requests)
            delivered = kv::SendSlotMessage(".", "KVCORE", m) && delivered;
    EXPECT_EQ(delivered, c.delivered);

    // The status report tells whether the pause was obeyed.
    console.messages.clear();
    // A report request; the 85 that closes the report is the point up to which the recorded 515
    // messages are read.
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); })) << qPrintable(service.output());
    // Stays -1 when the report has no 515, which fails both possible expectations.
    int paused = -1;
    for (const kv::SlotMessage &m : console.messages)
        if (isConsole(m, 515))
            paused = m.Param1; // the last one before 85 is the report's
    EXPECT_EQ(paused, c.obeyed ? 1 : 0) << "pause request";
    // The tray's slot is read apart from the console's: its answer may come a moment later.
    EXPECT_EQ(tray.waitFor([](const auto &m) { return m.Code == 257; }, 1000), c.obeyed) << "tray registration";
    EXPECT_EQ(board.waitFor([](const auto &m) { return m.Code == 32; }, 1000), c.obeyed) << "board registration";

    // The trace is read only after the service has exited.
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
    const QString trace = home.readFile("Korvane-TRACK.log");
    const int refusals = int(trace.count(QStringLiteral("may not command the service")));
    // For example, an outsider reaching an opened slot is delivered but not obeyed, so 1 line is
    // expected; an outsider stopped at the socket delivers nothing, so 0 are expected.
    EXPECT_EQ(refusals, c.delivered && !c.obeyed ? 1 : 0) << "one trace line per refused user:\n" << qPrintable(trace);
}

// The case name becomes the suffix of the test name.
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
    // Returns stderr followed by "exit N", so a run that succeeds silently yields exactly "exit
    // 0". For a user, setpriv switches the real uid and gid and loads the user's groups, so
    // membership of group korvane counts; getpwnam is dereferenced directly, so USER must exist,
    // as TestAccounts provides.
    QProcess kvctl;
    if (user)
        kvctl.start("setpriv",
                    {QString("--reuid=%1").arg(user), QString("--regid=%1").arg(getpwnam(user)->pw_gid), "--init-groups",
                     KV_KVCTL_BINARY, "pause"});
    else
        kvctl.start(KV_KVCTL_BINARY, {"pause"});
    // Waits up to 10 s; the exit code is read whether or not kvctl finished in that time.
    kvctl.waitForFinished(10000);
    return QString::fromLocal8Bit(kvctl.readAllStandardError()) + QString("exit %1").arg(kvctl.exitCode());
}

// Covers four outcomes in turn: with no service, the message "not listening"; with the service
// running, the outsider gets "no permission" and exit 1, while the member and root get no stderr
// and exit 0.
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
    // Only the first call decides; the call in the failure message runs only when the check fails,
    // because gtest builds the streamed text of an EXPECT only on failure.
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
            // Non-blocking, so collect() reads until the queue is empty and never waits.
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
    // Closes only the sockets that were kept, since failed ones were closed in the constructor.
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
    // Reads what has arrived: per board number, the messages in order.
    void collect()
    {
        // Only datagrams of exactly EnvelopeSize are kept, and the record is taken from 4 bytes
        // in; the loop stops when recv returns -1 on an empty queue, and it also stops at the
        // first datagram of another size, which is then lost.
        char buf[512];
        for (const Board &b : m_boards)
            while (recv(b.fd, buf, sizeof buf, 0) == kv::SlotMessage::EnvelopeSize)
                received[b.n] << *kv::SlotMessage::fromRecord(QByteArray(buf + 4, kv::SlotMessage::RecordSize));
    }
    // The codes of board n in arrival order; empty if the board received nothing.
    QList<int> codes(int n) const
    {
        QList<int> out;
        for (const kv::SlotMessage &m : received.value(n))
            out << m.Code;
        return out;
    }
    int total() const
    {
        int sum = 0;
        for (const QList<kv::SlotMessage> &messages : received)
            sum += int(messages.size());
        return sum;
    }
    // A QMap, so keys are in ascending board number and lastKey() gives the highest board that
    // received anything.
    QMap<int, QList<kv::SlotMessage>> received;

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

// Sends back the cookies that boards on loopback received, as a board does (all
// of them, or those of the boards named).
void EchoCookies(const QMap<int, QList<kv::SlotMessage>> &received, const QList<int> &only = {})
{
    kv::SlotSender from;
    from.fromNetwork = true;
    from.address = 0x7f000001;
    for (auto it = received.cbegin(); it != received.cend(); ++it)
        if (only.isEmpty() || only.contains(it.key()))
            for (const kv::SlotMessage &m : it.value())
                if (m.Code == int(kv::SlotCode::BoardCookie))
                    kv::EchoBoardCookie(m, from, QString("X\\Monitor%1").arg(it.key()));
}

// The service keeps at most MaxWaitingFromNetwork datagrams from the network
// waiting for its main thread and drops a burst beyond that, as a flood; many
// boards therefore speak a share at a time, each share answered before the next.
void InShares(LoopbackBoards &boards, const std::function<void(const QList<int> &)> &speak)
{
    const QList<int> all = boards.numbers();
    // Half the queue limit per share; for example, with a limit of 40 a share is 20 boards, so 300
    // boards speak in 15 rounds.
    const qsizetype share = qsizetype(kv::ServiceHost::MaxWaitingFromNetwork / 2);
    for (qsizetype first = 0; first < all.size(); first += share) {
        const QList<int> some = all.mid(first, share);
        // Each round waits for at least one new message per board in the share before the next one
        // speaks; after 5 s the next share speaks anyway.
        const int before = boards.total();
        speak(some);
        kvtest::PumpUntil(
            [&] {
                boards.collect();
                return boards.total() >= before + some.size();
            },
            5000);
    }
}

// Checks that each UDP registration costs one cookie and nothing more, and that however many
// boards prove themselves, the cycle is sent to only 64.
TEST(Service, RegistrationsCostOneSendEachAndTheBoardListIsBounded)
{
    kvtest::TestHome home;
    const int base = kvtest::LoopbackServer::closedPort();
    // The per-minute limit is set high, so all registrations here come from one address without
    // reaching it.
    home.writeIni(QString("[Network]\nSlotPort=%1\nBoardRegistrationsPerMinute=10000\n").arg(base));
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    LoopbackBoards boards(base, 300);
    // At least 200 of the 300 ports must be bound for the later counts to mean anything.
    ASSERT_GE(boards.numbers().size(), 200) << "too few free ports next to " << base;
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());

    // Every registration names another computer: the service answers where it came from,
    // with one cookie each.
    InShares(boards, [](const QList<int> &some) {
        // Each registration names a different computer, so none can replace another.
        for (int n : some)
            ASSERT_TRUE(RegisterOverUdp(QString("KVELSEWHERE%1\\Monitor%2").arg(n).arg(n)));
    });
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 84)); // handled after the registrations
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); }));
    // First waits until each board has at least one message; the extra 300 ms pump then catches
    // any surplus, so equal totals prove exactly one message per board.
    kvtest::PumpUntil(
        [&] {
            boards.collect();
            return boards.total() >= boards.numbers().size();
        },
        5000);
    pump(300);
    boards.collect();
    EXPECT_EQ(boards.received.size(), boards.numbers().size()) << "boards answered";
    EXPECT_EQ(boards.total(), boards.numbers().size()) << "one cookie to each board and nothing else";
    for (int n : boards.numbers())
        EXPECT_EQ(boards.codes(n), QList<int>{int(kv::SlotCode::BoardCookie)});

    // Every board echoes its cookie: each is answered with one 32, and the list keeps 64.
    const QMap<int, QList<kv::SlotMessage>> cookies = boards.received;
    // The cookies were copied just before this, because the received messages are cleared here and
    // the echoes are sent from the copy.
    boards.received.clear();
    // The echoes also go in shares, for the same queue limit as the registrations.
    InShares(boards, [&](const QList<int> &some) { EchoCookies(cookies, some); });
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); }));
    kvtest::PumpUntil(
        [&] {
            boards.collect();
            return boards.total() >= boards.numbers().size();
        },
        5000);
    pump(300);
    boards.collect();
    // All boards that echoed are answered, even though only 64 of them are kept in the list.
    EXPECT_EQ(boards.total(), boards.numbers().size()) << "one 32 to each board that proved itself";
    for (int n : boards.numbers())
        EXPECT_EQ(boards.codes(n), QList<int>{32});
    boards.received.clear();
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 81)); // the cycle starts with a 32 to every listed board
    // The 30 s wait gives room for the cycle to reach all the listed boards.
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 30000));
    pump(300);
    boards.collect();
    // All bound boards proved themselves, yet only 64 receive the cycle's 32, which is the bound
    // on the list.
    EXPECT_EQ(boards.received.size(), 64) << "boards listed";
    EXPECT_EQ(boards.total(), 64) << "one 32 to each board listed and nothing else";

    // A listed board that registers again is answered alone.
    const int listed = boards.received.lastKey();
    // Boards registered in ascending number, share by share, so the lowest number has been silent
    // the longest and is expected to have been dropped.
    const int unlisted = boards.numbers().first();
    ASSERT_FALSE(boards.received.contains(unlisted)) << "the longest silent made room";
    boards.received.clear();
    // A second registration from an already listed board; its new cookie is echoed, and only that
    // board may then receive anything.
    ASSERT_TRUE(RegisterOverUdp(QString("X\\Monitor%1").arg(listed)));
    pump(500);
    boards.collect();
    EchoCookies(boards.received);
    boards.received.clear();
    pump(500);
    boards.collect();
    // Keys equal to {listed} mean no other board was sent anything by the re-registration.
    EXPECT_EQ(boards.received.keys(), QList<int>{listed});

    // Unregistered over UDP, a board is sent nothing more.
    kv::SlotMessage bye;
    // Unregistration, code 18, names the board in Text1; the computer part ANYNAME differs from
    // the registration, yet the board is expected to be removed.
    bye.Code = 18;
    bye.Text1 = QString("ANYNAME\\Monitor%1").arg(listed);
    ASSERT_TRUE(kv::SendSlotMessage("127.0.0.1", "KVCORE", bye));
    boards.received.clear();
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 30000));
    pump(300);
    boards.collect();
    EXPECT_FALSE(boards.received.contains(listed));
    // 63 remain out of the 64.
    EXPECT_EQ(boards.received.size(), 63);

    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

// A registration over UDP proves its source address before the board is listed.
enum class Echo { None, Wrong, Right };

// One way a UDP registration may go: a cookie not echoed, a wrong one echoed, the right one
// echoed, or a source inside or outside the allowed networks.
struct UdpRegistrationCase {
    const char *name;
    const char *networkIni; // lines of section [Network] beside SlotPort
    // BoardNetworks is given with either a comma and a space or a single space between networks.
    Echo echo;
    bool challenged; // the board got a cookie
    bool listed;     // the board got the cycle's messages
};

class UdpRegistration : public ::testing::TestWithParam<UdpRegistrationCase> {};

TEST_P(UdpRegistration, OnlyABoardThatEchoesItsCookieIsSentTheCycle)
{
    const UdpRegistrationCase &c = GetParam();
    kvtest::TestHome home;
    const int base = kvtest::LoopbackServer::closedPort();
    home.writeIni(QString("[Network]\nSlotPort=%1\n%2\n[Service]\nVerbose=1\n").arg(base).arg(c.networkIni));
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
        seed.addMonitor({{"Port", kvtest::LoopbackServer::closedPort()}}); // fails: the cycle tells the boards
    }
    // Five boards, of which only board 5 is used; the assert checks its port could be bound.
    LoopbackBoards boards(base, 5);
    ASSERT_TRUE(boards.numbers().contains(5));
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());

    ASSERT_TRUE(RegisterOverUdp("SOMEWHERE\\Monitor5"));
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); }));
    // The UDP and the local socket are read side by side: the answer may come after the 85.
    kvtest::PumpUntil(
        [&] {
            boards.collect();
            return !boards.received.value(5).isEmpty();
        },
        c.challenged ? 20000 : 1000);
    const QList<kv::SlotMessage> challenge = boards.received.value(5);
    ASSERT_EQ(challenge.size(), c.challenged ? 1 : 0) << "answers to the registration";
    if (c.challenged) {
        ASSERT_EQ(challenge[0].Code, int(kv::SlotCode::BoardCookie));
        // The cookie text is expected to be 32 characters long.
        ASSERT_EQ(challenge[0].Text1.size(), 32) << qPrintable(challenge[0].Text1);
    }
    if (c.echo != Echo::None) {
        ASSERT_TRUE(c.challenged);
        QString cookie = challenge[0].Text1;
        if (c.echo == Echo::Wrong)
            cookie[0] = cookie[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        kv::SlotSender from;
        from.fromNetwork = true;
        from.address = 0x7f000001;
        // A copy of the received cookie message, with only Text1 replaced, is what gets echoed.
        kv::SlotMessage answered = challenge[0];
        answered.Text1 = cookie;
        ASSERT_TRUE(kv::EchoBoardCookie(answered, from, "SOMEWHERE\\Monitor5"));
    }

    // Clearing here leaves the cookie out of the counts, so an unlisted board must show nothing at
    // all from the cycle.
    boards.received.clear();
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 30000)) << "the cycle ended";
    pump(300);
    boards.collect();
    const QList<int> codes = boards.codes(5);
    if (c.listed) {
        EXPECT_GE(codes.size(), 3) << "the answer 32, the cycle's 32 and the failure";
        EXPECT_EQ(codes.value(0), 32);
    } else {
        EXPECT_EQ(codes, QList<int>{}) << "nothing goes to an address that did not prove itself";
    }
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

INSTANTIATE_TEST_SUITE_P(
    Proofs, UdpRegistration,
    ::testing::Values(UdpRegistrationCase{"CookieNeverEchoed", "", Echo::None, true, false},
                      UdpRegistrationCase{"WrongCookieEchoed", "", Echo::Wrong, true, false},
                      UdpRegistrationCase{"CookieEchoed", "", Echo::Right, true, true},
                      UdpRegistrationCase{"SourceOutsideBoardNetworks", "BoardNetworks=10.0.0.0/8, 192.168.7.0/24",
                                          Echo::None, false, false},
                      UdpRegistrationCase{"SourceInsideBoardNetworks", "BoardNetworks=10.0.0.0/8 127.0.0.1/32", Echo::Right,
                                          true, true}),
    [](const ::testing::TestParamInfo<UdpRegistrationCase> &info) { return std::string(info.param.name); });

struct ListenCase {
    const char *name;
    // An empty value leaves the default, which listens on every address; the other values give a
    // specific address or a value that is not an address at all.
    const char *slotListen;
    const char *destination; // where the registration is sent
    bool answered;
};

class SlotListen : public ::testing::TestWithParam<ListenCase> {};

TEST_P(SlotListen, TheUdpSlotHearsOnlyItsAddress)
{
    const ListenCase &c = GetParam();
    kvtest::TestHome home;
    const int base = kvtest::LoopbackServer::closedPort();
    home.writeIni(QString("[Network]\nSlotPort=%1\nSlotListen=%2\n").arg(base).arg(c.slotListen));
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    LoopbackBoards boards(base, 5);
    ASSERT_TRUE(boards.numbers().contains(5));
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    kv::SlotMessage m;
    m.Code = 17;
    m.Text2 = "X\\Monitor5";
    ASSERT_TRUE(kv::SendSlotMessage(c.destination, "KVCORE", m));
    // The local socket must work in every case, including the one whose listen address is invalid.
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &msg) { return isConsole(msg, 85); })) << "the local slot works";
    kvtest::PumpUntil(
        [&] {
            boards.collect();
            return !boards.received.value(5).isEmpty();
        },
        c.answered ? 5000 : 1000);
    // A heard registration gets exactly one cookie; an unheard one gets nothing.
    EXPECT_EQ(boards.codes(5), c.answered ? QList<int>{int(kv::SlotCode::BoardCookie)} : QList<int>{});
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
    // The invalid address is reported in the service's output, which is read after it exits.
    if (QByteArray(c.slotListen) == "nowhere") {
        EXPECT_TRUE(service.output().contains(
            "slot KVCORE not reachable from other computers: listen address \"nowhere\" is not an IPv4 address"))
            << qPrintable(service.output());
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, SlotListen,
                         ::testing::Values(ListenCase{"EveryAddressByDefault", "", "127.0.0.2", true},
                                           ListenCase{"TheBoundAddress", "127.0.0.2", "127.0.0.2", true},
                                           ListenCase{"AnotherAddressOfThisComputer", "127.0.0.2", "127.0.0.1", false},
                                           ListenCase{"NotAnAddressServesThisComputerOnly", "nowhere", "127.0.0.1", false}),
                         [](const ::testing::TestParamInfo<ListenCase> &info) { return std::string(info.param.name); });

TEST(Service, RegistrationsFromOneAddressAreLimitedPerMinute)
{
    kvtest::TestHome home;
    const int base = kvtest::LoopbackServer::closedPort();
    // A limit of 5 per minute from one address.
    home.writeIni(QString("[Network]\nSlotPort=%1\nBoardRegistrationsPerMinute=5\n").arg(base));
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    LoopbackBoards boards(base, 30);
    ASSERT_GE(boards.numbers().size(), 20);
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    for (int n : boards.numbers().mid(0, 20))
        ASSERT_TRUE(RegisterOverUdp(QString("X\\Monitor%1").arg(n)));
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); }));
    kvtest::PumpUntil(
        [&] {
            boards.collect();
            return boards.total() >= 5;
        },
        5000);
    pump(300);
    boards.collect();
    // Exactly 5 cookies for 20 registrations shows the limit counts per source address, not per
    // board.
    EXPECT_EQ(boards.total(), 5) << "cookies sent for 20 registrations from one address";
    // A board of this computer registers through the local socket, whatever the limit.
    SlotRecorder local("Monitor999");
    // Over the local socket the registration is answered with 32 directly, with no cookie step,
    // even after the address limit was reached.
    ASSERT_TRUE(sendToService(17, 0, QString(), kv::ComputerName() + "\\Monitor999"));
    EXPECT_TRUE(local.waitFor([](const auto &m) { return m.Code == 32; }, 5000));
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

// Registers board n of loopback over UDP with its cookie; true once it has its 32.
bool ProveOverUdp(LoopbackBoards &boards, int n)
{
    // Returns true only if all three steps succeed: the registration is sent, a cookie arrives,
    // and after it is echoed a 32 arrives; any step that times out after 5 s gives false.
    if (!RegisterOverUdp(QString("X\\Monitor%1").arg(n)))
        return false;
    // Only the latest message counts, because received keeps everything from earlier calls for the
    // same board.
    auto last = [&](int code) {
        boards.collect();
        const QList<kv::SlotMessage> got = boards.received.value(n);
        return !got.isEmpty() && got.last().Code == code;
    };
    if (!kvtest::PumpUntil([&] { return last(int(kv::SlotCode::BoardCookie)); }, 5000))
        return false;
    kv::SlotSender from;
    from.fromNetwork = true;
    from.address = 0x7f000001;
    // The very cookie message just received is echoed back, unchanged, as from 127.0.0.1.
    return kv::EchoBoardCookie(boards.received.value(n).last(), from, QString("X\\Monitor%1").arg(n))
        && kvtest::PumpUntil([&] { return last(32); }, 5000);
}

TEST(Service, UdpBoardsNeverLockOutLocalBoardsAndTheLongestSilentMakesRoom)
{
    kvtest::TestHome home;
    const int base = kvtest::LoopbackServer::closedPort();
    // The limit is high enough that 66 proofs from one address are not cut off.
    home.writeIni(QString("[Network]\nSlotPort=%1\nBoardRegistrationsPerMinute=1000\n").arg(base));
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    LoopbackBoards boards(base, 100);
    const QList<int> numbers = boards.numbers();
    ASSERT_GE(numbers.size(), 66);
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    // Fills the list with 64 boards proven over UDP.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(ProveOverUdp(boards, numbers[i])) << "board " << numbers[i];

    // With 64 boards over UDP, boards of this computer still register: KVMonitor's way and kvctl's.
    SlotRecorder local("Monitor999");
    // The local board is registered while the UDP list is full, and it is still answered.
    ASSERT_TRUE(sendToService(17, 0, QString(), kv::ComputerName() + "\\Monitor999"));
    EXPECT_TRUE(local.waitFor([](const auto &m) { return m.Code == 32; }, 5000)) << "local board locked out";
    QProcess listen;
    listen.start(QStringLiteral(KV_KVCTL_BINARY), {"listen", "board"});
    QByteArray out;
    EXPECT_TRUE(kvtest::PumpUntil(
        [&] {
            out += listen.readAllStandardOutput();
            // kvctl prints one line per message, the code followed by a tab, so a first line
            // starting "32\t" means it was registered as a board.
            return out.startsWith("32\t");
        },
        10000))
        << "kvctl listen board locked out: " << out.constData();

    // One more over UDP: the board silent longest (the first) makes room.
    const int first = numbers[0];
    // A fresh proof renews numbers[1], so numbers[0] alone is the longest silent when numbers[64]
    // needs room.
    ASSERT_TRUE(ProveOverUdp(boards, numbers[1])); // renewed: no longer among the silent
    EXPECT_TRUE(ProveOverUdp(boards, numbers[64])) << "a new board over UDP when the list is full";
    boards.received.clear();
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 81)); // the cycle starts with a 32 to every listed board
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 30000));
    pump(300);
    boards.collect();
    // Exactly one UDP board gives way, numbers[0]; the renewed board and the new one are both
    // listed, still 64 in all.
    EXPECT_FALSE(boards.received.contains(first)) << "the longest-silent board is still listed";
    EXPECT_TRUE(boards.received.contains(numbers[1]));
    EXPECT_TRUE(boards.received.contains(numbers[64]));
    EXPECT_EQ(boards.received.size(), 64);
    EXPECT_TRUE(local.waitFor([](const auto &m) { return m.Code == 32; }, 5000));

    listen.terminate();
    listen.waitForFinished(5000);
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

// Board registration and unregistration through the local socket obey the rules of
// the other requests that change the service.
TEST(Service, OutsiderCannotUnregisterABoardThroughAnOpenedSlot)
{
    // An outsider who can reach an opened socket still cannot unregister a board; the board keeps
    // getting the cycle's 32.
    TestAccounts accounts;
    ASSERT_TRUE(accounts.ready());
    kvtest::TestHome home;
    ASSERT_EQ(chmod(QFile::encodeName(home.path()).constData(), 0711), 0);
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    SlotRecorder console("QRL_GUI");
    SlotRecorder board("Monitor7");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    const QString address = kv::ComputerName() + "\\Monitor7";
    // The board is registered over the local socket as root before the permissions are opened.
    ASSERT_TRUE(sendToService(17, 0, QString(), address));
    ASSERT_TRUE(board.waitFor([](const auto &m) { return m.Code == 32; }));
    ASSERT_EQ(chmod(QFile::encodeName(kv::SlotDirectory()).constData(), 0777), 0);
    ASSERT_EQ(chmod(QFile::encodeName(kv::SlotSocketPath("KVCORE")).constData(), 0666), 0);
    // The message is delivered, as the assert shows, so only the service's own check can stop the
    // unregistration.
    ASSERT_TRUE(SendAsUser(TestAccounts::Outsider, QStringLiteral("KVCORE"), {Request(18, 0, address)}));
    board.messages.clear();
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 81)); // the cycle starts with a 32 to every listed board
    // A 32 from the cycle shows the board is still listed, so the outsider's code 18 was ignored.
    EXPECT_TRUE(board.waitFor([](const auto &m) { return m.Code == 32; })) << "the outsider unregistered the board";
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

// The service must create its slot directory with mode 0770 even when the umask it inherits would
// give other permissions.
TEST(Service, SlotDirectoryIsForOwnerAndGroupWhateverTheUmask)
{
    kvtest::TestHome home;
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    // The runtime directory is removed so the service has to create it anew.
    ASSERT_TRUE(QDir(home.runtimeDir()).removeRecursively());
    // umask 022 alone would make a new directory 0755; the service must still end with 0770.
    const mode_t old = umask(022);
    ServiceProcess service;
    const bool started = service.start();
    // The umask is restored before any assert, so a failed start cannot leave it changed for later
    // tests.
    umask(old);
    ASSERT_TRUE(started);
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(home.runtimeDir()).constData(), &st), 0);
    // Masking with 07777 compares the permission, setuid, setgid and sticky bits, so any extra bit
    // also fails.
    EXPECT_EQ(st.st_mode & 07777, 0770u);
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST(Service, ReaderBusyForASecondReceivesTheWholeCycleInOrder)
{
    kvtest::TestHome home;
    // 1000 monitors spread round-robin over four greeting listeners, 250 on each.
    constexpr int Monitors = 1000;
    std::vector<std::unique_ptr<kvtest::LoopbackServer>> listeners;
    for (int i = 0; i < 4; ++i)
        listeners.push_back(std::make_unique<kvtest::LoopbackServer>(kvtest::LoopbackServer::Mode::Greet));
    {
        Seed seed;
        seed.setSettings({{"LOGDB", 0}, {"SECONDWAIT", 3600}});
        // One transaction around the inserts, so seeding 1000 monitors takes one commit.
        seed.data.db().exec("BEGIN");
        for (int i = 0; i < Monitors; ++i)
            seed.addMonitor({{"Port", listeners[size_t(i) % listeners.size()]->port()}});
        seed.data.db().exec("COMMIT");
    }
    // The console's main thread sleeps a second in the middle of the cycle.
    QList<kv::SlotMessage> seen;
    bool slept = false;
    // A raw Mailslot rather than a SlotRecorder, so the handler runs on this thread and can block
    // it.
    kv::Mailslot console;
    // open returns an empty string on success and an error text otherwise.
    ASSERT_EQ(console.open("QRL_GUI"), QString());
    QObject::connect(&console, &kv::Mailslot::messageReceived, [&](const kv::SlotMessage &m) {
        seen << m;
        // Sleeps once, on the status line of monitor 500, so half of the cycle's messages arrive
        // while the reader is not reading.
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
    // The cycle is given up to 120 s, and the failure message reports how many messages came.
    ASSERT_TRUE(kvtest::PumpUntil(cycleEnded, 120000)) << seen.size() << " messages, no 599";
    EXPECT_TRUE(slept);
    QList<int> positions;
    // Only the Running lines with Param1 equal to the monitor count are kept; positions must come
    // out 1 to 1000 with no gap, repeat or reordering.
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
    // A port with no listener, used for the service's UDP slot.
    const int port = kvtest::LoopbackServer::closedPort();
    home.writeIni(QString("[Network]\nSlotPort=%1\n[Service]\nVerbose=1\n").arg(port));
    {
        Seed seed;
        seed.setSettings({});
    }
    // Another program holds the port, even one that allows address reuse.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    // SO_REUSEADDR on the holder shows that a port held even this way still stops the service from
    // binding it.
    int on = 1;
    setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    // Bound on every address, so the service's bind on that port fails.
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);

    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); })) << "the local slot works";
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
    ::close(holder);
    // The reason after the colon is left unchecked; only the fixed prefix with the port is
    // matched.
    const QString expected = QString("slot KVCORE not reachable from other computers: UDP port %1: ").arg(port);
    EXPECT_TRUE(service.output().contains(expected)) << qPrintable(service.output());
    // The trace has its own line, starting with a capital S, apart from the service's output.
    EXPECT_TRUE(home.readFile("Korvane-TRACK.log").contains("Slot KVCORE not reachable from other computers: UDP port"));
}

// "kvctl listen" started before the service registers once the service is there, and
// again after the service has started anew.
class ListenBeforeTheService : public ::testing::TestWithParam<std::pair<const char *, int>> {};

TEST_P(ListenBeforeTheService, RegistersWhenTheServiceIsFoundAgain)
{
    // The role passed to "kvctl listen" and the code of the answer it must print: 257 for the
    // tray, 32 for the board.
    const auto [role, answer] = GetParam();
    kvtest::TestHome home;
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    QProcess listen;
    // kvctl starts before any service exists and must keep looking for one.
    listen.start(QStringLiteral(KV_KVCTL_BINARY), {"listen", role});
    ASSERT_TRUE(listen.waitForStarted());
    // Collects output only from this call onward and looks for a line that starts with the code
    // and a tab, at the start of the output or after a newline.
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
    // For 1.5 s without a service, no answer may be printed.
    EXPECT_FALSE(heard(answer, 1500)) << "an answer without a service";
    // Two separate service processes, one after the other; kvctl must register with each of them.
    for (int start = 0; start < 2; ++start) {
        ServiceProcess service;
        ASSERT_TRUE(service.start());
        EXPECT_TRUE(heard(answer, 10000)) << role << " got no " << answer << " from service start " << start + 1;
        service.terminate();
        ASSERT_TRUE(service.waitForExit(10000));
        // Drains what the first service caused, so the next round's answer cannot come from old
        // output.
        listen.readAllStandardOutput();
    }
    listen.terminate();
    EXPECT_TRUE(listen.waitForFinished(5000));
}

// The role string names each instantiated test.
INSTANTIATE_TEST_SUITE_P(Roles, ListenBeforeTheService,
                         ::testing::Values(std::make_pair("tray", 257), std::make_pair("board", 32)),
                         [](const auto &info) { return std::string(info.param.first); });

} // namespace
