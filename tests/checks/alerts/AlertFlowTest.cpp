// A connection monitor driven by its real check through warning, failure and
// recovery with every alert switched on: a TCP server on loopback that the test
// opens and closes, aiosmtpd, a pseudo-terminal of the user to notify, a fake
// player on PATH and command scripts.
#include "AlertTestEnv.h"
#include "CheckSkeleton.h"
#include "Checks.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvtest;
using Events = QList<QPair<int, QString>>;

namespace {

// A listener on 127.0.0.1 that can be closed and opened again on the same port.
class Listener {
public:
    // The constructor opens right away, so port() is valid from the start.
    Listener() { open(); }
    ~Listener() { close(); }
    int port() const { return m_port; }
    // The first open has m_port 0 and binds any free port, which getsockname reads back. Later
    // opens rebind that stored port, so the monitor row's Port stays right.
    void open()
    {
        // SOCK_CLOEXEC keeps the descriptor out of the processes the alerts start, so close()
        // really stops the listening.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(m_port));
        ASSERT_EQ(::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(m_fd, 16), 0);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    // Closing the listening socket makes new connects fail. Resetting m_fd to -1 makes a second
    // close, or the destructor, do nothing.
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Notes each alert the check raises, then raises it for real.
class RecordingAlerts : public kv::AlertActions {
public:
    explicit RecordingAlerts(kv::AlertActions &real) : m_real(real) {}
    void PlayAlertSound(const QString &file) override
    {
        // Only the file name is recorded, so expectations do not depend on the temporary
        // directory.
        calls << QStringLiteral("sound ") + QFileInfo(file).fileName();
        m_real.PlayAlertSound(file);
    }
    void NotifyNetSend(kv::CheckContext &ctx, int kind) override
    {
        calls << QStringLiteral("message %1").arg(kind);
        m_real.NotifyNetSend(ctx, kind);
    }
    void SendUpMail(kv::CheckContext &ctx, double uid) override
    {
        calls << QStringLiteral("recovery mail");
        m_real.SendUpMail(ctx, uid);
    }
    void SendDownMail(kv::CheckContext &ctx, double uid) override
    {
        calls << QStringLiteral("failure mail");
        m_real.SendDownMail(ctx, uid);
    }
    void SendRestartMail(kv::CheckContext &ctx, double uid) override
    {
        calls << QStringLiteral("restart mail");
        m_real.SendRestartMail(ctx, uid);
    }
    bool RunAlertCommand(const QString &path) override
    {
        calls << QStringLiteral("command ") + QFileInfo(path).fileName();
        // The real result is returned, so a command that fails to start still reaches the check.
        return m_real.RunAlertCommand(path);
    }
    QStringList calls;

private:
    kv::AlertActions &m_real;
};

// Returns the path so a call can set it and name it in one step. executable gives the owner read,
// write and execute only.
QString writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content);
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(AlertFlow, WarningFailureAndRecoveryRaiseEachAlertOnceInOrder)
{
    AlertDb db;
    SmtpServer smtp;
    db.writeSettings({{"SMTPHOST1", "127.0.0.1"},
                      {"SMTPPORT1", smtp.port()},
                      {"SMTPTIMEOUT1", 1500},
                      {"SMTPFROM1", "korvane@example.test"},
                      {"SMTPNAME1", "Korvane"},
                      {"SMTPHOST2", ""},
                      {"LOGMESS", true},
                      {"LOGDB", true}});
    db.useSteppingClock(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0)));

    TestLogins logins;
    TestTerminal terminal;
    logins.add(QStringLiteral("kvops"), terminal.line());

    QTemporaryDir dir;
    TestPath path;
    const QString soundLog = dir.filePath(QStringLiteral("sound.log"));
    const QString commandLog = dir.filePath(QStringLiteral("command.log"));
    // The fake player logs its argument, then becomes a 30-second sleep through exec, so it stays
    // running like a playing sound.
    path.addScript(QStringLiteral("pw-play"), QStringLiteral("echo \"$1\" >> '%1'\nexec /bin/sleep 30").arg(soundLog));
    const QString okWave = writeFile(dir.filePath(QStringLiteral("ok.wav")), "RIFF");
    const QString warnWave = writeFile(dir.filePath(QStringLiteral("warn.wav")), "RIFF");
    const QString failWave = writeFile(dir.filePath(QStringLiteral("fail.wav")), "RIFF");
    // Each script appends one word to command.log. It must be executable for the command alert to
    // run it.
    const QString upCommand = writeFile(dir.filePath(QStringLiteral("up.sh")),
                                        QStringLiteral("#!/bin/sh\necho up >> '%1'\n").arg(commandLog).toUtf8(), true);
    const QString downCommand = writeFile(dir.filePath(QStringLiteral("down.sh")),
                                          QStringLiteral("#!/bin/sh\necho down >> '%1'\n").arg(commandLog).toUtf8(), true);

    Listener server;
    // A budget of 1: the first refused cycle warns, the second fails.
    const kv::Record created = db.addMonitor({
        {"ServiceType", 0},
        {"Server", "127.0.0.1"},
        {"Port", server.port()},
        {"Send", ""},
        {"Recieve", ""},
        {"FriendlyName", "Shop"},
        {"ErrorCount", 1},
        {"ErrorCountLeft", 1},
        {"SoundSuccess", true},
        {"SoundWarn", true},
        {"SoundFail", true},
        {"WaveSuccess", okWave},
        {"WaveWarn", warnWave},
        {"WaveFail", failWave},
        {"NetSendSuccess", true},
        {"NetSendWarn", true},
        {"NetSendFail", true},
        {"NetSendPri", "kvops"},
        {"NotifyUP", true},
        {"NotifyDOWN", true},
        {"MailtoPrimary", "ops@example.test"},
        {"MailSubjectUP", "Shop up"},
        {"MailSubjectDOWN", "Shop down"},
        {"ServerUPcmd", upCommand},
        {"ServerDOWNcmd", downCommand},
    });
    const double uid = created.real(QStringLiteral("UID"));

    kv::SystemAlerts system(db.data);
    // Every alert goes first into calls and then to the real system actions.
    RecordingAlerts alerts(system);
    // One monitor step of the cycle: check the row, stamp LastOk on success, post.
    const auto cycle = [&]() {
        // Reloading picks up what the last cycle posted, so ErrorCountLeft carries over from cycle
        // to cycle.
        kv::Record row = db.reload(created);
        kv::CheckContext ctx{db.data, row, alerts, 1, 1};
        const int rc = kv::RunCheck(ctx, uid, 0);
        if (rc == kv::CheckSuccess)
            row.setTime(QStringLiteral("LastOk"), db.data.Now());
        EXPECT_TRUE(db.post(row));
        return rc;
    };

    // A steady success raises no alert and writes the LastOk that the mails quote later.
    ASSERT_EQ(cycle(), kv::CheckSuccess);
    EXPECT_TRUE(alerts.calls.isEmpty());
    const QString firstOk = db.reload(created).text(QStringLiteral("LastOk"));

    server.close();
    // The port now refuses, and ErrorCountLeft goes from 1 to 0.
    ASSERT_EQ(cycle(), kv::CheckWarning);
    ASSERT_EQ(waitForLines(soundLog, 1).size(), 1); // the player noted it before the next sound may end it
    ASSERT_EQ(cycle(), kv::CheckFailure);
    ASSERT_EQ(waitForLines(soundLog, 2).size(), 2);
    // An already failed row that fails again raises no alert and writes no event.
    ASSERT_EQ(cycle(), kv::CheckFailure); // still failed: nothing more

    // The listener reopens on the same port, so the row's Port still points at it.
    server.open();
    ASSERT_EQ(cycle(), kv::CheckSuccess);

    // Within each phase the order is sound, message, mail, command. The warning sends no mail and
    // runs no command.
    EXPECT_EQ(alerts.calls,
              QStringList({"sound warn.wav", "message 2", "sound fail.wav", "message 3", "failure mail", "command down.sh",
                           "sound ok.wav", "message 1", "recovery mail", "command up.sh"}));
    EXPECT_EQ(waitForLines(soundLog, 3), QStringList({warnWave, failWave, okWave}));
    EXPECT_EQ(waitForLines(commandLog, 2), QStringList({"down", "up"}));

    // Each notification writes its own type-4 event after the event it reports. The warning is
    // notified but not mailed.
    const QPair<int, QString> notified{4, "Notified: kvops"};
    const QPair<int, QString> mailed{4, "Notification sent to: ops@example.test through 127.0.0.1!"};
    EXPECT_EQ(db.events(uid),
              Events({{2, "Connection failure, Retry(s) left 1"},
                      notified,
                      {3, "Failed after 1 attempts!"},
                      notified,
                      mailed,
                      {1, "Connection went up"},
                      notified,
                      mailed}));

    const QList<SmtpServer::Mail> mails = smtp.mails();
    ASSERT_EQ(mails.size(), 2);
    EXPECT_TRUE(mails[0].header(QStringLiteral("Subject")).startsWith(QStringLiteral("Shop down ")));
    EXPECT_TRUE(mails[1].header(QStringLiteral("Subject")).startsWith(QStringLiteral("Shop up ")));
    const QStringList down = mails[0].bodyLines(), up = mails[1].bodyLines();
    EXPECT_EQ(down.value(0), QStringLiteral("Last successfull run was ") + firstOk);
    EXPECT_TRUE(down.value(3).startsWith(QStringLiteral("Last Error: \t"))
                && down.value(3).endsWith(QStringLiteral("\tFailed after 1 attempts!")))
        << down.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(up.value(2).startsWith(QStringLiteral("Last Success: \t"))
                && up.value(2).endsWith(QStringLiteral("\tConnection went up")))
        << up.join(QLatin1Char('|')).toStdString();
    // The recovery mail still quotes firstOk, because it is sent inside RunCheck before the cycle
    // stamps the new LastOk.
    EXPECT_EQ(up.value(0), QStringLiteral("Last successfull run was ") + firstOk);

    const QString screen = QString::fromUtf8(terminal.read());
    const qsizetype warning = screen.indexOf(QStringLiteral("Korvane warning on: [Shop]"));
    const qsizetype failure = screen.indexOf(QStringLiteral("Korvane failure on: [Shop]"));
    const qsizetype recovery =
        screen.indexOf(QStringLiteral("Korvane message on: [Shop]\r\n\r\n") + firstOk + QStringLiteral(": Connection went up"));
    EXPECT_TRUE(warning >= 0 && warning < failure && failure < recovery) << screen.toStdString();
    // Three terminal messages: the warning, the failure and the recovery.
    EXPECT_EQ(screen.count(QStringLiteral("Message from Korvane")), 3);
}
