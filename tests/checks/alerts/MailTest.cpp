// Mail alerts against a real mail server (aiosmtpd) on loopback.
#include "AlertTestEnv.h"
#include "CheckSkeleton.h"
#include "IniFile.h"
#include "KorvaneEnv.h"
#include "LoopbackServer.h"
#include "MailNotification.h"
#include "StderrCapture.h"
#include "Trace.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTcpServer>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvtest;
using kvtest::StderrCapture;
using Events = QList<QPair<int, QString>>;

namespace {

// The fixed moment the constant clocks return; subjects and event dates in the cases below carry
// this time.
const QDateTime kStart(QDate(2026, 3, 1), QTime(10, 0, 0));

// Settings with only server 1 set, pointing at the given test server; SMTPHOST2 is empty so there
// is no backup, and LOGMESS is on so a sent notice is stored as an event.
QVariantMap primaryOnly(const SmtpServer &server)
{
    return {
        {"SMTPHOST1", server.host()},
        {"SMTPPORT1", server.port()},
        {"SMTPTIMEOUT1", 1500},
        {"SMTPFROM1", "korvane@example.test"},
        {"SMTPNAME1", "Primary sender"},
        {"SMTPID1", "kvhelo.example"},
        {"SMTPHOST2", ""},
        {"SMTPPORT2", 25},
        {"SMTPFROM2", "backup@example.test"},
        {"SMTPNAME2", "Backup sender"},
        {"LOGMESS", true},
        {"LOGDB", true},
    };
}

// A monitor row whose failure and recovery mails both go to one plain address, with no copy
// recipient.
QVariantMap basicMonitor()
{
    return {
        {"ServiceType", 0},
        {"Server", "web1"},
        {"Port", 80},
        {"Send", ""},
        {"ErrorCount", 0},
        {"ErrorCountLeft", 0},
        {"MailtoPrimary", "ops@example.test"},
        {"MailtoSecondary", ""},
        {"MailSubjectUP", "Web up"},
        {"MailSubjectDOWN", "Web down"},
        {"NotifyUP", true},
        {"NotifyDOWN", true},
    };
}

// The envelope recipients the server recorded from RCPT TO, which can differ from the To and Cc
// headers; used to prove no extra recipient was smuggled in.
QStringList rcpts(const SmtpServer::Mail &m)
{
    QStringList out;
    for (const QJsonValue &v : m.facts.value(QStringLiteral("rcpt_tos")).toArray())
        out << v.toString();
    return out;
}

// Takes the newest row with this monitor and message (highest UID), as text in the stored format,
// so expected body lines can be built from what the database holds rather than from a guessed
// time.
QString entryDate(AlertDb &db, double uid, const QString &message)
{
    return db.data.db()
        .scalar(QStringLiteral("SELECT EntryDate FROM Eventlog WHERE ServerUID = ? AND Message = ? ORDER BY UID DESC LIMIT 1"),
                {uid, message})
        .toString();
}

// A listener whose accept queue is full: further connects are never answered.
struct FullBacklogListener {
    // All -1 until the constructor creates the sockets; port is read back after binding because
    // the address is bound with port 0 and the kernel picks one.
    int listener = -1, filler = -1, port = 0;
    FullBacklogListener()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(listener, 0);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        // The filler connects and is never accepted, so it occupies the queue and a later connect
        // to the same port is left unanswered.
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // Closes the waiting client first, then the listener.
    ~FullBacklogListener()
    {
        ::close(filler);
        ::close(listener);
    }
};

} // namespace

// Each test gets a fresh database and a player that records sounds; alerts is declared after both
// so it is built from them in member order.
class MailTest : public ::testing::Test {
protected:
    AlertDb db;
    RecordingPlayer player;
    kv::SystemAlerts alerts{db.data, player};

    kv::CheckContext context(kv::Record &row) { return kv::CheckContext{db.data, row, alerts, 1, 1}; }
};

// ---------------------------------------------------------------- composition

TEST_F(MailTest, FailureMailQuotesTheLatestEventOfEachTypeAndTheFailureJustWritten)
{
    // The server is declared first so it is destroyed last, after the mail it received has been
    // read.
    SmtpServer server;
    db.writeSettings(primaryOnly(server));
    db.useSteppingClock(kStart);
    QVariantMap fields = basicMonitor();
    fields["LastOk"] = QDateTime(QDate(2026, 2, 28), QTime(9, 0, 0));
    kv::Record row = db.addMonitor(fields);
    const double uid = row.real(QStringLiteral("UID"));
    // The older failure, the warning and the other monitor's failure decide which row each body
    // line must quote: the newest of each type for this UID only.
    db.data.RecordEvent(kv::EventType::Up, uid, QStringLiteral("Connection went up"));
    db.data.RecordEvent(kv::EventType::Failure, uid, QStringLiteral("an older failure"));
    db.data.RecordEvent(kv::EventType::Warning, uid, QStringLiteral("Connection failure, Retry(s) left 1"));
    db.data.RecordEvent(kv::EventType::Failure, uid + 1, QStringLiteral("another monitor's failure"));

    kv::CheckContext ctx = context(row);
    kv::CheckOutcome bad;
    bad.failureDetail = QStringLiteral("Failed after 0 attempts!");
    bad.failureText = QStringLiteral("Connection went down!");
    // ApplyOutcome with a failure both writes the Failure event and sends the mail, so "Last
    // Error" must quote this new row, not "an older failure".
    ASSERT_EQ(kv::ApplyOutcome(ctx, bad), kv::CheckFailure);

    const QList<SmtpServer::Mail> mails = server.mails();
    ASSERT_EQ(mails.size(), 1);
    // Body order: last success time, a blank line, the latest Up, Warning and Failure events each
    // as label, tab, date, tab, text, a blank line, and the closing line.
    const QStringList expected = {
        QStringLiteral("Last successfull run was 2026-02-28 09:00:00"),
        QString(),
        QStringLiteral("Last Success: \t") + entryDate(db, uid, "Connection went up") + "\tConnection went up",
        QStringLiteral("Last Fail: \t") + entryDate(db, uid, "Connection failure, Retry(s) left 1")
            + "\tConnection failure, Retry(s) left 1",
        QStringLiteral("Last Error: \t") + entryDate(db, uid, "Failed after 0 attempts!") + "\tFailed after 0 attempts!",
        QString(),
        QStringLiteral("Automated server response"),
    };
    EXPECT_EQ(mails[0].bodyLines(), expected);
    // The subject is the configured down subject followed by a space and the send time; the time
    // is not fixed because the stepping clock moves.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Web down \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(mails[0].header(QStringLiteral("Subject")))
                    .hasMatch())
        << mails[0].header(QStringLiteral("Subject")).toStdString();
    EXPECT_EQ(mails[0].facts.value("mail_from").toString(), QStringLiteral("korvane@example.test"));
    // The display name from SMTPNAME1 is quoted in the From header while the envelope sender is
    // the bare SMTPFROM1 address.
    EXPECT_EQ(mails[0].header(QStringLiteral("From")), QStringLiteral("\"Primary sender\" <korvane@example.test>"));
    EXPECT_EQ(mails[0].facts.value("helo").toString(), QStringLiteral("kvhelo.example"));
    // Type 4 is the code the sent notice is stored with, as in the delivery cases below; the host
    // is the address the mail went through.
    EXPECT_EQ(db.events(uid).last(), qMakePair(4, QStringLiteral("Notification sent to: ops@example.test through 127.0.0.1!")));
}

TEST_F(MailTest, EventsOfTheSameSecondQuoteTheOneWrittenLast)
{
    SmtpServer server;
    db.writeSettings(primaryOnly(server));
    // A constant clock gives both failures the same EntryDate, so only the write order can tell
    // which is newer.
    db.data.SetClock([] { return kStart; });
    kv::Record row = db.addMonitor(basicMonitor());
    const double uid = row.real(QStringLiteral("UID"));
    db.data.RecordEvent(kv::EventType::Failure, uid, QStringLiteral("Failed port connection!"));
    db.data.RecordEvent(kv::EventType::Failure, uid, QStringLiteral("Failed after 0 attempts!"));
    kv::CheckContext ctx = context(row);
    kv::SendDownMail(ctx, uid);
    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_TRUE(server.mails()[0].bodyLines().contains(QStringLiteral("Last Error: \t2026-03-01 10:00:00\tFailed after 0 attempts!")))
        << server.mails()[0].raw.constData();
}

TEST_F(MailTest, NeverSuccessfulMonitorStartsWithTheNeverLine)
{
    SmtpServer server;
    db.writeSettings(primaryOnly(server));
    kv::Record row = db.addMonitor(basicMonitor());
    kv::CheckContext ctx = context(row);
    // A monitor with no LastOk gets the never-line; with no events the event block leaves one more
    // blank line before the closing line.
    kv::SendUpMail(ctx, row.real(QStringLiteral("UID")));
    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_EQ(server.mails()[0].bodyLines(),
              QStringList({"Last successfull never occured!", "", "", "Automated server response"}));
}

// send is the mail function under test, subjectUp and subjectDown are stored in the monitor, and
// expected is the full Subject header.
struct SubjectCase {
    const char *name;
    void (*send)(kv::CheckContext &, double);
    const char *subjectUp;
    const char *subjectDown;
    const char *expected;
};

class MailSubjectTest : public MailTest, public ::testing::WithParamInterface<SubjectCase> {};

TEST_P(MailSubjectTest, SubjectOfEachMail)
{
    SmtpServer server;
    db.writeSettings(primaryOnly(server));
    db.data.SetClock([] { return kStart; });
    QVariantMap fields = basicMonitor();
    // Send and Server feed the restart subject; the recovery and failure subjects ignore them.
    fields["Send"] = "Spooler";
    fields["Server"] = "srv1";
    fields["MailSubjectUP"] = GetParam().subjectUp;
    fields["MailSubjectDOWN"] = GetParam().subjectDown;
    kv::Record row = db.addMonitor(fields);
    kv::CheckContext ctx = context(row);
    GetParam().send(ctx, row.real(QStringLiteral("UID")));
    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_EQ(server.mails()[0].header(QStringLiteral("Subject")), QString::fromUtf8(GetParam().expected));
}

// The restart subject ignores both configured subjects; an empty failure subject leaves a leading
// space before the time, as the third case shows.
INSTANTIATE_TEST_SUITE_P(
    Mail, MailSubjectTest,
    ::testing::Values(SubjectCase{"Recovery", kv::SendUpMail, "Web is back", "x", "Web is back 2026-03-01 10:00:00"},
                      SubjectCase{"Failure", kv::SendDownMail, "x", "Web is down", "Web is down 2026-03-01 10:00:00"},
                      SubjectCase{"FailureWithoutSubject", kv::SendDownMail, "x", "", " 2026-03-01 10:00:00"},
                      SubjectCase{"Restart", kv::SendRestartMail, "x", "y",
                                  "Spooler on (srv1) Was Restarted At 2026-03-01 10:00:00"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailTest, HeaderInjectionReachesNoOne)
{
    SmtpServer server;
    db.writeSettings(primaryOnly(server));
    QVariantMap fields = basicMonitor();
    // CR LF inside the subject must not start a new header: the envelope keeps only the configured
    // recipient and the mail carries no Bcc header.
    fields["MailSubjectDOWN"] = "Down\r\nBcc: evil@example.test";
    kv::Record row = db.addMonitor(fields);
    kv::CheckContext ctx = context(row);
    kv::SendDownMail(ctx, row.real(QStringLiteral("UID")));
    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_EQ(rcpts(server.mails()[0]), QStringList{"ops@example.test"});
    EXPECT_TRUE(server.mails()[0].header(QStringLiteral("Bcc")).isEmpty());
}

TEST_F(MailTest, EventLogErrorFailureMailCarriesThePartialLog)
{
    SmtpServer server;
    db.writeSettings(primaryOnly(server));
    QVariantMap fields = basicMonitor();
    // Type 5 with Send set to System makes the failure mail append the captured log lines; type 4
    // in the next test does not.
    fields["ServiceType"] = 5;
    fields["Send"] = "System";
    fields["Server"] = "srv1";
    kv::Record row = db.addMonitor(fields);
    const double uid = row.real(QStringLiteral("UID"));
    // The indented second line checks that continuation lines are copied as they are, leading
    // blanks included.
    db.data.EventLogLines = {QStringLiteral("Error 7 from disk"), QStringLiteral("  the disk is full"),
                             QStringLiteral("Error 9 from net")};
    kv::CheckContext ctx = context(row);
    kv::SendDownMail(ctx, uid);
    // The recovery mail is sent after the failure mail with the same lines present, and must still
    // end at the closing line without the log.
    kv::SendUpMail(ctx, uid);
    ASSERT_EQ(server.mails().size(), 2);
    const QStringList down = server.mails()[0].bodyLines();
    const QStringList tail = {
        "Automated server response", "", "System log on srv1",      "", "Error 7 from disk", "  the disk is full",
        "Error 9 from net",          "", "End of partial log file!"};
    // Only the tail is compared, so the event block above it may vary; the size check keeps mid
    // from taking a shorter list.
    ASSERT_GE(down.size(), tail.size());
    EXPECT_EQ(down.mid(down.size() - tail.size()), tail);
    EXPECT_EQ(server.mails()[1].bodyLines().last(), QStringLiteral("Automated server response"));
}

TEST_F(MailTest, OtherCheckTypesSendNoPartialLog)
{
    SmtpServer server;
    db.writeSettings(primaryOnly(server));
    QVariantMap fields = basicMonitor();
    fields["ServiceType"] = 4;
    kv::Record row = db.addMonitor(fields);
    db.data.EventLogLines = {QStringLiteral("Error 7 from disk")};
    kv::CheckContext ctx = context(row);
    kv::SendDownMail(ctx, row.real(QStringLiteral("UID")));
    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_EQ(server.mails()[0].bodyLines().last(), QStringLiteral("Automated server response"));
}

TEST_F(MailTest, RecipientsWithNamesCommentsAndCopies)
{
    SmtpServer server;
    db.writeSettings(primaryOnly(server));
    QVariantMap fields = basicMonitor();
    // Mixes an angle-address name, a comment in parentheses and a quoted name holding a comma,
    // separated by both a comma and a semicolon.
    const QString to = QStringLiteral("Ops <ops@example.test>, a@example.test (night); \"Doe, John\" <j@example.test>");
    fields["MailtoPrimary"] = to;
    fields["MailtoSecondary"] = "cc@example.test";
    kv::Record row = db.addMonitor(fields);
    const double uid = row.real(QStringLiteral("UID"));
    kv::CheckContext ctx = context(row);
    kv::SendDownMail(ctx, uid);
    ASSERT_EQ(server.mails().size(), 1);
    const SmtpServer::Mail m = server.mails()[0];
    // The copy address is appended to the envelope after all primary recipients, and it also
    // appears in its own Cc header.
    EXPECT_EQ(rcpts(m), QStringList({"ops@example.test", "a@example.test", "j@example.test", "cc@example.test"}));
    EXPECT_EQ(m.header(QStringLiteral("To")),
              QStringLiteral("\"Ops\" <ops@example.test>, \"night\" <a@example.test>, \"Doe, John\" <j@example.test>"));
    EXPECT_EQ(m.header(QStringLiteral("Cc")), QStringLiteral("cc@example.test"));
    // The event quotes the primary setting exactly as written, not the rewritten header, and omits
    // the copy address.
    EXPECT_EQ(db.events(uid), Events({{4, "Notification sent to: " + to + " through 127.0.0.1!"}}));
}

// ---------------------------------------------------------------- primary and backup

enum class Peer { Up, Down, Empty, RefusesLogin };

// events are the expected rows as type and text, with host placeholders; mailsAtPrimary and
// mailsAtBackup are how many mails each server must receive.
struct DeliveryCase {
    const char *name;
    Peer primary;
    Peer backup;
    bool logMessages;
    Events events; // %1 primary host, %2 backup host
    int mailsAtPrimary;
    int mailsAtBackup;
};

// A primary server with an account on 127.0.0.1 and a backup without one on
// 127.0.0.2, each up, down (a closed port), left empty or refusing the login.
class TwoServers {
public:
    TwoServers() : primary(primaryOptions()), backup(backupOptions()) {}
    SmtpServer primary;
    SmtpServer backup;
    // A loopback port no one listens on, used for a Down peer so its connect is refused at once.
    const int closed = LoopbackServer::closedPort();

    int primaryPort(Peer p) const { return p == Peer::Down ? closed : primary.port(); }
    int backupPort(Peer p) const { return p == Peer::Down ? closed : backup.port(); }

    // The settings of both servers; the primary offers no TLS: a relay on a trusted network.
    QVariantMap settings(AlertDb &db, Peer primaryPeer, Peer backupPeer) const
    {
        // Allows login without TLS in the ini file, since the primary offers no STARTTLS; the
        // EXPECT checks that the write itself succeeded.
        EXPECT_TRUE(kv::IniFile(kv::KorvaneIniPath()).writeBool(QStringLiteral("Mail"), QStringLiteral("AllowPlainAuth"), true));
        QVariantMap s = primaryOnly(primary);
        // An Empty peer blanks the host but keeps a port, so only the missing host can make it
        // count as unconfigured.
        s["SMTPHOST1"] = primaryPeer == Peer::Empty ? QString() : QStringLiteral("127.0.0.1");
        s["SMTPPORT1"] = primaryPort(primaryPeer);
        s["SMTPHOST2"] = backupPeer == Peer::Empty ? QString() : QStringLiteral("127.0.0.2");
        s["SMTPPORT2"] = backupPort(backupPeer);
        s["SMTPTIMEOUT2"] = 1500;
        s["SMTPUSERNAME1"] = "mailer";
        // The password is stored encoded, as the settings table keeps it; RefusesLogin stores a
        // wrong one so the server answers the AUTH with an error.
        s["SMTPUSERPASSWORD1"] =
            kv::EncodeSecret(primaryPeer == Peer::RefusesLogin ? WrongPassword : "right-password", db.data.Now());
        return s;
    }
    // Kept public so the stderr test can check this text never appears in the output.
    static constexpr const char *WrongPassword = "wrong-Passw0rd";

private:
    static SmtpServer::Options primaryOptions()
    {
        SmtpServer::Options o;
        o.user = QStringLiteral("mailer");
        o.password = QStringLiteral("right-password");
        return o;
    }
    static SmtpServer::Options backupOptions()
    {
        SmtpServer::Options o;
        o.host = QStringLiteral("127.0.0.2");
        return o;
    }
};

class MailDeliveryTest : public MailTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(MailDeliveryTest, PrimaryThenBackup)
{
    // Each case writes both servers' settings, turns message logging on or off, and sends one
    // failure mail.
    const DeliveryCase &c = GetParam();
    TwoServers servers;
    const SmtpServer &primary = servers.primary;
    const SmtpServer &backup = servers.backup;
    QVariantMap s = servers.settings(db, c.primary, c.backup);
    s["LOGMESS"] = c.logMessages;
    db.writeSettings(s);

    kv::Record row = db.addMonitor(basicMonitor());
    const double uid = row.real(QStringLiteral("UID"));
    kv::CheckContext ctx = context(row);
    kv::SendDownMail(ctx, uid);

    Events expected;
    for (const auto &e : c.events)
        expected.append({e.first, QString(e.second).replace("%1", "127.0.0.1").replace("%2", "127.0.0.2")});
    EXPECT_EQ(db.events(uid), expected);
    ASSERT_EQ(primary.mails().size(), c.mailsAtPrimary);
    ASSERT_EQ(backup.mails().size(), c.mailsAtBackup);
    if (c.mailsAtPrimary) {
        // Only the primary has an account, so a mail delivered there must have been sent after a
        // login as mailer.
        EXPECT_EQ(primary.mails()[0].facts.value("login").toString(), QStringLiteral("mailer"));
    }
    if (c.mailsAtBackup) {
        const SmtpServer::Mail m = backup.mails()[0];
        // The backup uses the second sender settings and, with no backup user name set, sends no
        // login.
        EXPECT_EQ(m.facts.value("mail_from").toString(), QStringLiteral("backup@example.test"));
        EXPECT_EQ(m.header(QStringLiteral("From")), QStringLiteral("\"Backup sender\" <backup@example.test>"));
        EXPECT_TRUE(m.facts.value("login").isNull());
    }
}

const char *const kSent1 = "Notification sent to: ops@example.test through %1!";
const char *const kSent2 = "Notification sent to: ops@example.test through %2!";
// Type 5 rows say the primary failed and the backup is next; type 6 says the backup failed too;
// type 3 says a server is not configured.
const char *const kTryBackup = "Failed to send to: ops@example.test through %1. Trying backup server!";
const char *const kBackupFailed = "Failed to send to: ops@example.test through %2!";
const char *const kNoPrimary = "NO Primary SMTP Server has been configured!";
const char *const kNoBackup = "NO Backup SMTP Server has been configured!";

// A primary that refuses the login falls back just like one that is down; with LOGMESS off, only
// the failure rows are stored while mail still goes out, as the last two cases show.
INSTANTIATE_TEST_SUITE_P(
    Mail, MailDeliveryTest,
    ::testing::Values(
        DeliveryCase{"PrimaryTakesIt", Peer::Up, Peer::Up, true, {{4, kSent1}}, 1, 0},
        DeliveryCase{"PrimaryDownBackupTakesIt", Peer::Down, Peer::Up, true, {{5, kTryBackup}, {4, kSent2}}, 0, 1},
        DeliveryCase{"PrimaryRefusesLoginBackupTakesIt", Peer::RefusesLogin, Peer::Up, true, {{5, kTryBackup}, {4, kSent2}}, 0, 1},
        DeliveryCase{"NoPrimaryBackupTakesIt", Peer::Empty, Peer::Up, true, {{3, kNoPrimary}, {4, kSent2}}, 0, 1},
        DeliveryCase{"BothDown", Peer::Down, Peer::Down, true, {{5, kTryBackup}, {6, kBackupFailed}}, 0, 0},
        DeliveryCase{"PrimaryDownNoBackup", Peer::Down, Peer::Empty, true, {{5, kTryBackup}, {3, kNoBackup}}, 0, 0},
        DeliveryCase{"NoServerConfigured", Peer::Empty, Peer::Empty, true, {{3, kNoPrimary}, {3, kNoBackup}}, 0, 0},
        DeliveryCase{"WithoutMessageLoggingOnlyFailuresAreStored", Peer::Empty, Peer::Up, false, {{3, kNoPrimary}}, 0, 1},
        DeliveryCase{"WithoutMessageLoggingTheMailStillGoes", Peer::Up, Peer::Up, false, {}, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// lines holds, per failed attempt in order, the text each stderr line must contain and the reason
// it must give.
struct NotSentCase {
    const char *name;
    Peer primary;
    Peer backup;
    // The lines said on stderr, each by its start (%1 primary port, %2 backup port)
    // and the reason it gives.
    std::vector<std::pair<const char *, const char *>> lines;
};

class MailNotSentTest : public MailTest, public ::testing::WithParamInterface<NotSentCase> {};

TEST_P(MailNotSentTest, EachFailedDeliveryIsSaidOnStderr)
{
    const NotSentCase &c = GetParam();
    TwoServers servers;
    db.writeSettings(servers.settings(db, c.primary, c.backup));
    kv::Record row = db.addMonitor(basicMonitor());
    kv::CheckContext ctx = context(row);

    // Capture starts just before the send so only this delivery's output is read.
    StderrCapture said;
    kv::SendDownMail(ctx, row.real(QStringLiteral("UID")));
    const QString text = said.text();

    QStringList notSent;
    // The failure subject is "Web down" followed by the time, so the quote and that prefix pick
    // out the not-sent lines from other output.
    for (const QString &line : text.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("Mail \"Web down ")))
            notSent << line;
    ASSERT_EQ(notSent.size(), qsizetype(c.lines.size())) << text.toStdString();
    for (size_t i = 0; i < c.lines.size(); ++i) {
        const QString start = QString::fromLatin1(c.lines[i].first)
                                  .replace("%1", QString::number(servers.primaryPort(c.primary)))
                                  .replace("%2", QString::number(servers.backupPort(c.backup)));
        EXPECT_TRUE(notSent[i].startsWith(QStringLiteral("warning: Mail \"Web down ")) && notSent[i].contains(start))
            << notSent[i].toStdString();
        EXPECT_TRUE(notSent[i].contains(QLatin1String(c.lines[i].second))) << notSent[i].toStdString();
    }
    const QString stored = db.data.db().scalar(QStringLiteral("SELECT SMTPUSERPASSWORD1 FROM Settings")).toString();
    // Checks the plain right and wrong passwords, the encoded stored form and the base64 of the
    // wrong one, which is how AUTH LOGIN carries it over the wire.
    for (const QString &secret : {QStringLiteral("right-password"), QString::fromLatin1(TwoServers::WrongPassword), stored,
                                  QString::fromLatin1(QByteArray(TwoServers::WrongPassword).toBase64())})
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
}

// The subject of the failure mail ends with the time of the failure.
const char *const kThroughPrimary = "\" to ops@example.test not sent through 127.0.0.1:%1: ";
// %1 and %2 are replaced with the real ports of the primary and the backup.
const char *const kThroughBackup = "\" to ops@example.test not sent through 127.0.0.2:%2: ";

// A delivery that succeeds at the primary writes no not-sent line; with no server at all there is
// one line, naming no host or port.
INSTANTIATE_TEST_SUITE_P(
    Mail, MailNotSentTest,
    ::testing::Values(NotSentCase{"PrimaryRefusesLoginBackupAbsent",
                                  Peer::RefusesLogin,
                                  Peer::Down,
                                  {{kThroughPrimary, "(server: 535 "}, {kThroughBackup, "(Connection refused)"}}},
                      NotSentCase{"PrimaryAbsentBackupTakesIt", Peer::Down, Peer::Up, {{kThroughPrimary, "(Connection refused)"}}},
                      NotSentCase{"NoPrimaryBackupAbsent", Peer::Empty, Peer::Down, {{kThroughBackup, "(Connection refused)"}}},
                      NotSentCase{"NoServerConfigured",
                                  Peer::Empty,
                                  Peer::Empty,
                                  {{"\" to ops@example.test not sent: no SMTP server is configured", ""}}},
                      NotSentCase{"PrimaryTakesIt", Peer::Up, Peer::Up, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- one attempt

namespace {
// The body separates its lines with a lone CR; the transport test expects two body lines back, so
// a bare CR must become a line break.
kv::MailMessage plainMessage()
{
    kv::MailMessage m;
    m.fromAddress = QStringLiteral("korvane@example.test");
    m.fromName = QStringLiteral("Korvane");
    m.recipients = QStringLiteral("ops@example.test");
    m.subject = QStringLiteral("test");
    m.body = QStringLiteral("line one\rline two");
    return m;
}
} // namespace

// starttls and serverWantsLogin shape the server, clientLogsIn decides whether credentials are
// passed, and security says what the client accepts.
struct TransportCase {
    const char *name;
    bool starttls;
    bool serverWantsLogin;
    bool clientLogsIn;
    kv::MailSecurity security; // the self-signed STARTTLS server, or no TLS at all, needs one key
};

class MailTransportTest : public ::testing::TestWithParam<TransportCase> {};

TEST_P(MailTransportTest, LoginAndStartTlsWhenOffered)
{
    const TransportCase &c = GetParam();
    SmtpServer::Options o;
    o.starttls = c.starttls;
    if (c.serverWantsLogin) {
        o.user = QStringLiteral("mailer");
        // The colon and the space in the password check it is sent whole, not split at either.
        o.password = QStringLiteral("pa:ss word");
    }
    SmtpServer server(o);
    QString error;
    ASSERT_TRUE(kv::SendMailThrough(QStringLiteral("127.0.0.1"), QStringLiteral("kvhelo.example"), server.port(),
                                    c.clientLogsIn ? QStringLiteral("mailer") : QString(),
                                    c.clientLogsIn ? QStringLiteral("pa:ss word") : QString(), 1500, plainMessage(), &error,
                                    kv::kSmtpDialogueTimeoutMs, c.security))
        << error.toStdString();
    ASSERT_EQ(server.mails().size(), 1);
    const SmtpServer::Mail m = server.mails()[0];
    // The server must report TLS exactly when it offered STARTTLS, so the client always upgrades
    // when it can.
    EXPECT_EQ(m.facts.value("tls").toBool(), c.starttls);
    EXPECT_EQ(m.facts.value("helo").toString(), QStringLiteral("kvhelo.example"));
    if (c.clientLogsIn) {
        EXPECT_EQ(m.facts.value("auth_mechanism").toString(), QStringLiteral("LOGIN"));
        EXPECT_EQ(m.facts.value("login").toString(), QStringLiteral("mailer"));
    } else {
        EXPECT_TRUE(m.facts.value("login").isNull());
    }
    EXPECT_EQ(m.bodyLines(), QStringList({"line one", "line two"}));
}

// The first MailSecurity flag permits a login without TLS and the third accepts an unverified
// certificate, as the security cases below show; a default value permits neither.
INSTANTIATE_TEST_SUITE_P(Mail, MailTransportTest,
                         ::testing::Values(TransportCase{"LoginOverStartTls", true, true, true, {false, QString(), true}},
                                           TransportCase{"LoginWithoutTls", false, true, true, {true, QString(), false}},
                                           TransportCase{"StartTlsWithoutLogin", true, false, false, {}},
                                           TransportCase{"PlainWithoutLogin", false, false, false, {}}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the password only over verified TLS

namespace {
enum class Tls { None, SelfSigned };
// server picks plain or self-signed STARTTLS, security is what the client allows, delivered is the
// expected result, and reasonPart must appear in the error when refused.
struct SecurityCase {
    const char *name;
    Tls server;
    kv::MailSecurity security; // CAFILE in caFile stands for the server's certificate
    bool delivered;
    const char *reasonPart; // in the error of a refused attempt
};
} // namespace

class MailSecurityTest : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(MailSecurityTest, PasswordGoesOnlyWhereItIsProtected)
{
    const SecurityCase &c = GetParam();
    SmtpServer::Options o;
    o.user = QStringLiteral("mailer");
    o.password = QStringLiteral("Pw-Only-Over-Tls");
    o.starttls = c.server == Tls::SelfSigned;
    SmtpServer server(o);
    // The CAFILE placeholder becomes the path of the certificate this server presents, which
    // exists only once the server runs.
    kv::MailSecurity security = c.security;
    security.caFile.replace(QStringLiteral("CAFILE"), server.certificateFile());
    QString error;
    bool refused = false;
    const bool sent = kv::SendMailThrough(QStringLiteral("127.0.0.1"), QString(), server.port(), o.user, o.password, 1500,
                                          plainMessage(), &error, kv::kSmtpDialogueTimeoutMs, security, &refused);
    EXPECT_EQ(sent, c.delivered) << qPrintable(error);
    ASSERT_EQ(server.mails().size(), c.delivered ? 1 : 0);
    if (c.delivered) {
        EXPECT_EQ(server.mails()[0].facts.value("login").toString(), QStringLiteral("mailer"));
        EXPECT_EQ(server.mails()[0].facts.value("tls").toBool(), c.server == Tls::SelfSigned);
    } else {
        // A refused attempt means the client itself declined to log in; the error explains why
        // without repeating the password.
        EXPECT_TRUE(refused);
        EXPECT_TRUE(error.contains(QLatin1String(c.reasonPart))) << qPrintable(error);
        EXPECT_FALSE(error.contains(o.password));
    }
}

// Allowing a login without TLS does not allow an unverified certificate once TLS is offered; an
// unreadable CA file refuses the attempt and its path appears in the error.
INSTANTIATE_TEST_SUITE_P(
    Mail, MailSecurityTest,
    ::testing::Values(
        SecurityCase{"NoStartTlsRefused", Tls::None, {}, false, "offers no STARTTLS"},
        SecurityCase{"NoStartTlsAllowedPlain", Tls::None, {true, QString(), false}, true, ""},
        SecurityCase{"SelfSignedRefused", Tls::SelfSigned, {}, false, "certificate of 127.0.0.1 not verified"},
        SecurityCase{"SelfSignedRefusedAlsoWithPlainAllowed", Tls::SelfSigned, {true, QString(), false}, false, "not verified"},
        SecurityCase{"SelfSignedNamedByCaFile", Tls::SelfSigned, {false, QStringLiteral("CAFILE"), false}, true, ""},
        SecurityCase{"SelfSignedAccepted", Tls::SelfSigned, {false, QString(), true}, true, ""},
        SecurityCase{"UnreadableCaFileRefused",
                     Tls::SelfSigned,
                     {false, QStringLiteral("/nonexistent/ca.pem"), false},
                     false,
                     "/nonexistent/ca.pem"}),
    [](const auto &info) { return std::string(info.param.name); });

// Port 465 speaks TLS from the first byte; the certificate is checked there too.
TEST(MailImplicitTls, Port465IsTlsFromTheStart)
{
    {
        // The probe closes at the end of its block, freeing the port before the test server binds
        // it; a taken port skips the test rather than fail it.
        QTcpServer probe;
        if (!probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 465))
            GTEST_SKIP() << "port 465 on 127.0.0.1 is taken";
    }
    SmtpServer::Options o;
    o.user = QStringLiteral("mailer");
    o.password = QStringLiteral("Pw-Only-Over-Tls");
    o.implicitTls = true;
    o.port = 465;
    SmtpServer server(o);
    ASSERT_EQ(server.port(), 465);
    QString error;
    bool refused = false;
    // With default security the certificate cannot be verified, so the client refuses before any
    // login and nothing is delivered.
    EXPECT_FALSE(kv::SendMailThrough(QStringLiteral("127.0.0.1"), QString(), 465, o.user, o.password, 1500, plainMessage(),
                                     &error, 5000, kv::MailSecurity{}, &refused));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(error.contains(QLatin1String("not verified"))) << qPrintable(error);

    // Naming the server's own certificate as the CA file makes verification succeed on the same
    // port.
    const kv::MailSecurity namedCa{false, server.certificateFile(), false};
    ASSERT_TRUE(kv::SendMailThrough(QStringLiteral("127.0.0.1"), QString(), 465, o.user, o.password, 1500, plainMessage(),
                                    &error, 5000, namedCa))
        << qPrintable(error);
    ASSERT_EQ(server.mails().size(), 1);
    EXPECT_TRUE(server.mails()[0].facts.value("tls").toBool());
    EXPECT_EQ(server.mails()[0].facts.value("login").toString(), QStringLiteral("mailer"));
}

TEST_F(MailTest, RefusedDeliverySaysWhyInTheEventRow)
{
    SmtpServer::Options o;
    o.user = QStringLiteral("mailer");
    o.password = QStringLiteral("right-password");
    // The primary wants a login but offers no STARTTLS, and this test does not write
    // AllowPlainAuth, so the client refuses to send the password there.
    SmtpServer primary(o);
    SmtpServer backup;
    QVariantMap s = primaryOnly(primary);
    s["SMTPUSERNAME1"] = "mailer";
    s["SMTPUSERPASSWORD1"] = kv::EncodeSecret("right-password", db.data.Now());
    s["SMTPHOST2"] = "127.0.0.1";
    s["SMTPPORT2"] = backup.port();
    s["SMTPTIMEOUT2"] = 1500;
    db.writeSettings(s);
    kv::Record row = db.addMonitor(basicMonitor());
    kv::CheckContext ctx = context(row);
    kv::SendDownMail(ctx, row.real(QStringLiteral("UID")));
    EXPECT_EQ(primary.mails().size(), 0);
    const Events events = db.events(row.real(QStringLiteral("UID")));
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events[0].first, 5);
    // The reason the primary was skipped is appended in parentheses to the type 5 row.
    EXPECT_EQ(events[0].second,
              "Failed to send to: ops@example.test through 127.0.0.1. Trying backup server! "
              "(no TLS: 127.0.0.1 offers no STARTTLS and the password is only sent encrypted)");
    EXPECT_EQ(backup.mails().size(), 1) << "the backup without an account still takes it";
}

TEST(MailAttempt, ServerThatStaysSilentIsGivenUpAfterTheDialogueTimeout)
{
    // The silent server accepts the connection and never sends a greeting.
    LoopbackServer silent(LoopbackServer::Mode::Silent);
    QElapsedTimer t;
    t.start();
    QString error;
    // 1500 is the connect limit and 2000 the dialogue limit; the connect succeeds, so only the
    // dialogue limit can end the attempt.
    EXPECT_FALSE(kv::SendMailThrough(QStringLiteral("127.0.0.1"), QString(), silent.port(), QString(), QString(), 1500,
                                     plainMessage(), &error, 2000));
    // The default dialogue time-out is far longer: returning this soon shows the bound applies.
    EXPECT_LT(t.elapsed(), 10000);
    // At least one connection shows the wait happened after connecting, not because the connect
    // failed.
    EXPECT_GE(silent.connections(), 1);
}

TEST(MailAttempt, ConnectThatIsNeverAnsweredEndsAfterTheConnectTimeout)
{
    // A 500 ms connect limit against a port whose accept queue is full, so the connect is never
    // completed.
    FullBacklogListener unanswered;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(kv::SendMailThrough(QStringLiteral("127.0.0.1"), QString(), unanswered.port, QString(), QString(), 500,
                                     plainMessage()));
    EXPECT_LT(t.elapsed(), 10000);
}

TEST(MailAttempt, HostAndAddressesThatCannotBeUsedFailWithoutContact)
{
    SmtpServer server;
    const QString port = QString::number(server.port());
    // Empty, path, port suffix, user part and blank in the host are all refused; the server must
    // still see no mail afterwards.
    for (const QString &host : {QString(), QStringLiteral("127.0.0.1/x"), QStringLiteral("127.0.0.1:") + port,
                                QStringLiteral("user@127.0.0.1"), QStringLiteral("a b")})
        EXPECT_FALSE(kv::SendMailThrough(host, QString(), server.port(), QString(), QString(), 1500, plainMessage()))
            << host.toStdString();
    kv::MailMessage noRecipient = plainMessage();
    noRecipient.recipients.clear();
    EXPECT_FALSE(
        kv::SendMailThrough(QStringLiteral("127.0.0.1"), QString(), server.port(), QString(), QString(), 1500, noRecipient));
    kv::MailMessage badRecipient = plainMessage();
    // One broken entry fails the whole send even though the first recipient parses.
    badRecipient.recipients = QStringLiteral("ops@example.test, <broken");
    EXPECT_FALSE(kv::SendMailThrough(QStringLiteral("127.0.0.1"), QString(), server.port(), QString(), QString(), 1500,
                                     badRecipient));
    EXPECT_EQ(server.mails().size(), 0);
}

TEST(MailAttempt, TextOutsideAsciiTravelsEncoded)
{
    SmtpServer server;
    kv::MailMessage m = plainMessage();
    m.subject = QStringLiteral("Störung auf Server Ä");
    m.fromName = QStringLiteral("Überwachung");
    // The 1200 x's form one body line that must be wrapped so no raw line reaches 1000 bytes.
    m.body = QStringLiteral("Prüfung fehlgeschlagen = schlecht\r") + QString(1200, QLatin1Char('x'));
    ASSERT_TRUE(kv::SendMailThrough(QStringLiteral("127.0.0.1"), QString(), server.port(), QString(), QString(), 1500, m));
    ASSERT_EQ(server.mails().size(), 1);
    const SmtpServer::Mail got = server.mails()[0];
    EXPECT_TRUE(got.header(QStringLiteral("Subject")).startsWith(QStringLiteral("=?UTF-8?B?")));
    EXPECT_EQ(got.header(QStringLiteral("Content-Transfer-Encoding")), QStringLiteral("quoted-printable"));
    for (const QByteArray &line : got.raw.split('\n'))
        EXPECT_LE(line.size(), 999);
    // Quoted-printable writes the UTF-8 bytes of ü as =C3=BC and the literal equals sign as =3D.
    EXPECT_TRUE(got.raw.contains("Pr=C3=BCfung fehlgeschlagen =3D schlecht"));
}

// ---------------------------------------------------------------- secrets

TEST(MailSecrets, PasswordsReachNoTraceEventOrMail)
{
    // Verbose=1 turns tracing on, so the trace files below have content to search.
    AlertDb db(QStringLiteral("[Service]\nVerbose=1\n"));
    RecordingPlayer player;
    kv::SystemAlerts alerts(db.data, player);
    SmtpServer::Options o;
    o.user = QStringLiteral("mailer");
    o.password = QStringLiteral("expected-Passw0rd");
    // The primary expects a different password from the one stored, so delivery cannot end there
    // and the backup must take it.
    SmtpServer primary(o);
    SmtpServer backup;
    const QString secret1 = QStringLiteral("Sup3r-Secret-One");
    const QString secret2 = QStringLiteral("Sup3r-Secret-Two");
    const QString stored1 = kv::EncodeSecret(secret1, db.data.Now());
    const QString stored2 = kv::EncodeSecret(secret2, db.data.Now());
    QVariantMap s = primaryOnly(primary);
    s["SMTPUSERNAME1"] = "mailer";
    s["SMTPUSERPASSWORD1"] = stored1;
    s["SMTPHOST2"] = "127.0.0.1";
    s["SMTPPORT2"] = backup.port();
    s["SMTPTIMEOUT2"] = 1500;
    s["SMTPUSERNAME2"] = "";
    s["SMTPUSERPASSWORD2"] = stored2; // without a user name the password stays unused
    db.writeSettings(s);
    // The stored form is decoded when the settings load, so the plain secret is what the mailer
    // actually holds.
    ASSERT_EQ(db.data.Settings.SMTPUSERPASSWORD1, secret1);

    kv::Record row = db.addMonitor(basicMonitor());
    kv::CheckContext ctx{db.data, row, alerts, 1, 1};
    kv::SendDownMail(ctx, row.real(QStringLiteral("UID")));
    ASSERT_EQ(backup.mails().size(), 1);

    // Traces, every event message and the raw mail at the backup are searched together for both
    // secrets, plain and stored.
    QByteArray everything = readAll(kv::TrackTracePath()) + readAll(kv::CycleTracePath());
    ASSERT_FALSE(everything.isEmpty()) << "tracing is on";
    for (const kv::Record &e : db.data.db().query(QStringLiteral("SELECT Message FROM Eventlog")))
        everything += e.text(QStringLiteral("Message")).toUtf8() + '\n';
    everything += backup.mails()[0].raw;
    for (const QString &s : {secret1, secret2, stored1, stored2})
        EXPECT_FALSE(everything.contains(s.toUtf8())) << s.toStdString();
}

// ---------------------------------------------------------------- the login test of the console

namespace {
// accepted is the expected result, refused whether the client itself declined, and reasonPart text
// that must appear in the error when not accepted.
struct LoginCase {
    const char *name;
    bool starttls;
    bool serverOffersLogin;
    const char *password;
    kv::MailSecurity security;
    bool accepted;
    bool refused;
    const char *reasonPart; // in the error when not accepted
};
} // namespace

class SmtpLoginTest : public ::testing::TestWithParam<LoginCase> {};

TEST_P(SmtpLoginTest, TellsWhetherTheServerTookTheAccountAndSendsNothing)
{
    const LoginCase &c = GetParam();
    SmtpServer::Options o;
    o.starttls = c.starttls;
    if (c.serverOffersLogin) {
        o.user = QStringLiteral("mailer");
        o.password = QStringLiteral("Right-Pass-9");
    }
    SmtpServer server(o);
    QString error;
    bool refused = false;
    const bool accepted = kv::CheckSmtpLogin(QStringLiteral("127.0.0.1"), QStringLiteral("kvhelo.example"), server.port(),
                                             QStringLiteral("mailer"), QString::fromLatin1(c.password), 1500, &error,
                                             kv::kSmtpDialogueTimeoutMs, c.security, &refused);
    // A wrong password is rejected by the server, so refused stays false; only a missing STARTTLS
    // makes the client decline on its own.
    EXPECT_EQ(accepted, c.accepted) << qPrintable(error);
    EXPECT_EQ(refused, c.refused);
    if (!c.accepted) {
        EXPECT_TRUE(error.contains(QLatin1String(c.reasonPart))) << qPrintable(error);
    }
    // An empty password is skipped because every string contains the empty string.
    if (*c.password) {
        EXPECT_FALSE(error.contains(QLatin1String(c.password)));
    }
    // The login check ends the session after authenticating and never sends a mail.
    EXPECT_TRUE(server.mails().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Mail, SmtpLoginTest,
    ::testing::Values(
        LoginCase{"Accepted", false, true, "Right-Pass-9", {true, QString(), false}, true, false, ""},
        LoginCase{"AcceptedOverStartTls", true, true, "Right-Pass-9", {false, QString(), true}, true, false, ""},
        LoginCase{"WrongPassword", false, true, "Wrong-Pass-1", {true, QString(), false}, false, false, "Login"},
        LoginCase{"ServerOffersNoLogin", false, false, "Right-Pass-9", {true, QString(), false}, false, false, "did not accept a LOGIN authentication"},
        LoginCase{"NoTlsRefused", false, true, "Right-Pass-9", {}, false, true, "offers no STARTTLS"},
        LoginCase{"NoPassword", false, true, "", {true, QString(), false}, false, false, "no user name or password"}),
    [](const auto &info) { return std::string(info.param.name); });
