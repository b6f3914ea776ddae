// Network messages written to pseudo-terminals that the test owns, found
// through a utmp file of the test.
#include "AlertTestEnv.h"
#include "LoopbackServer.h"
#include "NetMessage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kvtest;
using Events = QList<QPair<int, QString>>;

// ---------------------------------------------------------------- recipient lists

struct ListCase {
    // Each case's name becomes the suffix of the generated test name through the lambda at the end
    // of the instantiation.
    const char *name;
    const char *list;
    // The fake sender returns a nonzero code for these names, and a case with any such name
    // expects a result of -1.
    QStringList failing; // names whose send fails
    QStringList sentTo;  // in the order they were sent to
    int result;
};

// Each ListCase drives one run of SendNetMessageList with a fake sender, so splitting and ordering
// are checked without any terminal.
class NetMessageListTest : public ::testing::TestWithParam<ListCase> {};

// The cases show that both ';' and ',' separate names, that empty pieces are dropped, and that
// names are sent from last to first: "alice,bob;carol" yields carol, bob, alice.
TEST_P(NetMessageListTest, SendsFromLastToFirst)
{
    const ListCase &c = GetParam();
    QStringList sent;
    // The lambda stands in for the real delivery: it records each name it is called with and
    // reports success or failure per the case.
    const int rc = kv::SendNetMessageList(QString::fromUtf8(c.list), QStringLiteral("text"),
                                          [&](const QString &name, const QString &text) {
                                              EXPECT_EQ(text, QStringLiteral("text"));
                                              sent << name;
                                              return c.failing.contains(name) ? 2273 : 0;
                                          });
    // The order matters here: the list is compared as sent, not as a set.
    EXPECT_EQ(sent, c.sentTo);
    // A single failing name turns the result into -1, yet the remaining names are still sent to;
    // empty or separator-only lists give 0.
    EXPECT_EQ(rc, c.result);
}

INSTANTIATE_TEST_SUITE_P(
    NetMessage, NetMessageListTest,
    ::testing::Values(ListCase{"OneNameWithTrailingSeparator", "alice;", {}, {"alice"}, 0},
                      ListCase{"ThreeNamesLastFirst", "alice,bob;carol", {}, {"carol", "bob", "alice"}, 0},
                      ListCase{"BlankStaysPartOfTheName", "alice, bob", {}, {" bob", "alice"}, 0},
                      ListCase{"OnlySeparators", ";,;", {}, {}, 0}, ListCase{"Empty", "", {}, {}, 0},
                      ListCase{"OneFailureStillSendsToAll", "alice;bob;carol", {"bob"}, {"carol", "bob", "alice"}, -1}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- delivery to terminals

class NetMessageTest : public ::testing::Test {
protected:
    // The utmp entries this test adds. The fixture is created anew for each TEST_F, so logins
    // never carry over between tests.
    TestLogins logins;
};

// Two terminals of the same user must both get the text, and a third user's terminal must stay
// silent.
TEST_F(NetMessageTest, EveryTerminalOfTheUserGetsTheText)
{
    TestTerminal first, second, other;
    logins.add(QStringLiteral("kvops"), first.line());
    logins.add(QStringLiteral("kvops"), second.line());
    logins.add(QStringLiteral("someone"), other.line());
    // The text uses lone '\r' as line breaks; the check below expects each to arrive as "\r\n"
    // after a header line that names the sender.
    ASSERT_EQ(kv::SendNetMessage(QStringLiteral("kvops"), QStringLiteral("Korvane failure on: [web]\r\rdown\r")), 0);
    for (TestTerminal *t : {&first, &second}) {
        const QByteArray got = t->read();
        EXPECT_TRUE(got.contains("Korvane failure on: [web]\r\n\r\ndown\r\n")) << got.constData();
        EXPECT_TRUE(got.contains("Message from Korvane on ")) << got.constData();
    }
    // Read with the argument 300, the same one used wherever a terminal is expected to stay
    // silent.
    EXPECT_TRUE(other.read(300).isEmpty());
}

// The user name must match a login exactly: an unknown name and one with a leading blank both give
// kNetNameNotFound, and nothing is written.
TEST_F(NetMessageTest, UnknownUserIsNotFound)
{
    TestTerminal t;
    logins.add(QStringLiteral("kvops"), t.line());
    EXPECT_EQ(kv::SendNetMessage(QStringLiteral("nobody"), QStringLiteral("x")), kv::kNetNameNotFound);
    EXPECT_EQ(kv::SendNetMessage(QStringLiteral(" kvops"), QStringLiteral("x")), kv::kNetNameNotFound);
    EXPECT_TRUE(t.read(300).isEmpty());
}

TEST_F(NetMessageTest, TerminalThatRefusesMessagesIsSkipped)
{
    TestTerminal open, closed;
    // Removing write permission for group and others makes the terminal refuse messages, like
    // "mesg n".
    ASSERT_EQ(::chmod(closed.devicePath().toLocal8Bit().constData(), 0600), 0); // mesg n
    logins.add(QStringLiteral("kvops"), closed.line());
    // With only the refusing terminal logged in, the send reports failure.
    EXPECT_NE(kv::SendNetMessage(QStringLiteral("kvops"), QStringLiteral("x")), 0);
    logins.add(QStringLiteral("kvops"), open.line());
    // Once one open terminal exists, the send succeeds and the refusing one is still skipped.
    EXPECT_EQ(kv::SendNetMessage(QStringLiteral("kvops"), QStringLiteral("hello")), 0);
    EXPECT_TRUE(open.read().contains("hello"));
    EXPECT_TRUE(closed.read(300).isEmpty());
}

// A line that climbs out with "../" or is given as an absolute device path is not written to; with
// no usable terminal left, the send fails.
TEST_F(NetMessageTest, LinesThatLeaveTheTerminalDirectoryAreIgnored)
{
    TestTerminal t;
    logins.add(QStringLiteral("kvops"), QStringLiteral("../") + t.line());
    logins.add(QStringLiteral("kvops"), t.devicePath());
    EXPECT_NE(kv::SendNetMessage(QStringLiteral("kvops"), QStringLiteral("x")), 0);
    EXPECT_TRUE(t.read(300).isEmpty());
}

TEST_F(NetMessageTest, UserAtThisComputerGetsItHereOnly)
{
    // The computer name is set in upper case while the recipient uses lower case, so the match
    // below is case-insensitive.
    qputenv("KORVANE_COMPUTERNAME", "KVHOST");
    TestTerminal t;
    logins.add(QStringLiteral("kvops"), t.line());
    EXPECT_EQ(kv::SendNetMessage(QStringLiteral("kvops@kvhost"), QStringLiteral("here")), 0);
    EXPECT_TRUE(t.read().contains("here"));
    // Another computer is reached through SSH only (here: nothing listens).
    const QString elsewhere = QStringLiteral("kvops@127.0.0.1:%1").arg(LoopbackServer::closedPort());
    // A recipient on another computer goes over SSH only. With nothing listening, the result is
    // kNetBadNetPath and the local terminal stays untouched.
    EXPECT_EQ(kv::SendNetMessage(elsewhere, QStringLiteral("there")), kv::kNetBadNetPath);
    EXPECT_TRUE(t.read(300).isEmpty());
    // A host part with an empty user name is not found, even though the host is this computer.
    EXPECT_EQ(kv::SendNetMessage(QStringLiteral("@kvhost"), QStringLiteral("x")), kv::kNetNameNotFound);
    // Unset so that later tests in the process do not see this computer name; only EXPECTs precede
    // this line, so it always runs.
    qunsetenv("KORVANE_COMPUTERNAME");
}

TEST_F(NetMessageTest, ControlCharactersAreShownNotObeyed)
{
    TestTerminal t;
    logins.add(QStringLiteral("kvops"), t.line());
    // The escape and bell characters must reach the terminal in caret notation ("^[", "^G") rather
    // than as raw control bytes.
    ASSERT_EQ(kv::SendNetMessage(QStringLiteral("kvops"), QStringLiteral("red \x1b[31mtext\x07 done")), 0);
    const QByteArray got = t.read();
    EXPECT_TRUE(got.contains("red ^[[31mtext^G done")) << got.constData();
    EXPECT_FALSE(got.contains('\x1b'));
}

// ---------------------------------------------------------------- the monitor's message

namespace {
// Shared monitor fields for the composing and notifying tests. The expected texts show that a
// recovery quotes LastOk's time, while warnings and failures quote LastError's.
QVariantMap netMonitor()
{
    return {
        {"ServiceType", 0},
        {"Server", "web1"},
        {"FriendlyName", "Web shop"},
        {"LastStatus", "Connection went down!"},
        {"LastError", QDateTime(QDate(2026, 3, 1), QTime(10, 5, 0))},
        {"LastOk", QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0))},
    };
}
} // namespace

struct TextCase {
    const char *name;
    // Kind 1 composes the plain message heading, 2 the warning heading and 3 the failure heading,
    // as the cases below show.
    int kind;
    // Held as a QVariant so that a null string and an empty string can be told apart.
    QVariant friendlyName;
    const char *expected;
};

class NetMessageTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(NetMessageTextTest, Composes)
{
    AlertDb db;
    QVariantMap fields = netMonitor();
    fields["FriendlyName"] = GetParam().friendlyName;
    const kv::Record row = db.addMonitor(fields);
    // The composed layout is heading "[name]", two '\r', then "timestamp: LastStatus" and a
    // closing '\r'.
    EXPECT_EQ(kv::NetMessageText(row, GetParam().kind), QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    NetMessage, NetMessageTextTest,
    ::testing::Values(
        TextCase{"Recovery", 1, "Web shop", "Korvane message on: [Web shop]\r\r2026-03-01 09:00:00: Connection went down!\r"},
        TextCase{"Warning", 2, "Web shop", "Korvane warning on: [Web shop]\r\r2026-03-01 10:05:00: Connection went down!\r"},
        TextCase{"Failure", 3, "Web shop", "Korvane failure on: [Web shop]\r\r2026-03-01 10:05:00: Connection went down!\r"},
        TextCase{"NullNameShowsTheServer", 3, QVariant(QMetaType::fromType<QString>()),
                 "Korvane failure on: [web1]\r\r2026-03-01 10:05:00: Connection went down!\r"},
        TextCase{"EmptyNameStaysEmpty", 3, "", "Korvane failure on: []\r\r2026-03-01 10:05:00: Connection went down!\r"}),
    [](const auto &info) { return std::string(info.param.name); });

struct NotifyCase {
    const char *name;
    const char *primary;
    const char *secondary;
    // Expected log rows for the monitor, as (code, text) pairs in order.
    Events events;
    QStringList reached; // users whose terminal got the message
};

class NotifyNetSendTest : public ::testing::TestWithParam<NotifyCase> {};

// Three users each get their own terminal; NotifyNetSend with kind 3 must reach exactly the users
// listed in "reached" and log the expected rows.
TEST_P(NotifyNetSendTest, PrimaryThenSecondaryRecipients)
{
    const NotifyCase &c = GetParam();
    AlertDb db;
    TestLogins logins;
    // The terminals are held through unique_ptr in the map, and they stay open until the reads
    // below have run.
    std::map<QString, std::unique_ptr<TestTerminal>> terminals;
    for (const char *user : {"alice", "bob", "carol"}) {
        terminals[QString::fromLatin1(user)] = std::make_unique<TestTerminal>();
        logins.add(QString::fromLatin1(user), terminals[QString::fromLatin1(user)]->line());
    }
    QVariantMap fields = netMonitor();
    fields["NetSendPri"] = c.primary;
    fields["NetSendSec"] = c.secondary;
    kv::Record row = db.addMonitor(fields);
    RecordingPlayer player;
    kv::SystemAlerts alerts(db.data, player);
    kv::CheckContext ctx{db.data, row, alerts, 1, 1};
    alerts.NotifyNetSend(ctx, 3);

    // Log rows are looked up by the monitor's UID.
    EXPECT_EQ(db.events(row.real(QStringLiteral("UID"))), c.events);
    for (auto &[user, terminal] : terminals) {
        // Terminals that should get the message are given a longer wait than those expected to
        // stay silent.
        const QByteArray got = terminal->read(c.reached.contains(user) ? 2000 : 200);
        EXPECT_EQ(got.contains("Korvane failure on: [Web shop]"), c.reached.contains(user)) << user.toStdString();
    }
}

// Per these cases, primary success logs code 4 and skips the secondary. A primary failure logs 5
// when a secondary is set, otherwise 6, and a secondary failure logs 6. Any failing name fails the
// whole list even though the other names were reached, and an empty primary logs 6 without trying
// the secondary.
INSTANTIATE_TEST_SUITE_P(
    NetMessage, NotifyNetSendTest,
    ::testing::Values(
        NotifyCase{"PrimaryReached", "alice;bob", "carol", {{4, "Notified: alice;bob"}}, {"alice", "bob"}},
        NotifyCase{"PrimaryFailsNoSecondary", "nobody", "", {{6, "Failed to notify: nobody"}}, {}},
        NotifyCase{
            "PrimaryFailsSecondaryReached", "nobody", "carol", {{5, "Failed to notify: nobody"}, {4, "Notified: carol"}}, {"carol"}},
        NotifyCase{"BothFail", "nobody", "ghost", {{5, "Failed to notify: nobody"}, {6, "Failed to notify: ghost"}}, {}},
        NotifyCase{"OneFailingNameTriesTheSecondary",
                   "alice,nobody",
                   "carol",
                   {{5, "Failed to notify: alice,nobody"}, {4, "Notified: carol"}},
                   {"alice", "carol"}},
        NotifyCase{"LeadingBlankFails", "alice, bob", "", {{6, "Failed to notify: alice, bob"}}, {"alice"}},
        NotifyCase{"NoRecipients", "", "carol", {{6, "Notifier recipients not configured"}}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// With LOGMESS off, no log row is written, yet the warning (kind 2) still reaches the terminal.
TEST(NotifyNetSendLogging, WithoutMessageLoggingNoRowButTheMessageGoes)
{
    AlertDb db;
    db.writeSettings({{"LOGMESS", false}, {"LOGDB", true}});
    TestLogins logins;
    TestTerminal t;
    logins.add(QStringLiteral("alice"), t.line());
    QVariantMap fields = netMonitor();
    fields["NetSendPri"] = "alice";
    kv::Record row = db.addMonitor(fields);
    RecordingPlayer player;
    kv::SystemAlerts alerts(db.data, player);
    kv::CheckContext ctx{db.data, row, alerts, 1, 1};
    alerts.NotifyNetSend(ctx, 2);
    EXPECT_TRUE(db.events(row.real(QStringLiteral("UID"))).isEmpty());
    EXPECT_TRUE(t.read().contains("Korvane warning on: [Web shop]"));
}
