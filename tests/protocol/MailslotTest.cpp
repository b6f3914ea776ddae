/*
 * Exercises Mailslot, which receives slot messages, and SendSlotMessage, which sends them, end to
 * end on this computer. The tests cover name rules, one owner per name with names compared without
 * regard to case, and taking over a socket file left by a dead owner. They also cover delivery
 * over a local datagram socket or loopback UDP, the rejection of junk and repeated envelopes, the
 * order and reentrancy of messageReceived handlers, and the holding of sends on one thread. Each
 * test runs on a kvtest::SlotTest fixture and uses Collector to gather what a slot hands its owner
 * while the event loop is pumped. Helpers here use plain sockets to leave a socket file behind,
 * find or occupy a UDP port, and write datagrams that bypass the sender.
 */
#include "KorvaneEnv.h"
#include "Mailslot.h"
#include "SlotTestEnv.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using kv::Mailslot;
using kv::SendSlotMessage;
using kvtest::Collector;
using kvtest::Message;

namespace {

// Texts that open() returns on failure. On success open() returns an empty QString, which every
// ASSERT_EQ(..., QString()) below expects.
const QString BadName = QStringLiteral("Bad mailslot name");
const QString AlreadyExists = QStringLiteral("Mailslot already exists");
const QString CannotOpen = QStringLiteral("Cannot open mailslot");

// Builds a filesystem AF_UNIX address. The value-initialised struct supplies the terminating NUL
// after the copied bytes, so the encoded path must be shorter than sun_path.
sockaddr_un UnixAddress(const QString &path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    return addr;
}

// The socket file of SLOT as an owner that died leaves it: bound once, never read.
bool LeaveStaleSocket(const QString &slot)
{
    const QString path = kv::SlotSocketPath(slot);
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    const sockaddr_un addr = UnixAddress(path);
    // Binding is what creates the socket file. Closing the descriptor without unlinking leaves the
    // file on disk with nothing reading it.
    const bool bound = bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    // Succeeds only if the bind worked and the file still exists after the close, which is the
    // state the takeover tests start from.
    return bound && QFile::exists(path);
}

// A free UDP port on loopback for the test's KVCORE.
int FreeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address asks the kernel to pick a free port, and getsockname reads back
    // the one it chose.
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    // The port comes back in network byte order, so it is converted before use.
    return ntohs(addr.sin_port);
}

class MailslotTest : public kvtest::SlotTest {};

// ---- opening ----

class MailslotBadName : public kvtest::SlotTest, public testing::WithParamInterface<QString> {};

// Each bad name must be refused by open() with BadName, must leave the slot closed, and must also
// make a send to that name fail.
TEST_P(MailslotBadName, IsRefusedForOpenAndSend)
{
    Mailslot slot;
    EXPECT_EQ(slot.open(GetParam()), BadName);
    EXPECT_FALSE(slot.isOpen());
    EXPECT_FALSE(SendSlotMessage(QStringLiteral("."), GetParam(), Message(1)));
}

// The names are empty, containing either kind of separator, "." and "..", containing an embedded
// NUL character, ending in ".lock", and 120 characters long.
INSTANTIATE_TEST_SUITE_P(Names, MailslotBadName,
                         testing::Values(QString(), QStringLiteral("a/b"), QStringLiteral("../escape"),
                                         QStringLiteral("a\\b"), QStringLiteral("."), QStringLiteral(".."),
                                         QStringLiteral("nul") + QChar(0) + QStringLiteral("x"),
                                         QStringLiteral("Tray1.lock"), QString(120, QLatin1Char('n'))));

// Ownership is per name without regard to case: "TRAY1" clashes with "Tray1", yet name() keeps the
// spelling that was opened. A refused Mailslot object can still open another name.
TEST_F(MailslotTest, SecondOwnerInSameProcessIsRefusedWhateverTheCase)
{
    Mailslot first, second;
    ASSERT_EQ(first.open(QStringLiteral("Tray1")), QString());
    EXPECT_TRUE(first.isOpen());
    EXPECT_EQ(first.name(), QStringLiteral("Tray1"));
    EXPECT_EQ(second.open(QStringLiteral("TRAY1")), AlreadyExists);
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(second.open(QStringLiteral("Tray2")), QString()) << "the next n is still free";

    first.close();
    EXPECT_FALSE(first.isOpen());
    // After close() the name is free again, so a third object can open it under yet another
    // spelling.
    EXPECT_FALSE(QFile::exists(kv::SlotSocketPath(QStringLiteral("Tray1")))) << "close removes the socket";
    Mailslot third;
    EXPECT_EQ(third.open(QStringLiteral("tray1")), QString());
}

TEST_F(MailslotTest, LiveOwnerInAnotherProcessThenTakenOverAfterItDies)
{
    QProcess peer;
    // The peer program announces "READY" after opening the slot and prints one "MSG ..." line for
    // each message it receives; the test reads both from its standard output.
    peer.start(QStringLiteral(KV_SLOT_PEER), {QStringLiteral("listen"), QStringLiteral("Tray3")});
    ASSERT_TRUE(peer.waitForStarted());
    ASSERT_TRUE(peer.waitForReadyRead(10000));
    ASSERT_EQ(peer.readLine().trimmed(), QByteArray("READY"));

    Mailslot slot;
    // The live owner is in another process, so the clash is found through the slot's files rather
    // than inside this process.
    EXPECT_EQ(slot.open(QStringLiteral("tray3")), AlreadyExists);
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("TRAY3"), Message(257, QStringLiteral("to peer"))));
    ASSERT_TRUE(peer.waitForReadyRead(10000));
    // The peer reports the slot under the spelling it opened, "Tray3", even though the message was
    // addressed to "TRAY3".
    EXPECT_EQ(peer.readLine().trimmed(), QByteArray("MSG Tray3 257 0 0 to peer"));

    peer.kill(); // no chance to clean up: the socket file stays behind
    ASSERT_TRUE(peer.waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(kv::SlotSocketPath(QStringLiteral("Tray3"))));
    // A socket file whose owner has died makes sending fail rather than leaving the message
    // waiting.
    EXPECT_FALSE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray3"), Message(1)));

    // The same object that was refused earlier now takes over the leftover file and receives
    // messages.
    ASSERT_EQ(slot.open(QStringLiteral("tray3")), QString());
    Collector got(slot);
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray3"), Message(258, QStringLiteral("to us"))));
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.messages[0].msg.Text1, QStringLiteral("to us"));
}

TEST_F(MailslotTest, StaleSocketFileIsTakenOver)
{
    ASSERT_TRUE(LeaveStaleSocket(QStringLiteral("Tray5")));
    // LeaveStaleSocket's file has never had a reader, so the send is refused.
    EXPECT_FALSE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray5"), Message(1))) << "nobody reads it";

    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("Tray5")), QString());
    Collector got(slot);
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray5"), Message(7)));
    ASSERT_TRUE(got.waitFor(1));
    EXPECT_EQ(got.messages[0].msg.Code, 7);
}

TEST_F(MailslotTest, OtherFileInTheWayIsLeftAlone)
{
    const QString path = kv::SlotSocketPath(QStringLiteral("Tray6"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    Mailslot slot;
    // A file at the socket path that is not a socket is neither removed nor overwritten; open()
    // answers CannotOpen instead.
    EXPECT_EQ(slot.open(QStringLiteral("Tray6")), CannotOpen);
    EXPECT_FALSE(slot.isOpen());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
    Mailslot again;
    // A second attempt fails in the same way and not with AlreadyExists, which shows the first
    // failure kept no hold on the name.
    EXPECT_EQ(again.open(QStringLiteral("Tray6")), CannotOpen) << "the failed open released its lock";
}

// ---- sending to this computer ----

TEST_F(MailslotTest, SendToMissingSlotFails)
{
    // "." and "*" both mean this computer here, so these sends fail only because no one owns
    // "Nobody".
    EXPECT_FALSE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Nobody"), Message(1)));
    EXPECT_FALSE(SendSlotMessage(QStringLiteral("*"), QStringLiteral("Nobody"), Message(1)));
    // KvTestHost also counts as this computer (see the Servers values), so this fails for want of
    // an owner of QRL_GUI.
    EXPECT_FALSE(SendSlotMessage(QStringLiteral("KvTestHost"), QStringLiteral("QRL_GUI"), Message(1)));
}

class MailslotLocalServer : public kvtest::SlotTest, public testing::WithParamInterface<QString> {};

// Sends a record with every field set and checks that each field survives the trip unchanged and
// that the message is marked as local, whichever spelling of this computer was used.
TEST_P(MailslotLocalServer, ReachesTheLocalSocket)
{
    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("tray1")), QString());
    Collector got(slot);
    kv::SlotMessage msg = Message(257, QString(50, QLatin1Char('x')));
    msg.Value = 4;
    msg.Text2 = QStringLiteral("second text");
    msg.Param1 = 11;
    msg.Param2 = -12;
    ASSERT_TRUE(SendSlotMessage(GetParam(), QStringLiteral("TRAY1"), msg));
    ASSERT_TRUE(got.waitFor(1));
    const kv::SlotMessage &in = got.messages[0].msg;
    EXPECT_FALSE(got.messages[0].fromNetwork);
    EXPECT_EQ(in.Code, 257);
    EXPECT_EQ(in.Value, 4);
    EXPECT_EQ(in.Text1, msg.Text1);
    EXPECT_EQ(in.Text2, msg.Text2);
    EXPECT_EQ(in.Param1, 11);
    EXPECT_EQ(in.Param2, -12);
}

// "*" with a slot that has no UDP port stays on this computer.
INSTANTIATE_TEST_SUITE_P(Servers, MailslotLocalServer,
                         testing::Values(QStringLiteral("."), QString(), QStringLiteral("KvTestHost"),
                                         QStringLiteral("KVTESTHOST"), QStringLiteral("kvtesthost"), QStringLiteral("*")));

TEST_F(MailslotTest, RemoteComputerOverLoopbackUdp)
{
    // setSlotPort gives KVCORE a UDP port, which is what makes it reachable by host name.
    setSlotPort(FreeUdpPort());
    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("KVCORE")), QString());
    Collector got(slot);
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("localhost"), QStringLiteral("kvcore"), Message(17, QStringLiteral("n"))));
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("127.0.0.1"), QStringLiteral("KVCORE"), Message(18, QStringLiteral("a"))));
    ASSERT_TRUE(got.waitFor(2));
    EXPECT_EQ(got.messages[0].msg.Code, 17);
    EXPECT_TRUE(got.messages[0].fromNetwork);
    EXPECT_EQ(got.messages[1].msg.Code, 18);
    EXPECT_TRUE(got.messages[1].fromNetwork);
    // QRL_GUI has no UDP port, so a send to it by host name cannot be delivered.
    EXPECT_FALSE(SendSlotMessage(QStringLiteral("localhost"), QStringLiteral("QRL_GUI"), Message(1)))
        << "slots without a UDP port are unreachable from other computers";
}

TEST_F(MailslotTest, BusyUdpPortStillOpensTheLocalSlot)
{
    const int port = FreeUdpPort();
    setSlotPort(port);
    // a socket without SO_REUSEADDR keeps everyone else off the port
    const int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(port));
    // The blocker is bound to every address on the port before the slot opens.
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);

    Mailslot slot;
    // Failing to bind UDP does not fail open(): the local slot opens and the failure is reported
    // only through networkError().
    EXPECT_EQ(slot.open(QStringLiteral("KVCORE")), QString());
    // The error text starts with "UDP port <port>: ", for example "UDP port 40123: ...", followed
    // by the reason.
    EXPECT_TRUE(slot.networkError().startsWith(QStringLiteral("UDP port %1: ").arg(port))) << qPrintable(slot.networkError());
    Collector got(slot);
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("KVCORE"), Message(3)));
    EXPECT_TRUE(got.waitFor(1));
    ::close(blocker);
}

TEST_F(MailslotTest, UdpPortIsHeldExclusively)
{
    const int port = FreeUdpPort();
    setSlotPort(port);
    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("KVCORE")), QString());
    // An empty networkError() means the UDP port was bound.
    EXPECT_EQ(slot.networkError(), QString());
    // Even a socket that asks for address reuse may not bind beside the slot.
    const int other = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    // The bind must fail even with SO_REUSEADDR set, so no other socket can read datagrams meant
    // for the slot.
    EXPECT_NE(bind(other, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(other);
}

TEST_F(MailslotTest, SlotsAreForOwnerAndGroupAndSayWhoSent)
{
    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("Tray1")), QString());
    QFileInfo dir(kv::SlotDirectory());
    QFileInfo socketFile(kv::SlotSocketPath(QStringLiteral("Tray1")));
    const auto others = QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // None of the slot directory, the socket file or the lock file may carry any permission bit
    // for others.
    EXPECT_EQ(dir.permissions() & others, 0) << "slot directory open to others";
    EXPECT_EQ(socketFile.permissions() & others, 0) << "slot socket open to others";
    // The socket is group-writable, so processes in the owner's group can send to it.
    EXPECT_TRUE(socketFile.permissions() & QFile::WriteGroup);
    // The lock file sits beside the socket under the socket's name plus ".lock".
    EXPECT_EQ(QFileInfo(socketFile.filePath() + QStringLiteral(".lock")).permissions() & others, 0);

    std::vector<kv::SlotSender> senders;
    // messageReceived carries a third SlotSender argument. The two-argument handlers in the other
    // tests simply leave it off, as Qt allows.
    QObject::connect(&slot, &Mailslot::messageReceived, &slot,
                     [&](const kv::SlotMessage &, bool, const kv::SlotSender &from) { senders.push_back(from); });
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(1)));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return !senders.empty(); }));
    EXPECT_FALSE(senders[0].fromNetwork);
    ASSERT_TRUE(senders[0].credentialsKnown);
    // Sender and receiver are this same process, so the reported credentials must equal its
    // effective ids and its pid.
    EXPECT_EQ(senders[0].uid, geteuid());
    EXPECT_EQ(senders[0].gid, getegid());
    EXPECT_EQ(senders[0].pid, getpid());
}

TEST_F(MailslotTest, DirectoryMadeOpenBeforeIsClosedToOthers)
{
    const QByteArray dir = QFile::encodeName(kv::SlotDirectory());
    // The directory is opened to everyone beforehand, so the test can show that open() tightens
    // the mode of a directory that already exists.
    ASSERT_EQ(chmod(dir.constData(), 0777), 0);
    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("Tray1")), QString());
    EXPECT_EQ(QFileInfo(kv::SlotDirectory()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), 0);
}

// ---- receiving ----

// Datagrams written straight to a slot, bypassing SendSlotMessage.
class RawWriter {
public:
    // Aims at loopback on the slot's UDP port, or at the slot's socket file. sockaddr_storage is
    // large enough for either address, and m_toLen records which size applies.
    RawWriter(bool udp, const QString &slot) : m_udp(udp)
    {
        m_fd = socket(udp ? AF_INET : AF_UNIX, SOCK_DGRAM, 0);
        if (udp) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(uint16_t(kv::SlotUdpPort(slot)));
            memcpy(&m_to, &to, sizeof to);
            m_toLen = sizeof to;
        } else {
            const sockaddr_un to = UnixAddress(kv::SlotSocketPath(slot));
            memcpy(&m_to, &to, sizeof to);
            m_toLen = sizeof to;
        }
    }
    ~RawWriter() { ::close(m_fd); }
    void send(const QByteArray &d)
    {
        // A failed ASSERT_EQ inside this helper returns only from send(); the test goes on and
        // gtest records the failure.
        ASSERT_EQ(sendto(m_fd, d.constData(), size_t(d.size()), 0, reinterpret_cast<sockaddr *>(&m_to), m_toLen), d.size());
    }

private:
    bool m_udp;
    int m_fd;
    sockaddr_storage m_to{};
    socklen_t m_toLen = 0;
};

class MailslotRejects : public kvtest::SlotTest, public testing::WithParamInterface<bool> {};

// Sends, in order: oversized junk, a single byte, a shortened envelope, an envelope with trailing
// bytes, an envelope with one bit flipped, a valid envelope, that same envelope again, zeros, and
// a final valid one. Only "first" and "last" may reach the owner, on either channel.
TEST_P(MailslotRejects, ForeignDamagedAndRepeatedDatagrams)
{
    const bool udp = GetParam();
    setSlotPort(FreeUdpPort());
    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("KVCORE")), QString());
    Collector got(slot);
    RawWriter writer(udp, QStringLiteral("KVCORE"));

    const QByteArray first = kv::WrapEnvelope(Message(17, QStringLiteral("first")), 1000);
    QByteArray damaged = kv::WrapEnvelope(Message(17, QStringLiteral("damaged")), 2000);
    // Flipping one bit of byte 10 leaves the length intact, so only a check of the content can
    // catch this damage.
    damaged[10] = char(damaged[10] ^ 1);
    writer.send(QByteArray(10240, char(0x55)));
    writer.send(QByteArray(1, 'x'));
    writer.send(first.left(271));
    writer.send(first + first.left(100));
    writer.send(damaged);
    writer.send(first);
    // This copy is identical to "first", including the 1000 given to WrapEnvelope, so it must be
    // dropped as a repeat.
    writer.send(first); // repeated
    writer.send(QByteArray(10240, '\0'));
    writer.send(kv::WrapEnvelope(Message(18, QStringLiteral("last")), 3000));

    ASSERT_TRUE(got.waitFor(2));
    // anything else would have arrived before "last"
    QCoreApplication::processEvents();
    // Exactly two messages means every malformed datagram and the repeat were discarded without
    // closing the slot.
    ASSERT_EQ(got.messages.size(), 2u);
    EXPECT_EQ(got.messages[0].msg.Text1, QStringLiteral("first"));
    EXPECT_EQ(got.messages[1].msg.Text1, QStringLiteral("last"));
    for (const auto &r : got.messages)
        EXPECT_EQ(r.fromNetwork, udp);
}

// Names the two instances "LocalSocket" and "Udp" instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Channels, MailslotRejects, testing::Values(false, true), [](const testing::TestParamInfo<bool> &info) {
    return std::string(info.param ? "Udp" : "LocalSocket");
});

TEST_P(MailslotRejects, AMillionJunkDatagramsNeitherBlockNorDisturbTheSlot)
{
    const bool udp = GetParam();
    setSlotPort(FreeUdpPort());
    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("KVCORE")), QString());
    Collector got(slot);
    RawWriter writer(udp, QStringLiteral("KVCORE"));
    constexpr int Count = 1000000;
    // Random lengths (a tenth of them exactly an envelope's) and random bytes, written
    // while the owning thread is busy elsewhere.
    std::thread flood([&] {
        // Fixed seeds make every run send the same junk.
        std::mt19937 random(udp ? 7 : 11);
        QByteArray junk(2048, '\0');
        for (int i = 0; i < Count; ++i) {
            // Every tenth datagram has exactly EnvelopeSize bytes, so it passes any length check
            // and must be rejected on its content; the others are 1 to 2048 bytes long.
            const int length = i % 10 == 0 ? kv::SlotMessage::EnvelopeSize : int(random() % 2048) + 1;
            for (int k = 0; k < length; k += 4) {
                const uint32_t r = random();
                // Fills the buffer four bytes at a time up to at least the length. For a length of
                // 5, k takes the values 0 and 4, eight bytes are written, and left(5) sends the
                // first five.
                memcpy(junk.data() + k, &r, size_t(std::min(4, 2048 - k)));
            }
            writer.send(junk.left(length));
        }
    });
    // The main thread is blocked in join during the whole flood, so only the slot's own reader can
    // drain the socket; the flood ends only if that reader keeps reading without the owner.
    flood.join();
    // UDP may drop datagrams when the flood outruns the reader: the marker is sent
    // until the slot has taken it.
    auto markerArrived = [&] {
        for (const auto &r : got.messages)
            if (r.msg.Text1 == QStringLiteral("after the flood"))
                return true;
        return false;
    };
    // Up to 20 attempts of 500 ms each, so the marker gets about ten seconds to get through.
    for (int attempt = 0; attempt < 20 && !markerArrived(); ++attempt) {
        writer.send(kv::WrapEnvelope(Message(18, QStringLiteral("after the flood"))));
        kvtest::PumpUntil(markerArrived, 500);
    }
    ASSERT_TRUE(markerArrived());
    // The slot must still be open after the flood.
    EXPECT_TRUE(slot.isOpen());
}

TEST_F(MailslotTest, NetworkFloodWaitsBoundedForABusyOwnerWhileLocalMessagesAllArrive)
{
    setSlotPort(FreeUdpPort());
    Mailslot slot;
    // Caps how many datagrams from the network may wait for an owner that is not handling
    // messages.
    slot.setNetworkQueueLimit(256);
    ASSERT_EQ(slot.open(QStringLiteral("KVCORE")), QString());
    Collector got(slot);
    RawWriter udp(true, QStringLiteral("KVCORE"));
    // The owning thread does not look at its slot while these arrive.
    constexpr int FromNetwork = 2000, Local = 500;
    // Each envelope gets its own number, from 1 to 2000, so none can be dropped as a repeat and
    // the cap alone limits what arrives.
    for (int i = 0; i < FromNetwork; ++i)
        udp.send(kv::WrapEnvelope(Message(17, QString::number(i)), uint16_t(i + 1)));
    for (int i = 0; i < Local; ++i)
        ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("KVCORE"), Message(18, QString::number(i))));
    // The main thread only sleeps here, so local and network messages build up for an owner that
    // is not looking.
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the reader takes in what the kernel holds
    auto count = [&](bool network) {
        return std::count_if(got.messages.begin(), got.messages.end(), [&](const auto &r) { return r.fromNetwork == network; });
    };
    ASSERT_TRUE(kvtest::PumpUntil([&] { return count(false) == Local; }, 10000)) << count(false) << " local arrived";
    QCoreApplication::processEvents();
    EXPECT_GT(count(true), 0);
    // Every local message arrives, but no more than the 256 allowed network messages do, and at
    // least one does.
    EXPECT_LE(count(true), 256) << "datagrams from the network handed to a busy owner";
}

// The intake filter answers on the reader thread; what it takes never reaches the owner.
TEST_F(MailslotTest, IntakeTakesMessagesWithoutTheOwnerAndWaitsForItOnlyBriefly)
{
    // The intake filter runs on the reader thread. It takes code 84 and leaves everything else
    // queued for the owner.
    Mailslot slot;
    std::atomic<int> taken{0};
    // waitMs is atomic because the test changes it on the main thread while the filter reads it on
    // the reader thread.
    std::atomic<int> waitMs{300};
    // The mutex guards this vector, which the filter fills on the reader thread and the test reads
    // at the end.
    std::vector<int> earlierHandled; // per message taken: did the owner handle what came before?
    std::mutex lock;
    slot.setIntakeFilter([&](const kv::SlotMessage &msg, const kv::SlotSender &) {
        if (msg.Code != 84)
            return Mailslot::Intake::Queue;
        // waitForEarlierMessages waits up to waitMs for the owner to handle the messages queued
        // before this one and returns whether that happened.
        const bool handled = slot.waitForEarlierMessages(waitMs);
        {
            const std::lock_guard guard(lock);
            earlierHandled.push_back(handled ? 1 : 0);
        }
        ++taken;
        return Mailslot::Intake::Taken;
    });
    ASSERT_EQ(slot.open(QStringLiteral("Tray1")), QString());
    Collector got(slot);
    // The owner is busy: the intake waits for it once, not for every message.
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(1)));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(84)));
    while (taken < 3 && t.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // With waitMs at 300, three full waits would take about 900 ms; staying under 600 shows that
    // only the first message waited and the other two found the owner busy at once.
    EXPECT_LT(t.elapsed(), 600);
    // Once the owner has handled the message before, the next one finds it handled.
    ASSERT_TRUE(got.waitFor(1));
    // got.waitFor pumped the loop so the owner handled message 1, and this taken message finds
    // nothing left unhandled.
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(84)));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return taken == 4; }));
    // While the owner handles its messages, a message taken waits for the ones before it.
    waitMs = 5000;
    // With a 5000 ms allowance, the intake waits while PumpUntil lets the owner handle message 2,
    // so this wait also reports success.
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(2)));
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(84)));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return taken == 5; }));
    QCoreApplication::processEvents();
    // Only codes 1 and 2 reach the owner; the five messages the filter took never do.
    ASSERT_EQ(got.messages.size(), 2u);
    EXPECT_EQ(got.messages[0].msg.Code, 1);
    EXPECT_EQ(got.messages[1].msg.Code, 2);
    const std::lock_guard guard(lock);
    // The results are the three waits during the busy spell, then the two after the owner caught
    // up.
    EXPECT_EQ(earlierHandled, (std::vector<int>{0, 0, 0, 1, 1}));
}

TEST_F(MailslotTest, HandlerErrorIsIgnoredAndTheSlotGoesOn)
{
    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("Tray1")), QString());
    std::vector<int> seen;
    QObject::connect(&slot, &Mailslot::messageReceived, &slot, [&](const kv::SlotMessage &msg, bool) {
        seen.push_back(msg.Code);
        // The exception thrown for code 1 must not escape the event loop or close the slot, and
        // code 2 must still be delivered.
        if (msg.Code == 1)
            throw std::runtime_error("handler failed");
    });
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(1)));
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(2)));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_TRUE(slot.isOpen());
}

TEST_F(MailslotTest, OneMessageAtATimeEvenWhenAHandlerSpinsTheEventLoop)
{
    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("Tray1")), QString());
    int depth = 0, deepest = 0;
    std::vector<int> seen;
    QObject::connect(&slot, &Mailslot::messageReceived, &slot, [&](const kv::SlotMessage &msg, bool) {
        ++depth;
        deepest = std::max(deepest, depth);
        seen.push_back(msg.Code);
        // Runs a nested event loop for 50 ms, as a modal dialog would.
        QEventLoop loop; // like a modal dialog
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
        --depth;
    });
    for (int code = 1; code <= 3; ++code)
        ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(code)));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return seen.size() >= 3 && depth == 0; }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    // A depth of 1 means the slot never started the next message inside the nested loop of the one
    // before it.
    EXPECT_EQ(deepest, 1);
}

TEST_F(MailslotTest, HandlerMayCloseOrDestroyItsSlot)
{
    // Created on the heap so that the handler can delete it.
    auto *slot = new Mailslot;
    ASSERT_EQ(slot->open(QStringLiteral("Tray1")), QString());
    int handled = 0;
    QObject::connect(slot, &Mailslot::messageReceived, slot, [&](const kv::SlotMessage &msg, bool) {
        ++handled;
        if (msg.Code == 1) {
            // Closing and opening the slot again from inside its own handler must work and keep
            // the name.
            slot->close();
            EXPECT_EQ(slot->open(QStringLiteral("Tray1")), QString());
        } else {
            // Deletes the slot from inside the handler of its own signal; the test then shows the
            // name is free.
            delete slot;
        }
    });
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(1)));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return handled == 1; }));
    ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(2)));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return handled == 2; }));
    // Lets any work that the close or the delete queued on the event loop finish before the name
    // is reused.
    QCoreApplication::processEvents();
    Mailslot next;
    EXPECT_EQ(next.open(QStringLiteral("Tray1")), QString());
}

TEST_F(MailslotTest, BurstArrivesWholeAndInOrder)
{
    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("Tray1")), QString());
    Collector got(slot);
    constexpr int Count = 200;
    std::atomic<int> sent{0};
    // Sends from another thread while the main thread waits in waitFor, which pumps the loop; all
    // 200 must arrive in the order sent.
    std::thread sender([&] {
        for (int i = 0; i < Count; ++i)
            if (SendSlotMessage(QStringLiteral("."), QStringLiteral("TRAY1"), Message(i, QString::number(i))))
                ++sent;
    });
    const bool arrived = got.waitFor(Count, 30000);
    sender.join();
    EXPECT_EQ(sent.load(), Count);
    ASSERT_TRUE(arrived) << got.messages.size() << " arrived";
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(got.messages[size_t(i)].msg.Code, i);
}

TEST_F(MailslotTest, BusyMainThreadLosesNothing)
{
    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("Tray1")), QString());
    Collector got(slot);
    // The owning thread does not look at its slot while these go out (far more than the
    // kernel queues for one socket); the slot's own reader keeps them all, in order.
    constexpr int Count = 2000;
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < Count; ++i)
            if (SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(i)))
                ++sent;
    });
    // The main thread is blocked in join while all 2000 messages go out, so the slot's reader must
    // keep them until the owner looks.
    sender.join();
    EXPECT_EQ(sent.load(), Count);
    // Checks the count and then the order: message i must carry code i.
    ASSERT_TRUE(got.waitFor(Count, 30000)) << got.messages.size() << " arrived";
    for (int i = 0; i < Count; ++i)
        ASSERT_EQ(got.messages[size_t(i)].msg.Code, i);
}

TEST_F(MailslotTest, SlotWhoseOwnerIsGoneRefusesAtOnce)
{
    ASSERT_TRUE(LeaveStaleSocket(QStringLiteral("Tray1")));
    // SlotIsListening is false for a file with no reader, and the send is refused.
    EXPECT_FALSE(kv::SlotIsListening(QStringLiteral("Tray1")));
    EXPECT_FALSE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(1)));
    // A name with no socket file at all is also not listening.
    EXPECT_FALSE(kv::SlotIsListening(QStringLiteral("Tray2"))) << "no socket file at all";

    Mailslot slot;
    ASSERT_EQ(slot.open(QStringLiteral("Tray1")), QString());
    // Once the slot is opened, the name listens under any spelling.
    EXPECT_TRUE(kv::SlotIsListening(QStringLiteral("TRAY1")));
}

// The sender keeps its socket to a slot between messages: a reader that closed
// its slot and opened it again (a program started anew) still gets them.
TEST_F(MailslotTest, SlotOpenedAgainStillGetsMessages)
{
    // Each round's slot is destroyed at the end of the iteration, and the next round opens the
    // same name anew.
    for (int round = 0; round < 3; ++round) {
        Mailslot slot;
        ASSERT_EQ(slot.open(QStringLiteral("Tray1")), QString());
        Collector got(slot);
        EXPECT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(round))) << round;
        ASSERT_TRUE(got.waitFor(1)) << round;
        EXPECT_EQ(got.messages.front().msg.Code, round);
    }
    // After the last round no one owns the name, so the send fails.
    EXPECT_FALSE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(9))) << "the slot is closed";
}

TEST_F(MailslotTest, StoppedReaderIsSkippedUntilItHasRoomAgain)
{
    QProcess peer;
    peer.start(QStringLiteral(KV_SLOT_PEER), {QStringLiteral("listen"), QStringLiteral("Tray1")});
    ASSERT_TRUE(peer.waitForStarted());
    ASSERT_TRUE(peer.waitForReadyRead(10000));
    ASSERT_EQ(peer.readLine().trimmed(), QByteArray("READY"));
    ::kill(pid_t(peer.processId()), SIGSTOP);

    // The stopped reader's socket fills; one send waits for room, then gives up, and
    // the ones after it are dropped without waiting.
    int accepted = 0;
    // Sends until one fails; the cap of 100000 keeps the loop finite if sending never stops.
    while (accepted < 100000 && SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(1)))
        ++accepted;
    EXPECT_LT(accepted, 100000) << "the sender never stopped";
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(2)));
    // Twenty refusals within 4000 ms means under about 200 ms each, far less than the wait that
    // came before the first refusal.
    EXPECT_LT(clock.elapsed(), 4000) << "each send to the stopped reader waited again";

    ::kill(pid_t(peer.processId()), SIGCONT);
    // PumpUntil retries the send until one is accepted once the reader runs again.
    ASSERT_TRUE(kvtest::PumpUntil(
        [] { return SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(3, QStringLiteral("back"))); }, 10000))
        << "the reader has room again";
    QByteArray lines;
    // Collects the peer's output until the "back" line appears or ten seconds pass.
    QDeadlineTimer deadline(10000);
    while (!lines.contains("MSG Tray1 3 0 0 back") && !deadline.hasExpired())
        if (peer.waitForReadyRead(500))
            lines += peer.readAll();
    EXPECT_TRUE(lines.contains("MSG Tray1 3 0 0 back"));
    // The test expects the peer to finish once its standard input is closed.
    peer.closeWriteChannel();
    EXPECT_TRUE(peer.waitForFinished(10000));
}

// Held messages leave together and in order: not before a flush, another slot's
// message, the eighth held or the end; a slot without an owner still refuses at once.
TEST_F(MailslotTest, HeldMessagesLeaveTogetherInOrderAndNeverLater)
{
    Mailslot first, second;
    ASSERT_EQ(first.open(QStringLiteral("Tray1")), QString());
    ASSERT_EQ(second.open(QStringLiteral("Tray2")), QString());
    Collector toFirst(first), toSecond(second);
    auto codes = [](const Collector &c) {
        QList<int> out;
        for (const auto &r : c.messages)
            out << r.msg.Code;
        return out;
    };
    {
        // Sends made on this thread are held while this object lives.
        kv::HeldSlotSends held;
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(i)));
        // A send to a slot without an owner fails at once even while holding.
        EXPECT_FALSE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Nobody"), Message(9)));
        // Only pumps the event loop for 200 ms; the condition is never true.
        kvtest::PumpUntil([] { return false; }, 200);
        EXPECT_TRUE(toFirst.messages.empty()) << "held messages left before their time";

        // Another slot's message sends what was held first.
        ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray2"), Message(100)));
        // Sending to Tray2 first delivered the three held Tray1 messages, in order.
        ASSERT_TRUE(toFirst.waitFor(3));
        EXPECT_EQ(codes(toFirst), (QList<int>{1, 2, 3}));

        // Now Tray2's message is held; a flush sends it.
        kvtest::PumpUntil([] { return false; }, 100);
        // Tray2's message is now the one held.
        EXPECT_TRUE(toSecond.messages.empty());
        // flush() sends what is held without ending the hold.
        held.flush();
        ASSERT_TRUE(toSecond.waitFor(1));

        // Eight held leave without a flush.
        for (int i = 4; i <= 11; ++i)
            ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(i)));
        // Eight held messages, codes 4 to 11, go out together when the eighth is sent.
        ASSERT_TRUE(toFirst.waitFor(11));

        // While a SlotSendsNow lives, messages leave as they are sent, after what was held.
        ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(12)));
        {
            // While this object lives, sends leave at once, after whatever was already held.
            kv::SlotSendsNow now;
            ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(13)));
            // Waiting for 13 also covers 12, which was held and goes out ahead of 13.
            ASSERT_TRUE(toFirst.waitFor(13));
        }
        // The SlotSendsNow object is gone, so 14 is held until the hold ends.
        ASSERT_TRUE(SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray1"), Message(14)));
    }
    // Destroying the hold sent 14; all fourteen codes arrive in order, and Tray2 got only 100.
    ASSERT_TRUE(toFirst.waitFor(14)) << "the end of the hold sends what it held";
    QList<int> expected;
    for (int i = 1; i <= 14; ++i)
        expected << i;
    EXPECT_EQ(codes(toFirst), expected);
    EXPECT_EQ(codes(toSecond), (QList<int>{100}));

    // Held on one thread only: another thread's messages leave at once.
    kv::HeldSlotSends held;
    // A hold applies to one thread only, so 101 sent from another thread is not held even though
    // the main thread holds.
    std::thread other([] { SendSlotMessage(QStringLiteral("."), QStringLiteral("Tray2"), Message(101)); });
    other.join();
    // 101 arrives while the main thread's hold is still alive.
    EXPECT_TRUE(toSecond.waitFor(2));
}

} // namespace
