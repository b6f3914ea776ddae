/*
 * Tests the data layer over a real SQLite file in a throwaway home. They cover schema creation and
 * upgrade, finding the database file from the INI setting, and posts that refuse to overwrite a
 * row another connection changed. They also cover event filtering by settings, history rows,
 * compaction, saturating integer reads, and unusable, full or damaged files. Each test runs
 * PrepareDatabase on a KorvaneData before EnsureConnected or db() is used. While the file cannot
 * be written, event and history rows wait in a bounded queue that RetryDatabase writes out in the
 * order recorded. Failure tests capture stderr to count how often each problem is said.
 */
#include "DamagedFile.h"
#include "IniFile.h"
#include "KorvaneData.h"
#include "Schema.h"
#include "SmallDisk.h"
#include "StderrCapture.h"
#include "TestHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace kv;
using kvtest::StderrCapture;

namespace {

// Column names come back in table order, which the comparisons against expectedNames depend on.
QStringList columnsOf(Database &db, const QString &table)
{
    return db.fields(table);
}

QString declaredType(Database &db, const QString &table, const QString &column)
{
    return db.scalar("SELECT type FROM pragma_table_info(?) WHERE name=?", {table, column}).toString();
}

// Keeps the text before the first space of each definition, i.e. the column name; the list stays
// in definition order.
QStringList expectedNames(const QVector<FieldDef> &defs)
{
    QStringList out;
    for (const FieldDef &f : defs)
        out << QString::fromLatin1(f.definition).section(' ', 0, 0);
    return out;
}

// A home without a database gets the file created and every table built, each with its columns in
// field order.
TEST(Schema, EmptyDirectoryGetsAllSevenTablesInFieldOrder)
{
    kvtest::TestHome home;
    KorvaneData data;
    data.PrepareDatabase();
    ASSERT_TRUE(QFile::exists(home.file("Korvane.mdb")));
    ASSERT_TRUE(data.EnsureConnected());
    Database &db = data.db();
    QStringList tables = db.tables();
    // SQLite creates sqlite_sequence for AUTOINCREMENT tables, so it is not one of the seven.
    tables.removeAll("sqlite_sequence");
    tables.sort();
    EXPECT_EQ(tables, QStringList({"Eventlog", "Groups", "Groups_", "Monitors", "Monitors_", "Settings", "Stats"}));

    // Master and staging monitor tables share one column list: UID first, then every monitor
    // field.
    EXPECT_EQ(columnsOf(db, "Monitors"), QStringList{"UID"} + expectedNames(MonitorFields()));
    EXPECT_EQ(columnsOf(db, "Monitors_"), QStringList{"UID"} + expectedNames(MonitorFields()));
    EXPECT_EQ(columnsOf(db, "Groups"), QStringList{"UID"} + expectedNames(GroupFields()));
    EXPECT_EQ(columnsOf(db, "Settings"), expectedNames(SettingsFields()));
    EXPECT_EQ(columnsOf(db, "Eventlog"), QStringList({"UID", "ErrorType", "ServerUID", "EntryDate", "Message"}));
    EXPECT_EQ(columnsOf(db, "Stats"), QStringList({"UID", "ServerUID", "EntryDate", "State"}));
    // The counts pin the lists: 53 monitor fields plus UID make 54 columns, 33 group fields plus
    // UID make 34, and Settings has 34 with no UID.
    EXPECT_EQ(MonitorFields().size() + 1, 54);
    EXPECT_EQ(GroupFields().size() + 1, 34);
    EXPECT_EQ(SettingsFields().size(), 34);

    // Counter and key in the master tables, a plain number in the staging tables.
    for (const char *t : {"Monitors", "Groups", "Eventlog", "Stats"}) {
        // pk 1 means UID is the table's primary key; AUTOINCREMENT is checked in the stored CREATE
        // statement.
        EXPECT_EQ(db.scalar("SELECT pk FROM pragma_table_info(?) WHERE name='UID'", {QString(t)}).toInt(), 1) << t;
        EXPECT_TRUE(db.scalar("SELECT sql FROM sqlite_master WHERE name=?", {QString(t)}).toString().contains("AUTOINCREMENT"))
            << t;
    }
    for (const char *t : {"Monitors_", "Groups_"}) {
        // In the staging copies UID is an ordinary REAL column (pk 0), so rows can carry a master
        // UID without it being generated.
        EXPECT_EQ(db.scalar("SELECT pk FROM pragma_table_info(?) WHERE name='UID'", {QString(t)}).toInt(), 0) << t;
        EXPECT_EQ(declaredType(db, t, "UID"), "REAL") << t;
    }
    // Declared types follow the field definitions rather than one type for every column.
    EXPECT_EQ(declaredType(db, "Monitors", "GroupUID"), "REAL");
    EXPECT_EQ(declaredType(db, "Monitors", "Monitor"), "INTEGER");
}

// An existing Monitors table that lacks the last two fields and spells one field in other letters
// must gain only those two, keep its rows and not get a duplicate column.
TEST(Schema, OlderFileGetsExactlyTheMissingFieldsInOrder)
{
    kvtest::TestHome home;
    {
        // The inner scope closes this connection before KorvaneData opens the same file.
        Database db;
        ASSERT_TRUE(db.open(home.file("Korvane.mdb")));
        // UID is declared the way a master table has it, so only the field columns differ from a
        // fresh file.
        QStringList cols{"\"UID\" INTEGER PRIMARY KEY AUTOINCREMENT"};
        for (const FieldDef &f : MonitorFields()) {
            const QString name = f.name();
            if (name == "Notes1" || name == "Notes2")
                continue;
            // Written in another letter case by an older release: counts as present.
            cols << ToSqliteColumn(QString::fromLatin1(f.definition)).replace("NetSendPri", "netsendpri");
        }
        // One row is stored first so the upgrade can be checked not to drop data.
        ASSERT_TRUE(db.exec("CREATE TABLE Monitors (" + cols.join(',') + ")"));
        ASSERT_TRUE(db.exec("INSERT INTO Monitors (Server, Monitor) VALUES ('keep-me', -1)"));
    }
    KorvaneData data;
    data.PrepareDatabase();
    ASSERT_TRUE(data.EnsureConnected());
    const QStringList cols = data.db().fields("Monitors");
    // The missing fields are appended after the existing ones, in their definition order.
    EXPECT_EQ(cols.mid(cols.size() - 2), QStringList({"Notes1", "Notes2"}));
    // SQLite column names ignore letter case, so exactly one spelling may exist; adding NetSendPri
    // again would clash.
    EXPECT_EQ(cols.count(QString("netsendpri")) + cols.count(QString("NetSendPri")), 1);
    EXPECT_EQ(data.db().scalar("SELECT Server FROM Monitors").toString(), "keep-me");
}

// Upgrading is idempotent: an empty file needs well over 100 DDL statements, and a file already at
// the current schema needs none.
TEST(Schema, SecondUpgradeIssuesNoStatement)
{
    kvtest::TestHome home;
    KorvaneData first;
    first.PrepareDatabase();
    EXPECT_GT(first.LastUpgrade().DdlStatementsIssued, 100);
    // CloseAll releases the file before the second instance opens and inspects it.
    first.CloseAll();
    KorvaneData second;
    second.PrepareDatabase();
    EXPECT_EQ(second.LastUpgrade().DdlStatementsIssued, 0);
}

// A file that SQLite cannot read as a database must not be rewritten or repaired, and events
// recorded meanwhile are lost rather than forced into it.
TEST(Schema, FileThatIsNotADatabaseIsLeftUntouched)
{
    kvtest::TestHome home;
    const QByteArray junk = QByteArray("This is no database, it is a letter.\n").repeated(200);
    {
        QFile f(home.file("Korvane.mdb"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    // Verbose=1 makes the service write the TRACK log whose messages are checked below.
    home.writeIni("[Service]\nVerbose=1\n");
    KorvaneData data;
    data.PrepareDatabase();
    EXPECT_FALSE(data.EnsureConnected());
    // Recording with no connection must leave the file byte for byte as it was.
    data.RecordEvent(EventType::Failure, 1, "lost while the file is unusable");
    QFile f(home.file("Korvane.mdb"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), junk);
    const QString track = home.readFile("Korvane-TRACK.log");
    EXPECT_TRUE(track.contains("ERROR: Database connection failed!"));
    EXPECT_TRUE(track.contains("FAILURE: Database not connected!"));
}

// One row of the LocateDatabase table; "<HOME>" in iniValue and expected is replaced by the test
// home's path.
struct LocateCase {
    const char *name;
    QString iniValue; // "" = no INI file at all; "<DIR>" = an existing directory
    bool createFile;  // the configured file exists
    QString expected; // relative to the home, "<ABS>" = the configured absolute path
    // Whether Korvane.ini's text differs after LocateDatabase, which includes the file being
    // created.
    bool rewritten;
    QString iniAfter = {}; // MDBFile afterwards when it is not the resolved path
};

class LocateDatabase : public ::testing::TestWithParam<LocateCase> {};

// LocateDatabase must resolve MDBFile against the home, fall back to home/Korvane.mdb when the
// folder is unusable, and write the setting back only in the fallback and bare-name cases.
TEST_P(LocateDatabase, ResolvesAndWritesBack)
{
    const LocateCase &c = GetParam();
    kvtest::TestHome home;
    // The "data" folder exists for every case, so folder-in-home paths have somewhere to point.
    QDir(home.path()).mkpath("data");
    QString configured = c.iniValue;
    configured.replace("<HOME>", home.path());
    if (c.createFile) {
        // Relative names are made absolute against the home here, matching where LocateDatabase is
        // expected to look.
        QFile f(QDir(home.path()).absoluteFilePath(configured));
        // Opening for writing creates the file empty; only its existence matters.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A working directory that is not the home, holding a "data" folder of its own.
    QTemporaryDir elsewhere;
    // The working directory has its own "data" folder, so resolving "data/k.db" against it would
    // also find a folder; the expected paths prove the home is used.
    QDir(elsewhere.path()).mkpath("data");
    const QString oldCwd = QDir::currentPath();
    // The working directory is changed only around LocateDatabase and restored right after, before
    // any assertion can return early.
    QDir::setCurrent(elsewhere.path());
    // An empty iniValue means no INI file is written at all.
    if (!c.iniValue.isEmpty())
        home.writeIni("[Database]\nMDBFile=" + configured + "\n");
    const QString before = home.readFile("Korvane.ini");
    KorvaneData data;
    const QString path = data.LocateDatabase();
    QDir::setCurrent(oldCwd);
    QString expected = c.expected;
    expected.replace("<HOME>", home.path());
    EXPECT_EQ(path, expected);
    IniFile ini(home.file("Korvane.ini"));
    // When iniAfter is empty the setting must now hold the resolved path; otherwise it must keep
    // the relative text as configured.
    EXPECT_EQ(ini.readString("Database", "MDBFile"), c.iniAfter.isEmpty() ? expected : c.iniAfter);
    EXPECT_EQ(home.readFile("Korvane.ini") != before, c.rewritten);
}

// For example "mine.db" resolves to home/mine.db and is rewritten as that absolute path, while
// "<HOME>/gone/k.db" names a missing folder and falls back to home/Korvane.mdb.
INSTANTIATE_TEST_SUITE_P(
    Rules, LocateDatabase,
    ::testing::Values(LocateCase{"NoIniFile", "", false, "<HOME>/Korvane.mdb", true},
                      LocateCase{"BareFileName", "mine.db", false, "<HOME>/mine.db", true},
                      LocateCase{"DirectoryNamed", "<HOME>/data", false, "<HOME>/Korvane.mdb", true},
                      LocateCase{"MissingDirectory", "<HOME>/gone/k.db", false, "<HOME>/Korvane.mdb", true},
                      LocateCase{"MissingFileInExistingDirectory", "<HOME>/data/k.db", false, "<HOME>/data/k.db", false},
                      LocateCase{"ExistingFile", "<HOME>/data/k.db", true, "<HOME>/data/k.db", false},
                      // Relative paths are relative to the home, whatever the working directory; the setting stays as written.
                      LocateCase{"RelativeWithFolder", "data/k.db", true, "<HOME>/data/k.db", false, "data/k.db"},
                      LocateCase{"RelativeWithFolderNewFile", "data/k.db", false, "<HOME>/data/k.db", false, "data/k.db"},
                      LocateCase{"RelativeMissingDirectory", "gone/k.db", false, "<HOME>/Korvane.mdb", true}),
    [](const auto &info) { return std::string(info.param.name); });

// A Record remembers the values it was read with; post compares them to the stored row and refuses
// when another connection changed or deleted it.
TEST(Post, RowChangedByAnotherConnectionFailsAndIsCancelled)
{
    kvtest::TestHome home;
    KorvaneData service;
    service.PrepareDatabase();
    ASSERT_TRUE(service.EnsureConnected());
    Record m;
    m.set("Server", "alpha");
    m.set("StatusIcon", 0);
    // insert returns the new UID, positive on success.
    const qint64 uid = service.db().insert("Monitors", m);
    ASSERT_GT(uid, 0);

    QList<Record> mine = service.db().select("Monitors", "WHERE UID=?", {uid});
    ASSERT_EQ(mine.size(), 1);

    // The console changes the same row through its own connection.
    Database console;
    // A second Database on the same file stands for another process writing the same row.
    ASSERT_TRUE(console.open(home.file("Korvane.mdb"), false));
    QList<Record> theirs = console.select("Monitors", "WHERE UID=?", {uid});
    theirs[0].set("Server", "beta");
    ASSERT_TRUE(console.post("Monitors", theirs[0]));

    mine[0].set("StatusIcon", 3);
    // The stored Server is now "beta" while mine was read as "alpha", so the post fails and writes
    // nothing.
    EXPECT_FALSE(service.db().post("Monitors", mine[0]));
    // cancel returns the record to the values it was read with, dropping the unposted StatusIcon
    // 3.
    mine[0].cancel();
    EXPECT_EQ(mine[0].integer("StatusIcon"), 0);
    EXPECT_EQ(service.db().scalar("SELECT Server FROM Monitors WHERE UID=?", {uid}).toString(), "beta");
    EXPECT_EQ(service.db().scalar("SELECT StatusIcon FROM Monitors WHERE UID=?", {uid}).toInt(), 0);

    // Read afresh, the post goes through; a deleted row fails to post.
    QList<Record> again = service.db().select("Monitors", "WHERE UID=?", {uid});
    again[0].set("StatusIcon", 2);
    // A freshly read record matches the stored row, so this post succeeds.
    EXPECT_TRUE(service.db().post("Monitors", again[0]));
    ASSERT_TRUE(console.exec("DELETE FROM Monitors WHERE UID=?", {uid}));
    again[0].set("StatusIcon", 1);
    // With the row deleted there is nothing to match, so the post fails.
    EXPECT_FALSE(service.db().post("Monitors", again[0]));
}

// A row posted with the commit mark taken before it was read: compared again only
// when another connection has committed since, so a change by another connection
// is never overwritten. A write by the same connection does not move the mark: the
// caller must not have written the row meanwhile (the plain post would notice).
struct MarkedPostCase {
    const char *name;
    const char *consoleSql; // run by another connection between the read and the post; empty: none
    const char *ownSql;     // run by the same connection meanwhile; empty: none
    // Expected result of the post made with the mark.
    bool posted;
    // Expected Server afterwards; empty for the deleted row.
    const char *serverAfter;
};

// The service's database with two monitors: the row posted ("alpha") and another.
class TwoMonitors : public ::testing::Test {
protected:
    // Both monitors come from the same Record with Server changed in between, so uid is "alpha"
    // and otherUid is "other".
    void SetUp() override
    {
        service.PrepareDatabase();
        ASSERT_TRUE(service.EnsureConnected());
        Record m;
        m.set("Server", "alpha");
        uid = service.db().insert("Monitors", m);
        m.set("Server", "other");
        otherUid = service.db().insert("Monitors", m);
    }

    kvtest::TestHome home;
    KorvaneData service;
    // Set by SetUp to the two inserted rows' UIDs.
    qint64 uid = -1, otherUid = -1;
};

class MarkedPost : public TwoMonitors, public ::testing::WithParamInterface<MarkedPostCase> {};

// The mark is taken before the read, as a caller would; the post then compares only if another
// connection committed after it.
TEST_P(MarkedPost, ComparesWhenAnotherConnectionCommitted)
{
    const MarkedPostCase &c = GetParam();
    const qint64 mark = service.db().othersCommitMark();
    ASSERT_GE(mark, 0);
    QList<Record> mine = service.db().select("Monitors", "WHERE UID=?", {uid});
    ASSERT_EQ(mine.size(), 1);
    // An empty statement string is detected by its first character and skips that step.
    if (*c.consoleSql) {
        Database console;
        ASSERT_TRUE(console.open(home.file("Korvane.mdb"), false));
        // Both UIDs are bound as ?1 and ?2; the same-row statements mention ?2 in a condition that
        // holds for any inserted UID, so each bound value has a placeholder.
        ASSERT_TRUE(console.exec(QString::fromLatin1(c.consoleSql), {uid, otherUid}));
    }
    if (*c.ownSql) {
        ASSERT_TRUE(service.db().exec(QString::fromLatin1(c.ownSql), {uid}));
    }
    mine[0].set("StatusIcon", 3);
    // The third argument is the mark; it makes the post skip the comparison unless another
    // connection has committed since.
    EXPECT_EQ(service.db().post("Monitors", mine[0], mark), c.posted);
    EXPECT_EQ(service.db().scalar("SELECT Server FROM Monitors WHERE UID=?", {uid}).toString(), c.serverAfter);
    // StatusIcon was never set at insert and reads 0, so 3 appears only when the post went
    // through.
    EXPECT_EQ(service.db().scalar("SELECT StatusIcon FROM Monitors WHERE UID=?", {uid}).toInt(), c.posted ? 3 : 0);
}

// AnotherRowChanged shows a commit elsewhere only triggers the comparison, which still passes for
// an untouched row; SameRowByTheSameConnection succeeds because an own write does not move the
// mark.
INSTANTIATE_TEST_SUITE_P(
    Post, MarkedPost,
    ::testing::Values(
        MarkedPostCase{"NothingMeanwhile", "", "", true, "alpha"},
        MarkedPostCase{"AnotherRowChanged", "UPDATE Monitors SET Server='x' WHERE UID=?2", "", true, "alpha"},
        MarkedPostCase{"SameRowChanged", "UPDATE Monitors SET Server='beta' WHERE UID=?1 AND ?2>0", "", false, "beta"},
        MarkedPostCase{"SameRowDeleted", "DELETE FROM Monitors WHERE UID=?1 AND ?2>0", "", false, ""},
        MarkedPostCase{"SameRowByTheSameConnection", "", "UPDATE Monitors SET Server='own' WHERE UID=?", true, "own"}),
    [](const auto &info) { return std::string(info.param.name); });

// While this connection holds the write lock nobody else can commit, so the mark is
// asked once per batch; once the batch has ended (either way) it is asked afresh, and a
// row changed by another connection between two batches is still noticed.
class MarkAcrossBatches : public TwoMonitors, public ::testing::WithParamInterface<const char *> {};

// The batch is ended by COMMIT or ROLLBACK, given as the parameter; either way the next batch must
// ask for the mark again.
TEST_P(MarkAcrossBatches, IsAskedAfreshAfterTheBatchEnds)
{
    Database console;
    ASSERT_TRUE(console.open(home.file("Korvane.mdb"), false));

    // BEGIN IMMEDIATE takes the write lock at once, so no other connection can commit until the
    // batch ends.
    ASSERT_TRUE(service.db().exec("BEGIN IMMEDIATE"));
    const qint64 mark = service.db().othersCommitMark();
    ASSERT_GE(mark, 0);
    QList<Record> mine = service.db().select("Monitors", "WHERE UID=?", {uid});
    ASSERT_EQ(mine.size(), 1);
    ASSERT_TRUE(service.db().exec("UPDATE Monitors SET StatusIcon=1 WHERE UID=?", {otherUid}));
    // A write inside the batch leaves the mark unchanged.
    EXPECT_EQ(service.db().othersCommitMark(), mark);
    ASSERT_TRUE(service.db().exec(QString::fromLatin1(GetParam())));

    // The console commits only after the batch has ended, when the lock is free.
    ASSERT_TRUE(console.exec("UPDATE Monitors SET Server='beta' WHERE UID=?", {uid}));
    ASSERT_TRUE(service.db().exec("BEGIN IMMEDIATE"));
    // Asked afresh in the new batch, the mark reflects the console's commit.
    EXPECT_NE(service.db().othersCommitMark(), mark);
    mine[0].set("StatusIcon", 3);
    // Because the mark moved, the post compares, finds Server "beta" instead of "alpha" and fails.
    EXPECT_FALSE(service.db().post("Monitors", mine[0], mark));
    ASSERT_TRUE(service.db().exec("COMMIT"));
    EXPECT_EQ(service.db().scalar("SELECT Server FROM Monitors WHERE UID=?", {uid}).toString(), "beta");
    EXPECT_EQ(service.db().scalar("SELECT StatusIcon FROM Monitors WHERE UID=?", {uid}).toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Post, MarkAcrossBatches, ::testing::Values("COMMIT", "ROLLBACK"),
                         [](const auto &info) { return std::string(info.param); });

// Comparing during a post must treat null fields as equal to null and tell null apart from a value
// in both directions.
TEST(Post, NullsAndUnchangedRowsCompareCorrectly)
{
    kvtest::TestHome home;
    KorvaneData data;
    data.PrepareDatabase();
    ASSERT_TRUE(data.EnsureConnected());
    Record m;
    m.set("Server", "x");
    // GroupUID is a REAL column, so it is set from a double.
    m.set("GroupUID", 3.0);
    const qint64 uid = data.db().insert("Monitors", m);
    QList<Record> rows = data.db().select("Monitors", "WHERE UID=?", {uid});
    // A post with no changed field must still succeed.
    EXPECT_TRUE(data.db().post("Monitors", rows[0])); // nothing changed
    rows[0].set("LastStatus", "Connection is up");    // was null
    EXPECT_TRUE(data.db().post("Monitors", rows[0]));
    rows[0].set("LastStatus", QVariant());
    EXPECT_TRUE(data.db().post("Monitors", rows[0]));
    // The value posted as an invalid QVariant is stored as SQL NULL.
    EXPECT_TRUE(data.db().scalar("SELECT LastStatus IS NULL FROM Monitors WHERE UID=?", {uid}).toBool());
}

struct EventFilterCase {
    const char *name;
    bool logdb, logmess;
    QList<int> stored; // of the types 1..8 recorded in turn
};

class RecordEventFilter : public ::testing::TestWithParam<EventFilterCase> {};

// Types 0 to 3 are always stored; LOGMESS adds 4 to 6 and LOGDB adds 7 and 8, as the case table
// shows.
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
    // LoadSettings runs after the Settings row is inserted, so the flags are read from it.
    data.LoadSettings();
    for (int type = 0; type <= 8; ++type)
        data.RecordEvent(EventType(type), 5, QString("event %1").arg(type));
    QList<int> stored;
    for (const Record &r : data.db().query("SELECT ErrorType FROM Eventlog ORDER BY UID"))
        stored << r.integer("ErrorType");
    EXPECT_EQ(stored, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Settings, RecordEventFilter,
                         ::testing::Values(EventFilterCase{"Both", true, true, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
                                           EventFilterCase{"NoDatabaseLog", false, true, {0, 1, 2, 3, 4, 5, 6}},
                                           EventFilterCase{"NoMessageLog", true, false, {0, 1, 2, 3, 7, 8}},
                                           EventFilterCase{"Neither", false, false, {0, 1, 2, 3}}),
                         [](const auto &info) { return std::string(info.param.name); });

// SetClock replaces the time source; the lambda holds now by reference, so moving now by 60
// seconds dates the second row one minute later.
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
    // Compared at whole seconds, so subsecond precision lost in storage does not matter.
    EXPECT_EQ(rows[1].dateTime("EntryDate").toString("yyyy-MM-dd HH:mm:ss"), now.toString("yyyy-MM-dd HH:mm:ss"));
}

// 200 events of 200 characters are deleted to leave free pages; compacting then succeeds once
// every connection is closed, and fails while another connection holds the write lock.
TEST(Compact, SucceedsOnAnIdleFileAndFailsWhileAnotherConnectionWrites)
{
    kvtest::TestHome home;
    KorvaneData data;
    data.PrepareDatabase();
    for (int i = 0; i < 200; ++i)
        data.RecordEvent(EventType::Up, 1, QString(200, 'x'));
    data.db().exec("DELETE FROM Eventlog");
    // CloseAll first, since compacting is expected to need the file idle.
    data.CloseAll();
    EXPECT_TRUE(data.CompactDatabase(data.DatabasePath()));

    Database other;
    ASSERT_TRUE(other.open(data.DatabasePath(), false));
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    EXPECT_FALSE(data.CompactDatabase(data.DatabasePath()));
    // ROLLBACK releases the lock held by the other connection.
    other.exec("ROLLBACK");
}

} // namespace

namespace {

// Numbers stored in integer fields, also as text ("1e10" typed into a field):
// beyond 32 bits they read as the nearest 32-bit value, never wrapped.
struct StoredNumber {
    const char *name;
    QVariant stored;
    int expected;
};

class StoredInteger : public ::testing::TestWithParam<StoredNumber> {};

// ErrorCount is an integer column and Send a text column; integer() must saturate both the same
// way, e.g. 2147483648 gives INT_MAX, 3.7 gives 3 and "abc" gives 0.
TEST_P(StoredInteger, SaturatesBeyondThirtyTwoBits)
{
    kvtest::TestHome home;
    KorvaneData data;
    data.PrepareDatabase();
    ASSERT_TRUE(data.EnsureConnected());
    ASSERT_TRUE(data.db().exec("INSERT INTO Monitors (ErrorCount, Send) VALUES (?, ?)", {GetParam().stored, GetParam().stored}));
    const QList<Record> rows = data.db().select("Monitors");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().integer("ErrorCount"), GetParam().expected); // an integer field
    EXPECT_EQ(rows.first().integer("Send"), GetParam().expected);       // a text field
}

INSTANTIATE_TEST_SUITE_P(Values, StoredInteger,
                         ::testing::Values(StoredNumber{"TextExponent", QString("1e10"), INT_MAX},
                                           StoredNumber{"NegativeTextExponent", QString("-1e10"), INT_MIN},
                                           StoredNumber{"Real", 1e10, INT_MAX},
                                           StoredNumber{"Integer64", qlonglong(99999999999), INT_MAX},
                                           StoredNumber{"JustAboveInt", qlonglong(2147483648), INT_MAX},
                                           StoredNumber{"JustBelowInt", qlonglong(-2147483649), INT_MIN},
                                           StoredNumber{"Largest", qlonglong(2147483647), INT_MAX},
                                           StoredNumber{"Small", 42, 42}, StoredNumber{"RealFraction", 3.7, 3},
                                           StoredNumber{"NoNumber", QString("abc"), 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Messages in UID order, which is the order the events were written.
QStringList eventMessages(KorvaneData &data)
{
    QStringList out;
    for (const Record &r : data.db().query("SELECT Message FROM Eventlog ORDER BY UID"))
        out << r.text("Message");
    return out;
}

// An unusable file is reported once on stderr, refused on every later attempt, and reported usable
// again after RetryDatabase finds a good file in its place.
TEST(UnusableDatabase, IsSaidUntilTheFileCanBeUsedAgain)
{
    kvtest::TestHome home;
    {
        QFile f(home.file("Korvane.mdb"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("plain text\n").repeated(40));
    }
    // Capturing starts before KorvaneData exists, so the first report is caught.
    StderrCapture said;
    KorvaneData data;
    data.PrepareDatabase();
    // DatabaseProblem names the path and the reason; the reason text is not checked.
    EXPECT_TRUE(data.DatabaseProblem().startsWith("Database " + home.file("Korvane.mdb") + " cannot be used: "))
        << qPrintable(data.DatabaseProblem());
    // Later steps fail the same way; it is not said again within the minute.
    EXPECT_FALSE(data.EnsureConnected());
    EXPECT_FALSE(data.EnsureConnected());
    EXPECT_FALSE(data.DatabaseProblem().isEmpty());

    // The administrator puts a good database in its place.
    QFile::remove(home.file("Korvane.mdb"));
    {
        // A separate instance creates a fresh database at the freed path; leaving the scope closes
        // it.
        KorvaneData other;
        other.PrepareDatabase();
    }
    data.RetryDatabase(); // what the tick does, once a minute while the database cannot be used
    EXPECT_TRUE(data.DatabaseProblem().isEmpty()) << qPrintable(data.DatabaseProblem());
    const QString out = said.text();
    // Exactly one report despite PrepareDatabase and two EnsureConnected calls failing.
    EXPECT_EQ(out.count("error: Database " + home.file("Korvane.mdb") + " cannot be used: "), 1) << qPrintable(out);
    EXPECT_TRUE(out.contains("Database " + home.file("Korvane.mdb") + " is usable again\n")) << qPrintable(out);
}

// A database on a 1 MB disk of its own, and what the data layer says on stderr.
class FullDisk : public testing::Test {
protected:
    void SetUp() override
    {
        // SmallDisk mounts a 1 MB tmpfs, which needs root; without it the test fails here.
        ASSERT_TRUE(disk.mounted) << "mounting a tmpfs needs root";
        // The INI points MDBFile at the small disk before KorvaneData is created and reads it.
        home.writeIni("[Database]\nMDBFile=" + disk.file("Korvane.mdb") + "\n");
        data = std::make_unique<KorvaneData>();
        data->PrepareDatabase();
        ASSERT_TRUE(data->EnsureConnected());
        // Capturing starts after setup, so only what the test itself causes is counted.
        said = std::make_unique<StderrCapture>();
    }

    kvtest::TestHome home;
    // Members are destroyed in reverse order, so the capture and KorvaneData close before this
    // disk unmounts.
    kvtest::SmallDisk disk{"1m"};
    std::unique_ptr<KorvaneData> data;
    std::unique_ptr<StderrCapture> said;
};

TEST_F(FullDisk, RowsAreKeptInOrderAndWrittenWhenThereIsRoom)
{
    KorvaneData &data = *this->data;
    StderrCapture &said = *this->said;
    data.RecordEvent(EventType::Up, 0, "before the disk was full");
    EXPECT_TRUE(data.DatabaseProblem().isEmpty());

    disk.fill();
    // Record until the disk refuses a row (the write-ahead log may still have room at first).
    QStringList recorded{"before the disk was full"};
    const QString padding(200, '.');
    // At most 5000 attempts; the loop stops at the first row that went to the queue instead of the
    // file.
    for (int i = 0; i < 5000 && data.PendingRowCount() == 0; ++i) {
        recorded << QString("event %1 ").arg(i) + padding;
        data.RecordEvent(EventType::Warning, 1, recorded.last());
    }
    ASSERT_GT(data.PendingRowCount(), 0) << "the disk never filled";
    EXPECT_TRUE(data.DatabaseProblem().contains("full")) << qPrintable(data.DatabaseProblem());
    // History rows wait in the same queue, behind the events.
    data.RecordStat(1, 3);
    for (int i = 0; i < 3; ++i) {
        recorded << QString("while full %1").arg(i);
        data.RecordEvent(EventType::Failure, 1, recorded.last());
    }
    const int waiting = data.PendingRowCount();
    // At least the refused event, the stat row and the three failures are waiting.
    EXPECT_GE(waiting, 5);

    disk.free();
    // With room again, RetryDatabase writes the queue in the order recorded and empties it.
    data.RetryDatabase(); // what the next tick does
    EXPECT_EQ(data.PendingRowCount(), 0);
    EXPECT_TRUE(data.DatabaseProblem().isEmpty()) << qPrintable(data.DatabaseProblem());
    // Rows written before the disk filled and rows from the queue read back in recording order.
    EXPECT_EQ(eventMessages(data), recorded);
    EXPECT_EQ(data.db().scalar("SELECT State FROM Stats WHERE ServerUID=1").toInt(), 3);
    const QString out = said.text();
    EXPECT_EQ(out.count("error: Database " + disk.file("Korvane.mdb") + " cannot be used: database or disk is full"), 1)
        << qPrintable(out);
    // The reported count equals the rows that were waiting.
    EXPECT_TRUE(out.contains(QString("Wrote %1 kept event and history rows to the database\n").arg(waiting)))
        << qPrintable(out);
    EXPECT_TRUE(out.contains("Database " + disk.file("Korvane.mdb") + " is usable again")) << qPrintable(out);
}

// The queue holds kMaxPendingRows rows; each row past that drops the oldest waiting row and adds
// to DroppedRowCount.
TEST_F(FullDisk, QueueIsBoundedTheOldestAreDroppedAndCounted)
{
    KorvaneData &data = *this->data;
    StderrCapture &said = *this->said;
    disk.fill();
    const QString padding(200, '.');
    int i = 0;
    for (; i < 5000 && data.PendingRowCount() == 0; ++i)
        data.RecordEvent(EventType::Failure, 1, QString("filling %1 ").arg(i) + padding);
    ASSERT_GT(data.PendingRowCount(), 0) << "the disk never filled";
    // Sized so exactly 25 rows overflow: pending plus beyond equals the cap plus 25, e.g. 1
    // pending gives the cap plus 24 queued rows.
    const int beyond = KorvaneData::kMaxPendingRows + 25 - data.PendingRowCount();
    for (int k = 0; k < beyond; ++k)
        data.RecordEvent(EventType::Failure, 2, QString("queued %1").arg(k));
    EXPECT_EQ(data.PendingRowCount(), KorvaneData::kMaxPendingRows);
    EXPECT_EQ(data.DroppedRowCount(), 25);

    disk.free();
    data.RetryDatabase();
    EXPECT_EQ(data.PendingRowCount(), 0);
    // The newest rows are all there, in order, the last one last.
    const QStringList queued = [&] {
        QStringList out;
        // ServerUID 2 picks only the "queued" rows; the filling rows use ServerUID 1.
        for (const Record &r : data.db().query("SELECT Message FROM Eventlog WHERE ServerUID=2 ORDER BY UID"))
            out << r.text("Message");
        return out;
    }();
    ASSERT_FALSE(queued.isEmpty());
    EXPECT_EQ(queued.last(), QString("queued %1").arg(beyond - 1));
    // All queued rows survive unless more than the cap were queued; e.g. with 1 filling row
    // pending, 24 queued rows go with it and exactly the cap remain.
    EXPECT_EQ(queued.size(), std::min(beyond, KorvaneData::kMaxPendingRows));
    const QString out = said.text();
    // The expected text gives the limit as 10000, so kMaxPendingRows is expected to be 10000; the
    // drop is reported with a count of 1.
    EXPECT_TRUE(out.contains("error: Unwritten event and history rows exceed 10000: the oldest are dropped, 1 so far"))
        << qPrintable(out);
    EXPECT_TRUE(out.contains("Wrote 10000 kept event and history rows to the database; 25 older rows were dropped while the disk was full"))
        << qPrintable(out);
}

// A database damaged under the program that has it open (the pages it read are in
// its memory), with the backup the maintenance made of it beforehand.
struct Damage {
    // apply damages the file at the given path and returns whether it managed to.
    const char *name;
    std::function<bool(const QString &)> apply;
};

// Builds a file with 300 monitors, reopens it in a new KorvaneData, reads every row into memory,
// records one event and backs up the file before any damage.
class DamagedDatabase : public testing::TestWithParam<Damage> {
protected:
    void SetUp() override
    {
        {
            KorvaneData seed;
            seed.PrepareDatabase();
            ASSERT_TRUE(seed.EnsureConnected());
            // 300 names of 200 characters spread the table over many pages, so middle-page damage
            // lands inside table data.
            for (int i = 0; i < 300; ++i) {
                Record monitor;
                monitor.set("Monitor", 0);
                monitor.set("FriendlyName", QString(200, 'm'));
                ASSERT_GE(seed.db().insert("Monitors", monitor), 0);
            }
        }
        data = std::make_unique<KorvaneData>();
        data->PrepareDatabase();
        ASSERT_TRUE(data->EnsureConnected());
        bool ok = false;
        // Reading every FriendlyName loads the pages, so this connection keeps working from memory
        // after the file is damaged.
        data->db().scalar("SELECT sum(length(FriendlyName)) FROM Monitors", {}, &ok);
        ASSERT_TRUE(ok);
        data->RecordEvent(EventType::Up, 0, "before the damage");
        // The backup is written beside the database as Korvane.bck, the path the messages name.
        ASSERT_TRUE(data->db().backupTo(backup));
        said = std::make_unique<StderrCapture>();
    }

    kvtest::TestHome home;
    // Declared after home, so the home exists when the path is built from it.
    const QString path = home.file("Korvane.mdb");
    const QString backup = home.file("Korvane.bck");
    std::unique_ptr<KorvaneData> data;
    std::unique_ptr<StderrCapture> said;
};

// Returns an empty array when the file cannot be opened.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_P(DamagedDatabase, FoundByTheCyclesCheckNothingWrittenRowsKeptUntilRestored)
{
    KorvaneData &data = *this->data;
    ASSERT_TRUE(GetParam().apply(path));
    const QByteArray damaged = fileBytes(path);

    // The pages in memory hide the damage; the check the cycle starts with reads the file.
    EXPECT_THROW(data.RunMaintenance(), DatabaseError);
    // The one row kept is the "Database is damaged!" event, which is written to the log once the
    // file is restored.
    EXPECT_TRUE(data.DatabaseProblem().startsWith("Database " + path + " cannot be used: it is damaged; restore it from "
                                                  + backup + " (1 event and history rows kept in memory); "))
        << qPrintable(data.DatabaseProblem());
    data.RecordEvent(EventType::Warning, 1, "while damaged");
    data.RecordStat(1, 3);
    data.RecordEvent(EventType::Failure, 1, "still damaged");
    EXPECT_FALSE(data.EnsureConnected());
    data.RetryDatabase(); // the next tick looks at it again: still damaged, nothing written
    // The damage event plus the two events and the stat recorded since: 4 rows.
    EXPECT_EQ(data.PendingRowCount(), 4);
    EXPECT_TRUE(data.DatabaseProblem().contains(backup + " (4 event and history rows kept in memory); "))
        << qPrintable(data.DatabaseProblem());
    // The write-ahead log is not checkpointed into the damaged file on close, so its bytes stay
    // unchanged.
    data.CloseAll(); // what the end of the program does: the log is not moved into the file
    EXPECT_EQ(fileBytes(path), damaged);

    // The administrator restores the backup in place of the file and its log.
    for (const QString &file : {path, path + "-wal", path + "-shm"})
        QFile::remove(file);
    ASSERT_TRUE(QFile::copy(backup, path));
    EXPECT_TRUE(data.CheckDatabaseIntegrity()); // what the tick does once the minute is over
    data.RetryDatabase();
    EXPECT_EQ(data.PendingRowCount(), 0);
    EXPECT_TRUE(data.DatabaseProblem().isEmpty()) << qPrintable(data.DatabaseProblem());
    // Rows from before the damage, the damage event and the kept rows appear in the order
    // recorded.
    EXPECT_EQ(eventMessages(data), QStringList({"before the damage", "Database is damaged!", "while damaged", "still damaged"}));
    EXPECT_EQ(data.db().scalar("SELECT State FROM Stats WHERE ServerUID=1").toInt(), 3);
    const QString out = said->text();
    EXPECT_EQ(out.count("error: Database " + path + " cannot be used: it is damaged; restore it from " + backup), 1)
        << qPrintable(out);
    EXPECT_TRUE(out.contains("Database " + path + " is usable again")) << qPrintable(out);
}

// A fresh connection that meets the damage marks itself damaged and refuses any write, and
// reopening the file fails while it stays damaged.
TEST_P(DamagedDatabase, AnyStatementThatMeetsItEndsTheWritesUntilTheFileIsWhole)
{
    ASSERT_TRUE(GetParam().apply(path));
    // A connection that reads the file afresh meets the damage in its statements.
    Database reader;
    // Header damage may already make open fail; otherwise the full-table read is what runs into
    // it.
    if (reader.open(path, false)) {
        bool ok = true;
        reader.query("SELECT rowid, * FROM Monitors", {}, &ok);
        EXPECT_FALSE(ok);
    }
    EXPECT_TRUE(reader.isDamaged()) << qPrintable(reader.lastError());
    EXPECT_TRUE(reader.lastErrorIsFileFault());
    const QByteArray damaged = fileBytes(path);
    Record row;
    row.set("ErrorType", 1);
    row.set("Message", "after the damage");
    // insert returns a negative UID on failure, and the error counts as a fault of the file.
    EXPECT_LT(reader.insert("Eventlog", row), 0);
    EXPECT_TRUE(reader.lastErrorIsFileFault());
    reader.close();
    EXPECT_FALSE(reader.open(path, false));
    EXPECT_EQ(fileBytes(path), damaged);
    // No backup beside it: the message says so.
    QFile::remove(backup);
    // With the backup removed, the check fails and the message says there is no backup to restore
    // from.
    EXPECT_FALSE(data->CheckDatabaseIntegrity());
    EXPECT_TRUE(data->DatabaseProblem().startsWith("Database " + path + " cannot be used: it is damaged; there is no backup at "
                                                   + backup + " to restore it from (1 event and history rows kept in memory); "))
        << qPrintable(data->DatabaseProblem());
    data->CloseAll();
    EXPECT_EQ(fileBytes(path), damaged);
}

// Three kinds of damage: one page in the middle overwritten, the file cut to half its length, and
// the header overwritten.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedDatabase,
    testing::Values(Damage{"MiddlePageOverwritten", [](const QString &p) { return kvtest::OverwriteMiddlePage(p); }},
                    Damage{"TruncatedToHalf", kvtest::TruncateToHalf}, Damage{"HeaderOverwritten", kvtest::OverwriteHeader}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
