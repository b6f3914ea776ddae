// The pieces of the web endpoint on their own: the section "Web", the password
// check, and the live board against a real database file and a real socket.
#include "BasicAuth.h"
#include "BoardTestDb.h"
#include "EventLoop.h"
#include "IniFile.h"
#include "LiveBoard.h"
#include "WebSettings.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using kv::BasicAuth;
using kv::LiveBoard;
using kv::WebSettings;

// Each Listen text goes through kv::ParseListen. An accepted text must give the table's address
// and port, and a refused one must come with a reason. The cases show what is accepted:
// surrounding spaces are dropped, "*" is the wildcard, "localhost" is taken while other names are
// not, IPv6 needs brackets, and the port must be plain digits from 0 to 65535, so "-1", "+80" and
// 65536 fail.
TEST(WebSettings, ListenValues)
{
    struct Case {
        const char *text;
        bool ok;
        const char *address;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:7180", true, "127.0.0.1", 7180},
        {" 10.1.2.3:80 ", true, "10.1.2.3", 80},
        {"[::1]:7180", true, "::1", 7180},
        {"*:8080", true, "0.0.0.0", 8080},
        {"localhost:7181", true, "127.0.0.1", 7181},
        {"127.0.0.1:0", true, "127.0.0.1", 0},
        {"::1:7180", false, "", 0},  // an IPv6 address needs its brackets
        {"127.0.0.1", false, "", 0}, // no port
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:-1", false, "", 0},
        {"127.0.0.1:+80", false, "", 0},
        {"127.0.0.1:http", false, "", 0},
        {"web.example:7180", false, "", 0}, // names are not looked up
        {":7180", false, "", 0},
        {"http://127.0.0.1:7180", false, "", 0},
    };
    for (const Case &c : cases) {
        QHostAddress address;
        quint16 port = 0;
        QString why;
        // The address, port and reason come back through the pointers; the bool alone says whether
        // the text was taken.
        const bool ok = kv::ParseListen(QString::fromLatin1(c.text), &address, &port, &why);
        EXPECT_EQ(ok, c.ok) << c.text << ": " << why.toStdString();
        if (!ok) {
            // Every refused case must fill why, so a refusal never reaches the user without words.
            EXPECT_FALSE(why.isEmpty()) << c.text;
        } else if (c.ok) {
            const QHostAddress expected = QString::fromLatin1(c.address) == QLatin1String("0.0.0.0")
                ? QHostAddress(QHostAddress::Any)
                : QHostAddress(QString::fromLatin1(c.address));
            EXPECT_EQ(address, expected) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// One INI text with the enabled flag and the number of error messages that loading it must
// produce.
struct SectionCase {
    const char *ini;
    bool enabled;
    int errors;
};

// A setting that cannot work either switches the endpoint off (a bad Listen, half a TLS or login
// pair, a user name with a colon) or, for the bounds, keeps the default and leaves the endpoint
// on. Each such problem counts as one message in errors.
TEST(WebSettings, Section)
{
    const SectionCase cases[] = {
        {"", true, 0},                  // default 127.0.0.1:7180
        {"[Web]\nListen=\n", false, 0}, // switched off
        {"[Web]\nListen=nonsense\n", false, 1},
        {"[Web]\nCertificate=/a.pem\n", false, 1}, // TLS needs both files
        {"[Web]\nCertificate=/a.pem\nPrivateKey=/a.key\n", true, 0},
        {"[Web]\nUser=admin\n", false, 1}, // authentication needs both keys
        {"[Web]\nUser=ad:min\nPasswordHash=$6$x$y\n", false, 1},
        {"[Web]\nMaxConnections=lots\n", true, 1}, // a bad bound keeps its default
        {"[Web]\nRequestsPerSecond=0\n", true, 1},
    };
    QTemporaryDir dir;
    for (const SectionCase &c : cases) {
        // All cases share one file name, so Truncate is what keeps a longer earlier text from
        // trailing into the next case.
        const QString path = dir.filePath(QStringLiteral("Korvane.ini"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.ini);
        f.close();
        QStringList errors;
        // load does not stop at a bad key: it fills errors and still returns settings, which is
        // why enabled and the error count are checked side by side.
        const WebSettings s = WebSettings::load(kv::IniFile(path), &errors);
        EXPECT_EQ(s.enabled, c.enabled) << c.ini;
        EXPECT_EQ(errors.size(), c.errors) << c.ini << errors.join(QLatin1Char('|')).toStdString();
        if (QByteArray(c.ini).isEmpty()) {
            EXPECT_EQ(s.listenText(), QStringLiteral("127.0.0.1:7180"));
            EXPECT_FALSE(s.tls());
            EXPECT_FALSE(s.authentication());
        }
        // "lots" is one error, yet maxConnections must equal a default-constructed WebSettings'
        // value rather than anything parsed from the text.
        if (QByteArray(c.ini).contains("MaxConnections=lots")) {
            EXPECT_EQ(s.maxConnections, WebSettings().maxConnections);
        }
    }
}

// Made with: openssl passwd -6 -salt kvtestsalt 'correct horse' (and -5).
const QByteArray Sha512Hash =
    "$6$kvtestsalt$wx1OTImi0O5C064z3mWXLhUrUV2bMg92i7inrvVL4Z9cmQdU1ieFWAFpsuAdl5Qj0Fb7TCEpohu80Jg31JZhR.";
// Both strings hash the same password, so each header below must get the same answer under either
// scheme.
const QByteArray Sha256Hash = "$5$kvtestsalt$YpF/IGeZtrmvidTPP9s/E6YzZB.GJSllYJbebtM0bwB";

// Builds an Authorization header value; Basic("admin:x") gives "Basic YWRtaW46eA==".
QByteArray Basic(const QByteArray &userAndPassword)
{
    return "Basic " + userAndPassword.toBase64();
}

TEST(BasicAuth, Credentials)
{
    // HashUsable must refuse anything that is not a complete crypt string: here plain text, a bare
    // "$6$" and empty.
    EXPECT_TRUE(BasicAuth::HashUsable(Sha512Hash));
    EXPECT_TRUE(BasicAuth::HashUsable(Sha256Hash));
    EXPECT_FALSE(BasicAuth::HashUsable("correct horse"));
    EXPECT_FALSE(BasicAuth::HashUsable("$6$"));
    EXPECT_FALSE(BasicAuth::HashUsable(""));

    struct Case {
        QByteArray header;
        bool accepted;
    };
    // Only the exact user and password pass. The scheme word is matched without case, but the user
    // and password are matched exactly, down to a trailing space. Undecodable base64, another
    // scheme and no header all fail.
    const Case cases[] = {
        {Basic("admin:correct horse"), true},
        {"basic " + QByteArray("admin:correct horse").toBase64(), true}, // the scheme in any case
        {Basic("admin:correct horse "), false},
        {Basic("admin:Correct horse"), false},
        {Basic("Admin:correct horse"), false},
        {Basic("admin:"), false},
        {Basic("admin"), false},
        {Basic(":correct horse"), false},
        {"Basic !!!", false},
        {"Bearer correct horse", false},
        {"", false},
    };
    for (const QByteArray &hash : {Sha512Hash, Sha256Hash}) {
        // A fresh object per hash, so answers remembered under one hash never serve the other.
        BasicAuth auth(QStringLiteral("admin"), hash);
        for (int round = 0; round < 2; ++round) // the second round goes through the remembered ones
            for (const Case &c : cases)
                EXPECT_EQ(auth.accepts(c.header), c.accepted) << c.header.toStdString() << " round " << round;
    }
    BasicAuth open{QString(), QByteArray()};
    EXPECT_TRUE(open.accepts(QByteArray())) << "without a user every request is let through";
}

// A live board on a real database file, with a clock of the test's own.
class LiveBoardTest : public ::testing::Test {
protected:
    // Declared before dbPath and iniPath, so the directory exists when their initialisers call
    // filePath. It is removed with the fixture, which gives each test a fresh database and INI
    // file.
    QTemporaryDir dir;
    QString dbPath = dir.filePath(QStringLiteral("Korvane.mdb"));
    QString iniPath = dir.filePath(QStringLiteral("Korvane.ini"));
    // The board's clock returns this field, so a test moves time by assigning to it, and the gate
    // is measured against these values, not the wall clock.
    QDateTime now = QDateTime(QDate(2026, 12, 13), QTime(12, 0, 0));
    // Row ids set by fill(), needed to address patches by group and monitor.
    qint64 web = 0, mail = 0, http = 0, https = 0, smtp = 0;

    // Two groups and three monitors: HTTP and HTTPS on web1 in Web, SMTP on mx1 in Mail.
    void fill()
    {
        kvtest::BoardTestDb db(dbPath);
        web = db.addGroup(QStringLiteral("Web"), QStringLiteral("Front"));
        mail = db.addGroup(QStringLiteral("Mail"), QStringLiteral("Back"));
        http = db.addMonitor(web, QStringLiteral("web1"), QStringLiteral("HTTP"), 1);
        https = db.addMonitor(web, QStringLiteral("web1"), QStringLiteral("HTTPS"), 1);
        smtp = db.addMonitor(mail, QStringLiteral("mx1"), QStringLiteral("SMTP"), 2);
    }

    std::unique_ptr<LiveBoard> board()
    {
        // The clock lambda captures this, so a board must not outlive the fixture that made it.
        return std::make_unique<LiveBoard>(dbPath, iniPath, [this] { return now; });
    }

    // A browser on loopback that follows the board's events: it reads from
    // browser, the board writes to served.
    QTcpServer listener;
    QTcpSocket browser;
    // The server-side socket the board writes to; nextPendingConnection makes it a child of
    // listener, which owns it.
    QTcpSocket *served = nullptr;
    // The hello event is written before follow(), so the browser reads it ahead of any patch or
    // page event the board sends.
    void followFromBrowser(LiveBoard &b)
    {
        // No port is given, so the system picks a free one, which is read back with serverPort().
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
        browser.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        ASSERT_TRUE(kvtest::PumpUntil([&] { return listener.hasPendingConnections(); }));
        served = listener.nextPendingConnection();
        served->write(b.helloEvent());
        b.follow(served);
    }

    // KVMonitor's lines for the same database and settings.
    QStringList desktopLines()
    {
        // The desktop board's own code path over the same INI file and database; the live board's
        // lines must match it line for line.
        kv::BoardLayout layout;
        layout.load(kv::IniFile(iniPath));
        QStringList lines;
        kv::BoardRebuilder rebuilder;
        rebuilder.rebuild(lines, layout, dbPath);
        return lines;
    }
};

// Before start() the board shows the waiting page. fill() is not called, so start() finds no
// database file and gives the not-found page naming the path.
TEST_F(LiveBoardTest, WaitingUntilStartedAndNotFoundWithoutDatabase)
{
    auto b = board();
    EXPECT_EQ(b->lines(), kv::BoardPages::Waiting());
    b->start();
    EXPECT_EQ(b->lines(), kv::BoardPages::NotFound(dbPath));
    EXPECT_TRUE(b->pageHtml().contains("not found!!!!!"));
}

TEST_F(LiveBoardTest, SameLinesAsTheDesktopBoardWithItsColours)
{
    fill();
    QFile ini(iniPath);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Two colours are overridden in the layout section. Both must reach the web page, and the
    // whole page must equal the desktop lines rendered as HTML.
    ini.write("[Monitor Layout]\nGreenLight=11EE11\nYellowDark=777700\n");
    ini.close();
    auto b = board();
    b->start();
    EXPECT_EQ(b->lines(), desktopLines());
    EXPECT_TRUE(b->pageHtml().contains("bgcolor=\"#11EE11\"")) << "the INI file's success colour";
    EXPECT_TRUE(b->pageHtml().contains("bgcolor=\"#777700\"")) << "the INI file's group warning colour";
    EXPECT_EQ(b->pageHtml(), kv::BoardViewHtml(desktopLines()).toUtf8());
}

// version() counts changes to the board. The start rebuilds at 12:00:00. An announcement 20 s
// later falls inside the 34.56 s gate and is refused; one at 35 s passes and adds one version,
// which picks up the monitor added in between.
TEST_F(LiveBoardTest, RebuildsOnCycleAnnouncementsBehindTheGate)
{
    fill();
    auto b = board();
    b->start();
    const quint64 first = b->version();
    {
        kvtest::BoardTestDb db(dbPath);
        db.addMonitor(mail, QStringLiteral("mx2"), QStringLiteral("IMAP"), 3);
    }
    now = now.addSecs(20);
    b->message(32, 0, QString(), QStringLiteral("KVHOST"));
    EXPECT_EQ(b->version(), first) << "a second announcement within 34.56 s does not rebuild";
    EXPECT_FALSE(b->pageHtml().contains("IMAP"));
    now = now.addSecs(15);
    b->message(32, 0, QString(), QStringLiteral("KVHOST"));
    EXPECT_EQ(b->version(), first + 1);
    EXPECT_TRUE(b->pageHtml().contains("IMAP"));
    EXPECT_EQ(b->lines(), desktopLines());
}

// With nobody following, the database is read when pageHtml() is called, so the monitor added
// after start() still shows. The announcement at 60 s adds one version, yet POP3, added only after
// it, is on the page too: the read waits for the request.
TEST_F(LiveBoardTest, WithoutFollowersTheDatabaseIsReadWhenThePageIsAskedFor)
{
    fill();
    auto b = board();
    b->start();
    auto addMonitor = [&](const char *name) {
        kvtest::BoardTestDb db(dbPath);
        db.addMonitor(mail, QStringLiteral("mx3"), QString::fromLatin1(name), 1);
    };
    addMonitor("IMAP");
    EXPECT_TRUE(b->pageHtml().contains("IMAP")) << "no browser followed: the start read nothing yet";
    const quint64 read = b->version();
    now = now.addSecs(60);
    b->message(32, 0, QString(), QStringLiteral("KVHOST"));
    addMonitor("POP3");
    EXPECT_EQ(b->version(), read + 1);
    EXPECT_TRUE(b->pageHtml().contains("POP3"));
    EXPECT_EQ(b->lines(), desktopLines());
}

TEST_F(LiveBoardTest, FollowersHearPatchesAndRebuilds)
{
    fill();
    auto b = board();
    b->start();

    followFromBrowser(*b);
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(b->followers(), 1);

    QByteArray heard;
    // Adds everything the browser has received so far to heard and pumps the event loop until
    // heard contains the given bytes. Events arrive as "event: …" and "data: …" lines ending in a
    // blank line.
    auto hear = [&](const QByteArray &what) {
        return kvtest::PumpUntil([&] {
            heard += browser.readAll();
            return heard.contains(what);
        });
    };
    ASSERT_TRUE(hear("event: hello\ndata: " + QByteArray::number(b->version()) + "\n\n"));

    // The same patch as the desktop board's; the group only darkens.
    const quint64 before = b->version();
    QStringList expected = b->lines();
    // The expected lines come from the desktop's PatchCell with a default layout; state 3 on HTTPS
    // must give the red cell and the dark red block.
    kv::PatchCell(expected, kv::BoardLayout(), 3, QString::number(web), QString::number(https));
    b->message(33, 3, QString::number(web), QString::number(https));
    EXPECT_EQ(b->lines(), expected);
    EXPECT_EQ(b->version(), before + 1);
    ASSERT_TRUE(hear(
        QStringLiteral("\"block\":\"#990000\",\"cell\":\"#BB0000\",\"group\":\"%1\",\"monitor\":\"%2\",\"version\":%3}\n\n")
            .arg(web)
            .arg(https)
            .arg(before + 1)
            .toUtf8()))
        << heard.toStdString();
    // A second patch, state 1 on HTTP, is version before + 2: its cell turns green and the block
    // keeps the darker colour.
    b->message(33, 1, QString::number(web), QString::number(http));
    ASSERT_TRUE(
        hear(QStringLiteral("\"block\":\"#990000\",\"cell\":\"#00BB00\",\"group\":\"%1\",\"monitor\":\"%2\",\"version\":%3}")
                 .arg(web)
                 .arg(http)
                 .arg(before + 2)
                 .toUtf8()))
        << "a success leaves the red group red: " << heard.toStdString();

    // A state 0 (dependency failed) is no patch and no event.
    b->message(33, 0, QString::number(web), QString::number(http));
    EXPECT_EQ(b->version(), before + 2);

    now = now.addSecs(60);
    b->message(32, 0, QString(), QStringLiteral("KVHOST"));
    // The rebuild counts as a version of its own, before + 3 after two patches, and reaches the
    // browser as a page event.
    ASSERT_TRUE(hear("event: page\ndata: " + QByteArray::number(before + 3) + "\n\n")) << heard.toStdString();
    EXPECT_EQ(b->lines(), desktopLines()) << "the rebuild forgets the patches, as the desktop board's does";

    // A browser that went away is forgotten at the next change.
    browser.abort();
    // The board can notice the lost browser only once the served socket has left the connected
    // state. The next patch, state 2 on SMTP, is where it drops the follower.
    ASSERT_TRUE(kvtest::PumpUntil([&] { return served->state() != QAbstractSocket::ConnectedState; }));
    b->message(33, 2, QString::number(mail), QString::number(smtp));
    EXPECT_EQ(b->followers(), 0);
}

// "Run Now" right after a group was added in the console: the cycle's announcement
// comes inside the gate. The rebuild is owed, and runs once when the gate opens.
TEST_F(LiveBoardTest, AnnouncementsInsideTheGateRebuildOnceWhenTheGateOpens)
{
    fill();
    auto b = board();
    b->start();
    followFromBrowser(*b);
    ASSERT_NE(served, nullptr);
    const quint64 first = b->version();
    {
        kvtest::BoardTestDb db(dbPath);
        const qint64 added = db.addGroup(QStringLiteral("Added"), QStringLiteral("Just now"));
        db.addMonitor(added, QStringLiteral("db1"), QStringLiteral("POSTGRES"), 1);
    }

    // 34 s after the start's rebuild the gate is still shut; it opens with the next second.
    now = now.addSecs(34);
    for (int i = 0; i < 3; ++i)
        b->message(32, 0, QString(), QStringLiteral("KVHOST"));
    EXPECT_EQ(b->version(), first);
    EXPECT_FALSE(b->pageHtml().contains("POSTGRES"));
    // No further message is sent after this second. The owed rebuild must come from the board's
    // own work in the event loop once the clock reads 35 s past the start.
    now = now.addSecs(1);

    QByteArray heard;
    const QByteArray page = "event: page\ndata: " + QByteArray::number(first + 1) + "\n\n";
    ASSERT_TRUE(kvtest::PumpUntil([&] {
        heard += browser.readAll();
        return heard.contains(page);
    })) << "the owed rebuild reaches the browser: "
        << heard.toStdString();
    EXPECT_TRUE(b->pageHtml().contains("POSTGRES"));
    EXPECT_EQ(b->lines(), desktopLines());

    // Three announcements were one rebuild, and nothing is owed any more.
    now = now.addSecs(40);
    // Pumps for 1.5 s with a condition that is never true, which gives pending timers time to fire
    // with the clock 40 s past the rebuild. There must still be only one page event and one new
    // version.
    kvtest::PumpUntil([] { return false; }, 1500);
    heard += browser.readAll();
    EXPECT_EQ(b->version(), first + 1);
    EXPECT_EQ(heard.count("event: page"), 1) << heard.toStdString();
}

} // namespace
