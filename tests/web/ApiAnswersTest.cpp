// The JSON and metrics answers over a real database file made by the data layer.
#include "ApiAnswers.h"
#include "ConsoleData.h"
#include "Database.h"
#include "JsonWriter.h"
#include "KorvaneData.h"
#include "MetricsText.h"
#include "Record.h"
#include "TestHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// On malformed JSON this records a non-fatal failure that includes the body, then returns an empty
// object. Later lookups then fail as well instead of crashing.
QJsonObject parse(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << body.toStdString();
    return doc.object();
}

// Round trip: whatever JsonWriter writes for a string must come back identical from QJsonDocument.
// The cases include quotes, backslashes, CR and LF, a tab, control characters 1, 31 and 127,
// non-ASCII text, U+2028 and "</script>".
TEST(JsonWriter, StringsComeBackAsWritten)
{
    const QStringList cases = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("say \"hi\""),
        QStringLiteral("C:\\path\\"),
        QStringLiteral("two\nlines\r\n"),
        QStringLiteral("tab\there"),
        QString(QChar(1)) + QChar(31) + QChar(127),
        QStringLiteral("Grüße € 日本"),
        QString(QChar(0x2028)),
        QStringLiteral("</script>"),
    };
    for (const QString &text : cases) {
        JsonWriter w;
        // A negative integer and an explicit null follow the string, so a broken escape that ends
        // the string early or late also breaks the parsing of the fields after it.
        w.beginObject().field("t", text).field("n", qint64(-5)).key("x").null().endObject();
        const QJsonObject o = parse(w.take());
        // For the QString() case, the empty string read back compares equal, because Qt treats
        // null and empty QStrings as equal.
        EXPECT_EQ(o.value(QStringLiteral("t")).toString(), text) << text.toStdString();
        EXPECT_EQ(o.value(QStringLiteral("n")).toInt(), -5);
        EXPECT_TRUE(o.value(QStringLiteral("x")).isNull());
    }
}

// A label value is emitted quoted. Only the backslash, the double quote and the newline are
// escaped. A tab and UTF-8 bytes pass through as they are, so "C:\temp" becomes "C:\\temp" in
// quotes.
TEST(Metrics, LabelValuesAreEscaped)
{
    const struct {
        QString value;
        QByteArray expected;
    } cases[] = {
        {QStringLiteral("web"), "\"web\""},
        {QStringLiteral("say \"hi\""), "\"say \\\"hi\\\"\""},
        {QStringLiteral("C:\\temp"), "\"C:\\\\temp\""},
        {QStringLiteral("a\nb"), "\"a\\nb\""},
        {QStringLiteral("\\n"), "\"\\\\n\""}, // a backslash and an n stay two characters
        {QStringLiteral("tab\tand ü"), QByteArray("\"tab\tand \xc3\xbc\"")},
    };
    for (const auto &c : cases) {
        QByteArray out;
        // out starts empty, so the whole output, quotes included, must equal expected.
        AppendLabelValue(out, c.value);
        EXPECT_EQ(out, c.expected) << c.value.toStdString();
    }
}

// The accepted queries are a limit from 1 to 1000, a since of plain digits (read as a uid) or an
// ISO date-time with a zone (read as a time), or neither. Rejected queries include empty values,
// signs, overflow, trailing spaces or line ends, date-only values, a repeated key, an unknown key
// and trailing text.
TEST(EventsParameters, AreValidated)
{
    const struct {
        const char *query;
        bool ok;
        EventQuery::From from;
        qint64 afterUid;
        int limit;
    } cases[] = {
        {"", true, EventQuery::From::Newest, 0, kDefaultEventLimit},
        {"limit=1", true, EventQuery::From::Newest, 0, 1},
        {"limit=1000", true, EventQuery::From::Newest, 0, 1000},
        {"since=0&limit=5", true, EventQuery::From::AfterUid, 0, 5},
        {"since=42", true, EventQuery::From::AfterUid, 42, kDefaultEventLimit},
        {"since=2026-12-13T18:40:00Z", true, EventQuery::From::FromTime, 0, kDefaultEventLimit},
        {"since=2026-12-13T18:40:00%2B01:00", true, EventQuery::From::FromTime, 0, kDefaultEventLimit},
        {"since=2026-12-13T18:40:00+01:00", true, EventQuery::From::FromTime, 0, kDefaultEventLimit},
        {"limit=0", false, {}, 0, 0},
        {"limit=1001", false, {}, 0, 0},
        {"limit=-1", false, {}, 0, 0},
        {"limit=ten", false, {}, 0, 0},
        {"limit=", false, {}, 0, 0},
        {"limit=99999999999999999999999", false, {}, 0, 0},
        {"limit=5%20", false, {}, 0, 0},
        {"since=", false, {}, 0, 0},
        {"since=-3", false, {}, 0, 0},
        {"since=2026-12-13", false, {}, 0, 0},
        {"since=yesterday", false, {}, 0, 0},
        {"since=1&since=2", false, {}, 0, 0},
        {"limt=5", false, {}, 0, 0},
        {"since=1;DROP TABLE Eventlog", false, {}, 0, 0},
        {"limit=1%0A", false, {}, 0, 0}, // a line end after the digits
        {"since=7%0A", false, {}, 0, 0},
    };
    for (const auto &c : cases) {
        EventQuery q;
        // limit is preset to the default, so the empty query's expectation of kDefaultEventLimit
        // holds whether the parser assigns the default or leaves limit untouched.
        q.limit = kDefaultEventLimit;
        QString error;
        const bool ok = ParseEventQuery(QUrlQuery(QString::fromLatin1(c.query)), q, &error);
        EXPECT_EQ(ok, c.ok) << c.query << " " << error.toStdString();
        // Parsed fields are compared only when parser and table both say valid. Each rejection
        // must also fill in an error text.
        if (ok && c.ok) {
            EXPECT_EQ(q.from, c.from) << c.query;
            EXPECT_EQ(q.afterUid, c.afterUid) << c.query;
            EXPECT_EQ(q.limit, c.limit) << c.query;
        } else if (!ok) {
            EXPECT_FALSE(error.isEmpty()) << c.query;
        }
    }
}

// A database with two groups, monitors whose names need escaping, stored
// secrets in every place they live, and a few events.
class ApiDb : public ::testing::Test {
protected:
    // The data layer creates the schema in a scope that ends before this test's own Database opens
    // the same file.
    void SetUp() override
    {
        path = home.file(QStringLiteral("Korvane.mdb"));
        {
            KorvaneData data;
            kv::CreateOrUpgradeDatabase(data.db(), path);
        }
        ASSERT_TRUE(db.open(path, false));
        // The group names contain a quote and a backslash, so every answer that carries a group
        // name must escape it.
        web = addGroup(QStringLiteral("Web \"front\""), secret(QStringLiteral("groupuser")));
        store = addGroup(QStringLiteral("Store\\Backups"), secret(QStringLiteral("groupuser2")));
        // a is up (state 1, type 0), b is down (state 3, type 6) and c has failed (state 2, type
        // 7), is disabled and has no friendly name. The tests below depend on these three
        // combinations.
        a = addMonitor(web, QStringLiteral("say \"hi\""), QStringLiteral("srv\\one"), 1, true, 0);
        b = addMonitor(web, QStringLiteral("line\nbreak"), QStringLiteral("srv-two"), 3, true, 6);
        c = addMonitor(store, QString(), QStringLiteral("db.example"), 2, false, 7);
        Record settings;
        // Settings get three more secret markers, so answers built from settings are also covered
        // by the secret check.
        settings.set(QStringLiteral("SMTPUSERNAME1"), secret(QStringLiteral("smtpuser")));
        settings.set(QStringLiteral("SMTPUSERPASSWORD1"), secret(QStringLiteral("smtppass")));
        settings.set(QStringLiteral("SMTPHOST1"), secret(QStringLiteral("smtphost")));
        ASSERT_GE(db.insert(QStringLiteral("Settings"), settings), 0);
        // Five events at 10:01 to 10:05 on 13 Dec 2026, local time. Odd numbers belong to monitor
        // a and even numbers to monitor 0. The cursor tests assume uids 1 to 5 in this order.
        for (int i = 1; i <= 5; ++i)
            addEvent(i % 2 ? a : 0, i, QDateTime(QDate(2026, 12, 13), QTime(10, i)), QStringLiteral("event %1").arg(i));
    }

    QString secret(const QString &what)
    {
        // Each marker has a fixed prefix and suffix and is collected in secrets.
        // NoAnswerCarriesAStoredSecret can then look for either part in every answer body.
        const QString marker = QStringLiteral("SECRET-") + what + QStringLiteral("-7f3a");
        secrets << marker;
        return marker;
    }

    qint64 addGroup(const QString &name, const QString &user)
    {
        Record r;
        r.set(QStringLiteral("GroupName"), name);
        r.set(QStringLiteral("Description"), QStringLiteral("d"));
        r.set(QStringLiteral("UserName"), user);
        // The first three characters of the group name go into the password marker, so the two
        // groups store different passwords.
        r.set(QStringLiteral("UserPassword"), secret(QStringLiteral("grouppass") + name.left(3)));
        return db.insert(QStringLiteral("Groups"), r);
    }

    qint64 addMonitor(qint64 group, const QString &friendly, const QString &server, int state, bool enabled, int type)
    {
        Record r;
        // The group uid is stored as a double.
        r.set(QStringLiteral("GroupUID"), double(group));
        if (!friendly.isEmpty())
            r.set(QStringLiteral("FriendlyName"), friendly);
        r.set(QStringLiteral("Server"), server);
        r.set(QStringLiteral("StatusIcon"), state);
        r.setBool(QStringLiteral("Monitor"), enabled);
        r.setBool(QStringLiteral("StateUP"), state == 1);
        r.setBool(QStringLiteral("StateDOWN"), state == 3);
        r.setBool(QStringLiteral("StateFAIL"), state == 2);
        r.set(QStringLiteral("ServiceType"), type);
        r.set(QStringLiteral("ErrorCount"), 2);
        // The remaining error budget is -1 only for the down monitor. The status test expects this
        // -1 for b.
        r.set(QStringLiteral("ErrorCountLeft"), state == 3 ? -1 : 2);
        r.set(QStringLiteral("LastStatus"), QStringLiteral("Connection failure, Retry(s) left 2"));
        r.setTime(QStringLiteral("LastCheck"), QDateTime(QDate(2026, 12, 13), QTime(18, 0), Qt::UTC));
        // Twelve fields per monitor hold markers. With 2 group users, 2 group passwords and 3
        // settings, that makes 7 + 3 × 12 = 43 markers in all.
        for (const char *field : {"UserName", "UserPassword", "UserServer", "MailtoPrimary", "MailToSecondary", "NetSendPri",
                                  "NetSendSec", "ServerDownCMD", "ServerUpCMD", "Send", "Recieve", "Notes1"})
            r.set(QString::fromLatin1(field), secret(QString::fromLatin1(field) + server.left(3)));
        return db.insert(QStringLiteral("Monitors"), r);
    }

    void addEvent(qint64 monitor, int type, const QDateTime &when, const QString &message)
    {
        Record r;
        r.set(QStringLiteral("ErrorType"), type);
        r.set(QStringLiteral("ServerUID"), double(monitor));
        r.setTime(QStringLiteral("EntryDate"), when);
        r.set(QStringLiteral("Message"), message);
        // An ASSERT inside a void helper returns only from the helper, so SetUp continues with the
        // next event after a failed insert.
        ASSERT_GE(db.insert(QStringLiteral("Eventlog"), r), 1);
    }

    QList<qint64> eventUids(const QJsonObject &answer)
    {
        QList<qint64> out;
        // The uids are returned in the order the answer lists them, so callers also check the
        // ordering.
        for (const QJsonValue &e : answer.value(QStringLiteral("events")).toArray())
            out << e.toObject().value(QStringLiteral("uid")).toInteger();
        return out;
    }

    kvtest::TestHome home;
    QString path;
    Database db;
    qint64 web = 0, store = 0, a = 0, b = 0, c = 0;
    QStringList secrets;
};

TEST_F(ApiDb, StatusHasTheConsoleGroupCountsAndEveryMonitor)
{
    CycleFigures figures;
    // Only a has a noted check time of 0.25 s. The status answer must show that value for a and
    // null checkSeconds for b.
    figures.noteCheck(a, 0.25, QDateTime::currentDateTime());
    figures.noteCycle({QDateTime::currentDateTime(), QDateTime::currentDateTime(), 1.5, false, 2, 2, 1, 0, 1});
    const ApiAnswer answer = StatusAnswer(db, &figures);
    ASSERT_EQ(answer.status, 200);
    const QJsonObject o = parse(answer.body);

    // The status groups must match the console's group list row by row, in the same order and with
    // the same counts.
    const QList<GroupListRow> console = ReadGroupList(db);
    const QJsonArray groups = o.value(QStringLiteral("groups")).toArray();
    ASSERT_EQ(groups.size(), console.size());
    for (int i = 0; i < groups.size(); ++i) {
        const QJsonObject g = groups[i].toObject();
        const GroupListRow &row = console[i];
        EXPECT_EQ(g.value(QStringLiteral("uid")).toInteger(), row.uid);
        EXPECT_EQ(g.value(QStringLiteral("name")).toString(), row.name);
        EXPECT_EQ(g.value(QStringLiteral("monitors")).toInt(), row.monitors);
        EXPECT_EQ(g.value(QStringLiteral("enabled")).toInt(), row.watched);
        EXPECT_EQ(g.value(QStringLiteral("ok")).toInt(), row.up);
        EXPECT_EQ(g.value(QStringLiteral("warning")).toInt(), row.warnings);
        EXPECT_EQ(g.value(QStringLiteral("failure")).toInt(), row.down);
        EXPECT_EQ(g.value(QStringLiteral("state")).toInt(), row.status);
    }
    // The web group is picked by uid, so the check does not depend on which group comes first.
    const QJsonObject webGroup =
        groups[0].toObject().value(QStringLiteral("uid")).toInteger() == web ? groups[0].toObject() : groups[1].toObject();
    EXPECT_EQ(webGroup.value(QStringLiteral("monitors")).toInt(), 2);
    // The web group holds a (up) and b (down). One failure makes its stateName "failure".
    EXPECT_EQ(webGroup.value(QStringLiteral("failure")).toInt(), 1);
    EXPECT_EQ(webGroup.value(QStringLiteral("stateName")).toString(), QStringLiteral("failure"));

    const QJsonArray monitors = o.value(QStringLiteral("monitors")).toArray();
    ASSERT_EQ(monitors.size(), 3);
    QHash<qint64, QJsonObject> byUid;
    for (const QJsonValue &m : monitors)
        byUid.insert(m.toObject().value(QStringLiteral("uid")).toInteger(), m.toObject());
    EXPECT_EQ(byUid[a].value(QStringLiteral("name")).toString(), QStringLiteral("say \"hi\""));
    EXPECT_EQ(byUid[a].value(QStringLiteral("server")).toString(), QStringLiteral("srv\\one"));
    EXPECT_EQ(byUid[a].value(QStringLiteral("groupName")).toString(), QStringLiteral("Web \"front\""));
    EXPECT_EQ(byUid[a].value(QStringLiteral("typeName")).toString(), QStringLiteral("Connection"));
    EXPECT_DOUBLE_EQ(byUid[a].value(QStringLiteral("checkSeconds")).toDouble(), 0.25);
    // LastCheck was stored as 18:00 UTC and must come back as ISO text with a Z.
    EXPECT_EQ(byUid[a].value(QStringLiteral("lastCheck")).toString(), QStringLiteral("2026-12-13T18:00:00Z"));
    EXPECT_EQ(byUid[a].value(QStringLiteral("lastMessage")).toString(), QStringLiteral("Connection failure, Retry(s) left 2"));
    EXPECT_EQ(byUid[a].value(QStringLiteral("errorBudget")).toInt(), 2);
    EXPECT_EQ(byUid[a].value(QStringLiteral("errorBudgetLeft")).toInt(), 2);
    EXPECT_EQ(byUid[b].value(QStringLiteral("errorBudgetLeft")).toInt(), -1);
    EXPECT_EQ(byUid[b].value(QStringLiteral("name")).toString(), QStringLiteral("line\nbreak"));
    EXPECT_EQ(byUid[b].value(QStringLiteral("typeName")).toString(), QStringLiteral("Ping"));
    EXPECT_TRUE(byUid[b].value(QStringLiteral("checkSeconds")).isNull());
    // c has no FriendlyName, so its name falls back to the server field.
    EXPECT_EQ(byUid[c].value(QStringLiteral("name")).toString(), QStringLiteral("db.example")); // no friendly name
    EXPECT_FALSE(byUid[c].value(QStringLiteral("enabled")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("lastCycle")).toObject().value(QStringLiteral("monitors")).toInt(), 2);
}

TEST_F(ApiDb, NoAnswerCarriesAStoredSecret)
{
    CycleFigures figures;
    QList<ApiAnswer> answers = {
        StatusAnswer(db, &figures),
        EventsAnswer(db, QUrlQuery(QStringLiteral("since=0&limit=1000"))),
        MonitorAnswer(db, QString::number(a), &figures),
        MonitorAnswer(db, QString::number(b), &figures),
        MonitorAnswer(db, QString::number(c), &figures),
        MetricsAnswer(db, &figures, MetricsFormat::Prometheus),
        MetricsAnswer(db, &figures, MetricsFormat::OpenMetrics),
    };
    // 43 markers are expected from SetUp. The lower bound keeps the check from passing on a
    // database where no secrets were written.
    ASSERT_GT(secrets.size(), 30);
    for (const ApiAnswer &answer : answers) {
        ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
        EXPECT_FALSE(answer.body.contains("SECRET-")) << answer.body.toStdString();
        // The suffix is searched for on its own too, so a marker whose prefix was altered or cut
        // off still counts.
        EXPECT_FALSE(answer.body.contains("7f3a")) << answer.body.toStdString();
    }
}

TEST_F(ApiDb, OneMonitorWithItsDetailOr404)
{
    // A null figures pointer is accepted for a single monitor.
    const ApiAnswer found = MonitorAnswer(db, QString::number(a), nullptr);
    ASSERT_EQ(found.status, 200);
    const QJsonObject o = parse(found.body);
    const QJsonObject m = o.value(QStringLiteral("monitor")).toObject();
    EXPECT_EQ(m.value(QStringLiteral("uid")).toInteger(), a);
    EXPECT_TRUE(m.value(QStringLiteral("dependency")).isNull());
    // Monitor a owns the odd events 1, 3 and 5, so its detail lists exactly three.
    EXPECT_EQ(o.value(QStringLiteral("recentEvents")).toArray().size(), 3); // events 1, 3 and 5

    // Any id that is not the uid of a stored monitor, including text, negative and decimal values
    // and an empty string, gives 404. The status is repeated in the JSON error body.
    for (const QString &uid :
         {QStringLiteral("999999"), QStringLiteral("abc"), QStringLiteral("-1"), QStringLiteral("1.0"), QString()}) {
        const ApiAnswer missing = MonitorAnswer(db, uid, nullptr);
        EXPECT_EQ(missing.status, 404) << uid.toStdString();
        EXPECT_EQ(parse(missing.body).value(QStringLiteral("error")).toObject().value(QStringLiteral("status")).toInt(), 404);
    }
}

TEST_F(ApiDb, EventsFollowTheirCursor)
{
    QJsonObject o = parse(EventsAnswer(db, QUrlQuery(QStringLiteral("limit=2"))).body);
    // Without since, the newest events are chosen but listed oldest first. nextSince is the uid of
    // the last event returned.
    EXPECT_EQ(eventUids(o), (QList<qint64>{4, 5})); // the newest two, oldest first
    EXPECT_EQ(o.value(QStringLiteral("nextSince")).toInteger(), 5);

    o = parse(EventsAnswer(db, QUrlQuery(QStringLiteral("since=1&limit=2"))).body);
    EXPECT_EQ(eventUids(o), (QList<qint64>{2, 3}));
    EXPECT_EQ(o.value(QStringLiteral("nextSince")).toInteger(), 3);

    // After the newest uid the list is empty and nextSince stays 5. A client that sends it back
    // therefore asks from the same place again.
    o = parse(EventsAnswer(db, QUrlQuery(QStringLiteral("since=5"))).body);
    EXPECT_TRUE(eventUids(o).isEmpty());
    EXPECT_EQ(o.value(QStringLiteral("nextSince")).toInteger(), 5); // ask again from the same place

    // Local 10:04 is converted to UTC text. Both the event at exactly 10:04 and the one at 10:05
    // come back, so a time cursor includes events at the given instant.
    const QString from = QDateTime(QDate(2026, 12, 13), QTime(10, 4)).toUTC().toString(Qt::ISODate);
    o = parse(EventsAnswer(db, QUrlQuery(QStringLiteral("since=") + from)).body);
    EXPECT_EQ(eventUids(o), (QList<qint64>{4, 5}));

    // Event 1 is type 1 on monitor a, so it must carry a's names and the type name "up".
    const QJsonObject first = parse(EventsAnswer(db, QUrlQuery(QStringLiteral("since=0&limit=1"))).body)
                                  .value(QStringLiteral("events"))
                                  .toArray()[0]
                                  .toObject();
    EXPECT_EQ(first.value(QStringLiteral("monitor")).toInteger(), a);
    EXPECT_EQ(first.value(QStringLiteral("monitorName")).toString(), QStringLiteral("say \"hi\""));
    EXPECT_EQ(first.value(QStringLiteral("groupName")).toString(), QStringLiteral("Web \"front\""));
    EXPECT_EQ(first.value(QStringLiteral("typeName")).toString(), QStringLiteral("up"));
    // Event 2 belongs to monitor 0. Its monitor name and group must be JSON null, not empty
    // strings.
    const QJsonObject system = parse(EventsAnswer(db, QUrlQuery(QStringLiteral("since=1&limit=1"))).body)
                                   .value(QStringLiteral("events"))
                                   .toArray()[0]
                                   .toObject();
    EXPECT_EQ(system.value(QStringLiteral("monitor")).toInteger(), 0);
    EXPECT_TRUE(system.value(QStringLiteral("monitorName")).isNull());
    EXPECT_TRUE(system.value(QStringLiteral("group")).isNull());

    // A limit above 1000 gives 400, and the error message names the limit parameter.
    const ApiAnswer bad = EventsAnswer(db, QUrlQuery(QStringLiteral("limit=5000")));
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(parse(bad.body)
                    .value(QStringLiteral("error"))
                    .toObject()
                    .value(QStringLiteral("message"))
                    .toString()
                    .contains(QStringLiteral("limit")));
}

TEST_F(ApiDb, MetricsHaveOneLinePerSampleWithEscapedLabels)
{
    CycleFigures figures;
    // Only b has a noted check duration, so only b gets a duration sample.
    figures.noteCheck(b, 0.5, QDateTime::currentDateTime());
    for (const MetricsFormat format : {MetricsFormat::Prometheus, MetricsFormat::OpenMetrics}) {
        const QByteArray text = MetricsAnswer(db, &figures, format).body;
        const QList<QByteArray> lines = text.split('\n');
        int stateSamples = 0;
        for (const QByteArray &line : lines) {
            // One state sample per monitor gives 3 in total.
            if (line.startsWith("korvane_monitor_state{"))
                ++stateSamples;
            // A sample line is a name, labels and a number: a name that broke it would leave a stray line.
            if (!line.isEmpty() && !line.startsWith('#')) {
                EXPECT_TRUE(line.startsWith("korvane_")) << line.toStdString();
            }
        }
        EXPECT_EQ(stateSamples, 3);
        EXPECT_TRUE(text.contains("monitor=\"line\\nbreak\"")) << text.toStdString();
        EXPECT_TRUE(text.contains("monitor=\"say \\\"hi\\\"\""));
        EXPECT_TRUE(text.contains("server=\"srv\\\\one\""));
        EXPECT_TRUE(text.contains("group=\"Store\\\\Backups\""));
        EXPECT_TRUE(text.contains("korvane_monitor_check_duration_seconds{uid=\"" + QByteArray::number(b)));
        // Only OpenMetrics ends with "# EOF". The counter family is named korvane_cycles there and
        // korvane_cycles_total in Prometheus text.
        EXPECT_EQ(text.endsWith("# EOF\n"), format == MetricsFormat::OpenMetrics);
        EXPECT_TRUE(text.contains(format == MetricsFormat::OpenMetrics ? "# TYPE korvane_cycles counter"
                                                                       : "# TYPE korvane_cycles_total counter"));
    }
}

} // namespace
