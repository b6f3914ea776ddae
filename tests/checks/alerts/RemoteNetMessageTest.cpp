// Network messages to "user@host" of another computer: write(1) run through
// SSH on an sshd on loopback, whose fake write (fixtures/write) logs what it
// got and knows the users listed in the host's "logins" fixture.
#include "LoopbackServer.h"
#include "NetMessage.h"
#include "RemoteSession.h"
#include "TestPeers.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

class WriteHostEnvironment : public kvtest::SshdEnvironment {
public:
    void SetUp() override
    {
        kvtest::SshdEnvironment::SetUp();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(kvtest::TrustSshd(sshd(), scratchDir()));
        // The test account's PATH starts with the sshd's bin directory.
        const QString write = sshd().dir() + QStringLiteral("/bin/write");
        ASSERT_TRUE(QFile::copy(QStringLiteral(KV_ALERT_TEST_DIR "/fixtures/write"), write));
        ASSERT_TRUE(QFile::setPermissions(write, QFile::Permissions(0x7555)));
        ASSERT_TRUE(kvtest::WriteHostFixture(sshd(), QStringLiteral("logins"), "kvops\n"));
    }
};
WriteHostEnvironment *const host = kvtest::AddEnvironment(new WriteHostEnvironment);

QByteArray HostFile(const QString &name)
{
    QFile f(host->sshd().fixtureDir() + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

class RemoteNetMessage : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = host->sshd().server();
        // Left by an earlier call, possibly under another account.
        for (const char *name : {"write.args", "write.in", "write.user", "pwned"})
            QFile::remove(host->sshd().fixtureDir() + QLatin1Char('/') + QLatin1String(name));
    }
    void TearDown() override { kv::DisconnectIpcShare(server); }
    QString server;
};

// ---- through the service's own keys ---------------------------------------------

struct SendCase {
    const char *name;
    const char *user;
    const char *text; // PWNED stands for a file on the host that must not appear
    int status;
    QByteArray args;   // what write got, one argument a line
    const char *input; // what write read (PWNED as in text)
};
void PrintTo(const SendCase &c, std::ostream *os)
{
    *os << c.name;
}

class RemoteNetMessageSend : public RemoteNetMessage, public ::testing::WithParamInterface<SendCase> {
protected:
    kvtest::OwnKeyAgent agent;
};

TEST_P(RemoteNetMessageSend, RunsWriteForTheUserThere)
{
    const SendCase &c = GetParam();
    ASSERT_TRUE(agent.Start(host->sshd()));
    const QString pwned = host->sshd().fixtureDir() + QStringLiteral("/pwned");
    const QString text = QString::fromUtf8(c.text).replace(QStringLiteral("PWNED"), pwned);
    const QString recipient = QString::fromUtf8(c.user) + QLatin1Char('@') + server;

    EXPECT_EQ(kv::SendNetMessage(recipient, text), c.status);
    EXPECT_EQ(HostFile(QStringLiteral("write.args")), c.args);
    EXPECT_EQ(HostFile(QStringLiteral("write.in")), QString::fromUtf8(c.input).replace(QStringLiteral("PWNED"), pwned).toUtf8());
    EXPECT_EQ(HostFile(QStringLiteral("write.user")), "root\n");
    EXPECT_FALSE(QFile::exists(pwned)) << "the text or the name ran as a command";
    EXPECT_FALSE(kv::HasRemoteSession(server)) << "a session opened for the message was left open";
}

INSTANTIATE_TEST_SUITE_P(
    Sshd, RemoteNetMessageSend,
    ::testing::Values(SendCase{"LoggedInUserGetsTheLines", "kvops", "Korvane failure on: [web]\r\r2026-03-01 10:05:00: down\r",
                               0, "--\nkvops\n", "Korvane failure on: [web]\n\n2026-03-01 10:05:00: down\n"},
                      SendCase{"UserNotLoggedInIsNotFound", "ghost", "x", kv::kNetNameNotFound, "--\nghost\n", "x\n"},
                      SendCase{"ShellCharactersInTheTextArriveLiterally", "kvops",
                               "it's \"quoted\"; $(touch PWNED) `touch PWNED` $HOME %s\\n' | touch PWNED", 0, "--\nkvops\n",
                               "it's \"quoted\"; $(touch PWNED) `touch PWNED` $HOME %s\\n' | touch PWNED\n"},
                      SendCase{"UserNameStaysOneArgument", "kvops;touch PWNED", "x", kv::kNetNameNotFound,
                               "--\nkvops;touch PWNED\n", "x\n"},
                      SendCase{"UserNameLikeAnOptionIsNoOption", "--help", "x", kv::kNetNameNotFound, "--\n--help\n", "x\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the session a check opened ---------------------------------------------------

TEST_F(RemoteNetMessage, GoesThroughTheChecksSessionAndLeavesItOpen)
{
    ASSERT_TRUE(kv::ConnectIpcShare(QString::fromLatin1(kvtest::TestAccount::kUser),
                                    QString::fromLatin1(kvtest::TestAccount::kPassword), server));
    EXPECT_EQ(kv::SendNetMessage(QStringLiteral("kvops@") + server, QStringLiteral("hello")), 0);
    EXPECT_EQ(HostFile(QStringLiteral("write.user")), QByteArray(kvtest::TestAccount::kUser) + '\n');
    EXPECT_EQ(HostFile(QStringLiteral("write.in")), "hello\n");
    EXPECT_TRUE(kv::DisconnectIpcShare(server)) << "the check's session is still open";
}

// ---- hosts that cannot be reached --------------------------------------------------

TEST_F(RemoteNetMessage, ClosedPortIsUnreachable)
{
    kvtest::OwnKeyAgent agent;
    ASSERT_TRUE(agent.Start(host->sshd()));
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(kvtest::LoopbackServer::closedPort());
    EXPECT_EQ(kv::SendNetMessage(QStringLiteral("kvops@") + closed, QStringLiteral("x")), kv::kNetBadNetPath);
    kv::DisconnectIpcShare(closed);
}

TEST_F(RemoteNetMessage, HostThatLetsNobodyInIsUnreachable)
{
    // No agent and no session of a check: the own keys are not let in.
    const QByteArray agentSocket = qgetenv("SSH_AUTH_SOCK");
    qunsetenv("SSH_AUTH_SOCK");
    EXPECT_EQ(kv::SendNetMessage(QStringLiteral("kvops@") + server, QStringLiteral("x")), kv::kNetBadNetPath);
    EXPECT_EQ(HostFile(QStringLiteral("write.args")), "<none>");
    qputenv("SSH_AUTH_SOCK", agentSocket);
}

} // namespace
