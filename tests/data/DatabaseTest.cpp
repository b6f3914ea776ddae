#include "IniFile.h"
#include "Schema.h"
#include "KorvaneData.h"
#include "TestHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kv;

namespace {

QStringList columnsOf(Database &db, const QString &table)
{
    return db.fields(table);
}

QString declaredType(Database &db, const QString &table, const QString &column)
{
    return db.scalar("SELECT type FROM pragma_table_info(?) WHERE name=?", {table, column}).toString();
}

QStringList expectedNames(const QVector<FieldDef> &defs)
{
    QStringList out;
    for (const FieldDef &f : defs)
        out << QString::fromLatin1(f.definition).section(' ', 0, 0);
    return out;
}

TEST(Schema, EmptyDirectoryGetsAllSevenTablesInFieldOrder)
{
    kvtest::TestHome home;
    KorvaneData data;
    data.PrepareDatabase();
    ASSERT_TRUE(QFile::exists(home.file("Korvane.mdb")));
    ASSERT_TRUE(data.EnsureConnected());
    Database &db = data.db();
    QStringList tables = db.tables();
    tables.removeAll("sqlite_sequence");
    tables.sort();
    EXPECT_EQ(tables, QStringList({"Eventlog", "Groups", "Groups_", "Monitors", "Monitors_", "Settings", "Stats"}));

    EXPECT_EQ(columnsOf(db, "Monitors"), QStringList{"UID"} + expectedNames(MonitorFields()));
    EXPECT_EQ(columnsOf(db, "Monitors_"), QStringList{"UID"} + expectedNames(MonitorFields()));
    EXPECT_EQ(columnsOf(db, "Groups"), QStringList{"UID"} + expectedNames(GroupFields()));
    EXPECT_EQ(columnsOf(db, "Settings"), expectedNames(SettingsFields()));
    EXPECT_EQ(columnsOf(db, "Eventlog"), QStringList({"UID", "ErrorType", "ServerUID", "EntryDate", "Message"}));
    EXPECT_EQ(columnsOf(db, "Stats"), QStringList({"UID", "ServerUID", "EntryDate", "State"}));
    EXPECT_EQ(MonitorFields().size() + 1, 54);
    EXPECT_EQ(GroupFields().size() + 1, 34);
    EXPECT_EQ(SettingsFields().size(), 34);

    // Counter and key in the master tables, a plain number in the staging tables.
    for (const char *t : {"Monitors", "Groups", "Eventlog", "Stats"}) {
        EXPECT_EQ(db.scalar("SELECT pk FROM pragma_table_info(?) WHERE name='UID'", {QString(t)}).toInt(), 1) << t;
        EXPECT_TRUE(db.scalar("SELECT sql FROM sqlite_master WHERE name=?", {QString(t)}).toString().contains("AUTOINCREMENT")) << t;
    }
    for (const char *t : {"Monitors_", "Groups_"}) {
        EXPECT_EQ(db.scalar("SELECT pk FROM pragma_table_info(?) WHERE name='UID'", {QString(t)}).toInt(), 0) << t;
        EXPECT_EQ(declaredType(db, t, "UID"), "REAL") << t;
    }
    EXPECT_EQ(declaredType(db, "Monitors", "GroupUID"), "REAL");
    EXPECT_EQ(declaredType(db, "Monitors", "Monitor"), "INTEGER");
}

TEST(Schema, OlderFileGetsExactlyTheMissingFieldsInOrder)
{
    kvtest::TestHome home;
    {
        Database db;
        ASSERT_TRUE(db.open(home.file("Korvane.mdb")));
        QStringList cols{"\"UID\" INTEGER PRIMARY KEY AUTOINCREMENT"};
        for (const FieldDef &f : MonitorFields()) {
            const QString name = f.name();
            if (name == "Notes1" || name == "Notes2")
                continue;
            // Written in another letter case by an older release: counts as present.
            cols << ToSqliteColumn(QString::fromLatin1(f.definition)).replace("NetSendPri", "netsendpri");
        }
        ASSERT_TRUE(db.exec("CREATE TABLE Monitors (" + cols.join(',') + ")"));
        ASSERT_TRUE(db.exec("INSERT INTO Monitors (Server, Monitor) VALUES ('keep-me', -1)"));
    }
    KorvaneData data;
    data.PrepareDatabase();
    ASSERT_TRUE(data.EnsureConnected());
    const QStringList cols = data.db().fields("Monitors");
    EXPECT_EQ(cols.mid(cols.size() - 2), QStringList({"Notes1", "Notes2"}));
    EXPECT_EQ(cols.count(QString("netsendpri")) + cols.count(QString("NetSendPri")), 1);
    EXPECT_EQ(data.db().scalar("SELECT Server FROM Monitors").toString(), "keep-me");
}

TEST(Schema, SecondUpgradeIssuesNoStatement)
{
    kvtest::TestHome home;
    KorvaneData first;
    first.PrepareDatabase();
    EXPECT_GT(first.DdlStatementsIssued(), 100);
    first.CloseAll();
    KorvaneData second;
    second.PrepareDatabase();
    EXPECT_EQ(second.DdlStatementsIssued(), 0);
}

TEST(Schema, FileThatIsNotADatabaseIsLeftUntouched)
{
    kvtest::TestHome home;
    const QByteArray junk = QByteArray("This is no database, it is a letter.\n").repeated(200);
    {
        QFile f(home.file("Korvane.mdb"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    home.writeIni("[Service]\nVerbose=1\n");
    KorvaneData data;
    data.PrepareDatabase();
    EXPECT_FALSE(data.EnsureConnected());
    data.RecordEvent(3, 1, "lost while the file is unusable");
    QFile f(home.file("Korvane.mdb"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), junk);
    const QString track = home.readFile("Korvane-TRACK.log");
    EXPECT_TRUE(track.contains("ERROR: Database connection failed!"));
    EXPECT_TRUE(track.contains("FAILURE: Database not connected!"));
}

struct LocateCase {
    const char *name;
    QString iniValue;       // "" = no INI file at all; "<DIR>" = an existing directory
    bool createFile;        // the configured file exists
    QString expected;       // relative to the home, "<ABS>" = the configured absolute path
    bool rewritten;
};

class LocateDatabase : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateDatabase, ResolvesAndWritesBack)
{
    const LocateCase &c = GetParam();
    kvtest::TestHome home;
    QDir(home.path()).mkpath("data");
    QString configured = c.iniValue;
    configured.replace("<HOME>", home.path());
    if (c.createFile) {
        QFile f(configured);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    if (!c.iniValue.isEmpty())
        home.writeIni("[Database]\nMDBFile=" + configured + "\n");
    const QString before = home.readFile("Korvane.ini");
    KorvaneData data;
    const QString path = data.LocateDatabase();
    QString expected = c.expected;
    expected.replace("<HOME>", home.path());
    EXPECT_EQ(path, expected);
    IniFile ini(home.file("Korvane.ini"));
    EXPECT_EQ(ini.readString("Database", "MDBFile"), expected);
    EXPECT_EQ(home.readFile("Korvane.ini") != before, c.rewritten);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LocateDatabase,
    ::testing::Values(
        LocateCase{"NoIniFile", "", false, "<HOME>/Korvane.mdb", true},
        LocateCase{"BareFileName", "mine.db", false, "<HOME>/mine.db", true},
        LocateCase{"DirectoryNamed", "<HOME>/data", false, "<HOME>/Korvane.mdb", true},
        LocateCase{"MissingDirectory", "<HOME>/gone/k.db", false, "<HOME>/Korvane.mdb", true},
        LocateCase{"MissingFileInExistingDirectory", "<HOME>/data/k.db", false, "<HOME>/data/k.db", false},
        LocateCase{"ExistingFile", "<HOME>/data/k.db", true, "<HOME>/data/k.db", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Post, RowChangedByAnotherConnectionFailsAndIsCancelled)
{
    kvtest::TestHome home;
    KorvaneData service;
    service.PrepareDatabase();
    ASSERT_TRUE(service.EnsureConnected());
    Record m;
    m.set("Server", "alpha");
    m.set("StatusIcon", 0);
    const qint64 uid = service.db().insert("Monitors", m);
    ASSERT_GT(uid, 0);

    QList<Record> mine = service.db().select("Monitors", "WHERE UID=?", {uid});
    ASSERT_EQ(mine.size(), 1);

    // The console changes the same row through its own connection.
    Database console;
    ASSERT_TRUE(console.open(home.file("Korvane.mdb"), false));
    QList<Record> theirs = console.select("Monitors", "WHERE UID=?", {uid});
    theirs[0].set("Server", "beta");
    ASSERT_TRUE(console.post("Monitors", theirs[0]));

    mine[0].set("StatusIcon", 3);
    EXPECT_FALSE(service.db().post("Monitors", mine[0]));
    mine[0].cancel();
    EXPECT_EQ(mine[0].integer("StatusIcon"), 0);
    EXPECT_EQ(service.db().scalar("SELECT Server FROM Monitors WHERE UID=?", {uid}).toString(), "beta");
    EXPECT_EQ(service.db().scalar("SELECT StatusIcon FROM Monitors WHERE UID=?", {uid}).toInt(), 0);

    // Read afresh, the post goes through; a deleted row fails to post.
    QList<Record> again = service.db().select("Monitors", "WHERE UID=?", {uid});
    again[0].set("StatusIcon", 2);
    EXPECT_TRUE(service.db().post("Monitors", again[0]));
    ASSERT_TRUE(console.exec("DELETE FROM Monitors WHERE UID=?", {uid}));
    again[0].set("StatusIcon", 1);
    EXPECT_FALSE(service.db().post("Monitors", again[0]));
}

TEST(Post, NullsAndUnchangedRowsCompareCorrectly)
{
    kvtest::TestHome home;
    KorvaneData data;
    data.PrepareDatabase();
    ASSERT_TRUE(data.EnsureConnected());
    Record m;
    m.set("Server", "x");
    m.set("GroupUID", 3.0);
    const qint64 uid = data.db().insert("Monitors", m);
    QList<Record> rows = data.db().select("Monitors", "WHERE UID=?", {uid});
    EXPECT_TRUE(data.db().post("Monitors", rows[0])); // nothing changed
    rows[0].set("LastStatus", "Connection is up");      // was null
    EXPECT_TRUE(data.db().post("Monitors", rows[0]));
    rows[0].set("LastStatus", QVariant());
    EXPECT_TRUE(data.db().post("Monitors", rows[0]));
    EXPECT_TRUE(data.db().scalar("SELECT LastStatus IS NULL FROM Monitors WHERE UID=?", {uid}).toBool());
}

struct EventFilterCase {
    const char *name;
    bool logdb, logmess;
    QList<int> stored; // of the types 1..8 recorded in turn
};

class RecordEventFilter : public ::testing::TestWithParam<EventFilterCase> {};

TEST_P(RecordEventFilter, StoresOnlyWhatTheSettingsAllow)
{
    const EventFilterCase &c = GetParam();
    kvtest::TestHome home;
    KorvaneData data;
    data.PrepareDatabase();
    ASSERT_TRUE(data.EnsureConnected());
    Record s;
    s.setBool("LOGDB", c.logdb);
    s.setBool("LOGMESS", c.logmess);
    data.db().insert("Settings", s);
    data.LoadSettings();
    for (int type = 0; type <= 8; ++type)
        data.RecordEvent(type, 5, QString("event %1").arg(type));
    QList<int> stored;
    for (const Record &r : data.db().query("SELECT ErrorType FROM Eventlog ORDER BY UID"))
        stored << r.integer("ErrorType");
    EXPECT_EQ(stored, c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RecordEventFilter,
    ::testing::Values(EventFilterCase{"Both", true, true, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
                      EventFilterCase{"NoDatabaseLog", false, true, {0, 1, 2, 3, 4, 5, 6}},
                      EventFilterCase{"NoMessageLog", true, false, {0, 1, 2, 3, 7, 8}},
                      EventFilterCase{"Neither", false, false, {0, 1, 2, 3}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RecordStat, RowsInTimeOrderWithState)
{
    kvtest::TestHome home;
    KorvaneData data;
    QDateTime now = QDateTime::currentDateTime();
    data.SetClock([&now] { return now; });
    data.PrepareDatabase();
    data.RecordStat(4, 2);
    now = now.addSecs(60);
    data.RecordStat(4, 3);
    const QList<Record> rows = data.db().query("SELECT State, EntryDate FROM Stats WHERE ServerUID=? ORDER BY EntryDate", {4});
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].integer("State"), 2);
    EXPECT_EQ(rows[1].integer("State"), 3);
    EXPECT_EQ(rows[1].dateTime("EntryDate").toString("yyyy-MM-dd HH:mm:ss"), now.toString("yyyy-MM-dd HH:mm:ss"));
}

TEST(Compact, SucceedsOnAnIdleFileAndFailsWhileAnotherConnectionWrites)
{
    kvtest::TestHome home;
    KorvaneData data;
    data.PrepareDatabase();
    for (int i = 0; i < 200; ++i)
        data.RecordEvent(1, 1, QString(200, 'x'));
    data.db().exec("DELETE FROM Eventlog");
    data.CloseAll();
    EXPECT_TRUE(data.CompactDatabase(data.DatabasePath()));

    Database other;
    ASSERT_TRUE(other.open(data.DatabasePath(), false));
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    EXPECT_FALSE(data.CompactDatabase(data.DatabasePath()));
    other.exec("ROLLBACK");
}

} // namespace
