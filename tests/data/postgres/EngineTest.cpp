// The data layer's behaviour, case by case, on a SQLite file and on a PostgreSQL
// server: the same statements must give the same results on both.
#include "KorvaneData.h"
#include "PostgresServer.h"
#include "RowPosts.h"
#include "Schema.h"
#include "TestHome.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace kv;

namespace {

// Which engine an Engines test runs on.
enum class Engine { Sqlite, Postgres };

// Names the two instantiations SQLite and PostgreSQL in the test output.
std::string engineName(const testing::TestParamInfo<Engine> &info)
{
    return info.param == Engine::Sqlite ? "SQLite" : "PostgreSQL";
}

// Parses the database text form of a time stamp; the format carries no zone, so the result is in
// local time.
QDateTime At(const char *text)
{
    return QDateTime::fromString(QLatin1String(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Takes the first space-separated word of each field definition, the column name: Server Text(200)
// gives Server.
QStringList definedNames(const QVector<FieldDef> &defs)
{
    QStringList out;
    for (const FieldDef &f : defs)
        out << QString::fromLatin1(f.definition).section(' ', 0, 0);
    return out;
}

// Each test gets a fresh home and a fresh database, on PostgreSQL a new database on the shared
// server and on SQLite a file in the home. The INI written into the home points MDBFile there, so
// every KorvaneData built later connects to it.
class Engines : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override
    {
        home = std::make_unique<kvtest::TestHome>();
        if (GetParam() == Engine::Postgres) {
            QString why;
            server = kvtest::PostgresServer::shared(&why);
            // A server that cannot be started fails the test with the reason given.
            ASSERT_NE(server, nullptr) << qPrintable(why);
            location = server->createDatabase(QStringLiteral("engines"));
            ASSERT_FALSE(location.isEmpty());
        } else {
            location = home->file(QStringLiteral("Korvane.mdb"));
        }
        home->writeIni(QStringLiteral("[Service]\nVerbose=1\n[Database]\nMDBFile=") + location + QLatin1Char('\n'));
    }

    // A data layer on the engine under test, prepared as a program starts.
    std::unique_ptr<KorvaneData> prepared()
    {
        auto d = std::make_unique<KorvaneData>();
        // Captures this, not a copy of clock, so a test that moves clock changes the time stamped
        // on later rows.
        d->SetClock([this] { return clock; });
        d->PrepareDatabase();
        // EXPECT and not ASSERT, since a helper returning a value cannot use ASSERT; the caller
        // still gets the data layer when the connection fails.
        EXPECT_TRUE(d->EnsureConnected()) << qPrintable(d->db().lastError());
        return d;
    }

    // Returns the new row's id, or a negative value on failure, which the EXPECT reports with the
    // engine's error.
    qint64 insert(KorvaneData &d, const QString &table, const QVariantMap &fields)
    {
        Record row;
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            row.set(it.key(), it.value());
        const qint64 id = d.db().insert(table, row);
        EXPECT_GE(id, 0) << qPrintable(d.db().lastError());
        return id;
    }

    // Runs sql with binds and returns field as text for each row, in order; a failed query gives
    // an empty list and a failure.
    QStringList column(KorvaneData &d, const QString &sql, const QString &field, const QVariantList &binds = {})
    {
        bool ok = false;
        QStringList out;
        for (const Record &r : d.db().query(sql, binds, &ok))
            out << r.text(field);
        EXPECT_TRUE(ok) << qPrintable(sql) << ": " << qPrintable(d.db().lastError());
        return out;
    }

    bool postgres() const { return GetParam() == Engine::Postgres; }

    std::unique_ptr<kvtest::TestHome> home;
    kvtest::PostgresServer *server = nullptr;
    QString location;
    QDateTime clock = At("2024-06-15 10:00:00");
};

TEST_P(Engines, SchemaFromNothingHasEveryTableAndFieldInOrder)
{
    auto d = prepared();
    EXPECT_TRUE(d->LastUpgrade().UpgradeFailures.isEmpty()) << qPrintable(d->LastUpgrade().UpgradeFailures.join('\n'));
    Database &db = d->db();
    QStringList tables = db.tables();
    // SQLite keeps its AUTOINCREMENT counters in sqlite_sequence, which belongs to no schema under
    // test.
    tables.removeAll(QStringLiteral("sqlite_sequence"));
    tables.sort();
    EXPECT_EQ(tables, QStringList({"Eventlog", "Groups", "Groups_", "Monitors", "Monitors_", "Settings", "Stats"}));
    EXPECT_EQ(db.fields("Monitors"), QStringList{"UID"} + definedNames(MonitorFields()));
    EXPECT_EQ(db.fields("Monitors_"), QStringList{"UID"} + definedNames(MonitorFields()));
    EXPECT_EQ(db.fields("Groups"), QStringList{"UID"} + definedNames(GroupFields()));
    // Settings has no UID column of its own.
    EXPECT_EQ(db.fields("Settings"), definedNames(SettingsFields()));
    EXPECT_EQ(db.fields("Eventlog"), QStringList({"UID", "ErrorType", "ServerUID", "EntryDate", "Message"}));
    EXPECT_EQ(db.fields("Stats"), QStringList({"UID", "ServerUID", "EntryDate", "State"}));

    // Names read back are spelled as the schema lists them, booleans stay -1/0, dates text.
    const qint64 uid = insert(*d, "Monitors",
                              {{"Server", "alpha"},
                               {"Monitor", -1},
                               {"LastCheck", "2024-06-15 09:59:58"},
                               {"MailToSecondary", "b@example.org"},
                               {"GroupUID", 3.0}});
    const QList<Record> rows = db.select("Monitors", "WHERE UID=?", {uid});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().fieldNames(), QStringList{"UID"} + definedNames(MonitorFields()));
    // Booleans come back as -1 and 0 on both engines, dates as the same text.
    EXPECT_EQ(rows.first().value("Monitor").toInt(), -1);
    EXPECT_EQ(rows.first().text("LastCheck"), "2024-06-15 09:59:58");
    EXPECT_EQ(rows.first().dateTime("LastCheck"), At("2024-06-15 09:59:58"));
    EXPECT_EQ(rows.first().real("GroupUID"), 3.0);
    EXPECT_EQ(rows.first().rowId(), uid);
    // Counters assigned by the engine: one more each time, also after a UID given by hand.
    const qint64 next = insert(*d, "Monitors", {{"Server", "beta"}});
    EXPECT_EQ(next, uid + 1);
    EXPECT_EQ(insert(*d, "Monitors", {{"UID", 40}, {"Server", "given"}}), 40);
    EXPECT_EQ(insert(*d, "Monitors", {{"Server", "after"}}), 41);
}

TEST_P(Engines, OlderSchemaGetsTheMissingFieldsAndASecondUpgradeIssuesNoDdl)
{
    {
        Database db;
        ASSERT_TRUE(db.open(location)) << qPrintable(db.lastError());
        const SqlDialect &sql = db.dialect();
        // The old layout is built through the dialect, so the same statements make it on both
        // engines.
        ASSERT_TRUE(db.exec(sql.createTable("Monitors", "UID AutoIncrement"))) << qPrintable(db.lastError());
        ASSERT_TRUE(db.exec(sql.addColumn("Monitors", "Server Text(200)"))) << qPrintable(db.lastError());
        ASSERT_TRUE(db.exec(sql.addColumn("Monitors", "Monitor Bit"))) << qPrintable(db.lastError());
        ASSERT_TRUE(db.exec(sql.createTable("Settings", "SMTPHOST1 Text(250)"))) << qPrintable(db.lastError());
        Record old;
        old.set("Server", "kept");
        old.set("Monitor", -1);
        ASSERT_EQ(db.insert("Monitors", old), 1) << qPrintable(db.lastError());
    }
    auto d = prepared();
    EXPECT_TRUE(d->LastUpgrade().UpgradeFailures.isEmpty()) << qPrintable(d->LastUpgrade().UpgradeFailures.join('\n'));
    // More than 100 statements were needed to fill in the missing tables and fields.
    EXPECT_GT(d->LastUpgrade().DdlStatementsIssued, 100);
    // Existing columns keep their places and the missing ones follow in schema order; the filter
    // drops exactly Server and Monitor, which were already there.
    EXPECT_EQ(d->db().fields("Monitors"),
              QStringList({"UID", "Server", "Monitor"})
                  + definedNames(MonitorFields()).filter(QRegularExpression("^(?!Server$|Monitor$)")));
    EXPECT_EQ(column(*d, "SELECT Server FROM Monitors WHERE Monitor<>0", "Server"), QStringList{"kept"});
    // The counter goes on after the old row's id 1.
    EXPECT_EQ(insert(*d, "Monitors", {{"Server", "new"}}), 2);

    auto again = prepared();
    // On a schema that is already complete the upgrade issues no statement at all.
    EXPECT_EQ(again->LastUpgrade().DdlStatementsIssued, 0);
    EXPECT_TRUE(again->LastUpgrade().UpgradeFailures.isEmpty());
}

TEST_P(Engines, ProgramsStartingTogetherUpgradeOnce)
{
    // Four programs open an empty database at the same moment: one lays it out, the others wait.
    QStringList failures[4];
    int ddl[4] = {};
    std::vector<std::thread> programs;
    for (int i = 0; i < 4; ++i) {
        programs.emplace_back([&, i] {
            KorvaneData d;
            d.PrepareDatabase();
            failures[i] = d.LastUpgrade().UpgradeFailures;
            ddl[i] = d.LastUpgrade().DdlStatementsIssued;
        });
    }
    for (auto &t : programs)
        t.join();
    int layouts = 0;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(failures[i].isEmpty()) << i << ": " << qPrintable(failures[i].join('\n'));
        // A bool added to an int counts 1 for each thread that laid out the schema.
        layouts += ddl[i] > 0;
    }
    EXPECT_EQ(layouts, 1);
}

TEST_P(Engines, ConflictingPostFailsAndLeavesTheOtherSessionsValue)
{
    auto service = prepared();
    auto console = prepared();
    // LastStatus is stored null, so the later fresh post also shows that null compares equal to
    // null in the post's check.
    const qint64 uid =
        insert(*service, "Monitors",
               {{"Server", "alpha"}, {"StatusIcon", 1}, {"LastStatus", QVariant(QMetaType::fromType<QString>())}});
    QList<Record> mine = service->db().select("Monitors", "WHERE UID=?", {uid});
    QList<Record> theirs = console->db().select("Monitors", "WHERE UID=?", {uid});
    ASSERT_EQ(mine.size(), 1);
    ASSERT_EQ(theirs.size(), 1);
    theirs.first().set("Server", "edited");
    ASSERT_TRUE(console->db().post("Monitors", theirs.first())) << qPrintable(console->db().lastError());
    mine.first().set("StatusIcon", 3);
    // The console changed only Server, and this post changes only StatusIcon, yet it fails: the
    // row no longer holds the values this copy read.
    EXPECT_FALSE(service->db().post("Monitors", mine.first()));
    EXPECT_EQ(service->db().lastError(), "the row was changed or deleted by another session");
    // The engine is usable after the failed post; a fresh read posts (null compares equal to null).
    QList<Record> fresh = service->db().select("Monitors", "WHERE UID=?", {uid});
    fresh.first().set("StatusIcon", 3);
    EXPECT_TRUE(service->db().post("Monitors", fresh.first())) << qPrintable(service->db().lastError());
    // The console's edit of Server survives the service's later post.
    EXPECT_EQ(column(*console, "SELECT Server, StatusIcon FROM Monitors WHERE UID=?", "Server", {uid}), QStringList{"edited"});
    EXPECT_EQ(column(*console, "SELECT StatusIcon FROM Monitors WHERE UID=?", "StatusIcon", {uid}), QStringList{"3"});
}

// Rows posted together (on a server one statement for up to 32) end as posted one
// by one, in a transaction as the walk's batch is: counts around the statement's
// size, rows changing different fields, a null written, a row another session
// changed and one it deleted after the read kept as they are and said, the rows
// around them posted, and a row read but not posted left alone.
TEST_P(Engines, RowsPostedTogetherEndAsPostedOneByOne)
{
    auto service = prepared();
    auto console = prepared();
    Database &db = service->db();
    constexpr int most = RowPosts::kMaxRows;
    // Counts just around one statement's worth of rows and around two and four; each round inserts
    // count + 1 rows, the last one read but never posted.
    for (int count : {1, 2, most - 1, most, most + 1, 63, 64, 65, 130}) {
        SCOPED_TRACE(count);
        qint64 first = -1;
        for (int i = 0; i <= count; ++i) {
            const qint64 uid = insert(*service, "Monitors",
                                      {{"Server", QString("host %1").arg(i)}, {"StatusIcon", 1}, {"FriendlyName", "named"}});
            // Remembers the first id of this round, since earlier rounds left their rows in the
            // table.
            first = first < 0 ? uid : first;
        }
        QList<Record> rows = db.select("Monitors", "WHERE UID>=? ORDER BY UID", {first});
        ASSERT_EQ(rows.size(), count + 1);
        // From count 3 on, the middle row is changed and the last posted row deleted by the
        // console: count 31 gives rows 15 and 30. Smaller counts have neither.
        const int changedElsewhere = count >= 3 ? count / 2 : -1, deletedElsewhere = count >= 3 ? count - 1 : -1;
        std::vector<Record *> posted;
        for (int i = 0; i < count; ++i) {
            Record &r = rows[i];
            // StatusIcon alternates 2 and 3, every third row sets LastStatus and every fifth nulls
            // FriendlyName, so rows of one statement change different fields.
            r.set("StatusIcon", 2 + i % 2);
            if (i % 3 == 0)
                r.set("LastStatus", QString("status %1").arg(i));
            if (i % 5 == 0)
                r.set("FriendlyName", QVariant(QMetaType::fromType<QString>()));
            r.set("LastPass", "2024-06-15 10:00:00");
            posted.push_back(&r);
        }
        if (changedElsewhere >= 0) {
            QList<Record> theirs = console->db().select("Monitors", "WHERE UID=?", {rows[changedElsewhere].real("UID")});
            ASSERT_EQ(theirs.size(), 1);
            theirs.first().set("Server", "edited");
            ASSERT_TRUE(console->db().post("Monitors", theirs.first())) << qPrintable(console->db().lastError());
            ASSERT_TRUE(console->db().remove("Monitors", rows[deletedElsewhere]));
        }

        // The posts run inside the caller's transaction, as the walk's batch does.
        ASSERT_TRUE(db.exec("BEGIN IMMEDIATE")) << qPrintable(db.lastError());
        const std::vector<RowPosts::Outcome> outcome = RowPosts(db, "Monitors").post(posted);
        ASSERT_TRUE(db.exec("COMMIT")) << qPrintable(db.lastError());

        ASSERT_EQ(outcome.size(), size_t(count));
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const double uid = rows[i].real("UID");
            const QList<Record> now = console->db().select("Monitors", "WHERE UID=?", {uid});
            if (i == changedElsewhere || i == deletedElsewhere) {
                EXPECT_FALSE(outcome[size_t(i)].posted);
                EXPECT_EQ(outcome[size_t(i)].error, "the row was changed or deleted by another session");
                EXPECT_TRUE(rows[i].isModified()); // for the caller to cancel
                if (i == deletedElsewhere) {
                    EXPECT_TRUE(now.isEmpty());
                } else {
                    ASSERT_EQ(now.size(), 1);
                    EXPECT_EQ(now.first().text("Server"), "edited");
                    // The other session's edit stays and none of this batch's values reached that
                    // row.
                    EXPECT_EQ(now.first().integer("StatusIcon"), 1);
                    EXPECT_TRUE(now.first().isNull("LastPass"));
                }
                continue;
            }
            EXPECT_TRUE(outcome[size_t(i)].posted) << qPrintable(outcome[size_t(i)].error);
            EXPECT_FALSE(rows[i].isModified());
            ASSERT_EQ(now.size(), 1);
            EXPECT_EQ(now.first().text("Server"), QString("host %1").arg(i));
            EXPECT_EQ(now.first().integer("StatusIcon"), 2 + i % 2);
            // text() of a null gives an empty string, so rows that never set LastStatus compare
            // equal to QString().
            EXPECT_EQ(now.first().text("LastStatus"), i % 3 == 0 ? QString("status %1").arg(i) : QString());
            EXPECT_EQ(now.first().isNull("FriendlyName"), i % 5 == 0);
            EXPECT_EQ(now.first().text("LastPass"), "2024-06-15 10:00:00");
        }
        // The row read but not posted keeps its values.
        const QList<Record> untouched = console->db().select("Monitors", "WHERE UID=?", {rows[count].real("UID")});
        ASSERT_EQ(untouched.size(), 1);
        EXPECT_EQ(untouched.first().integer("StatusIcon"), 1);
        EXPECT_TRUE(untouched.first().isNull("LastPass"));
    }
}

TEST_P(Engines, EventFiltersMatchWithoutRegardToCaseAndLimit)
{
    auto d = prepared();
    const qint64 alpha = insert(*d, "Monitors", {{"Server", "Alpha.example"}, {"FriendlyName", "Web Front"}});
    d->RecordEvent(EventType::NotifyPrimaryFailed, double(alpha), "Disk FULL on Alpha");
    // The clock moves a second between events, so EntryDate orders them.
    clock = clock.addSecs(1);
    d->RecordEvent(EventType::Notified, double(alpha), "back up");
    clock = clock.addSecs(1);
    d->RecordEvent(EventType::System, 0, "Database Cleanup Ended!");
    const QString joined =
        "SELECT Eventlog.Message AS Message FROM Eventlog LEFT JOIN Monitors ON Eventlog.ServerUID = Monitors.UID ";
    // LIKE matches without case on both engines, so %full% finds FULL; the ESCAPE clause names
    // backslash as the escape character.
    EXPECT_EQ(column(*d, joined + "WHERE Eventlog.Message LIKE ? ESCAPE '\\' ORDER BY Eventlog.EntryDate DESC", "Message",
                     {"%full%"}),
              QStringList{"Disk FULL on Alpha"});
    // The system event joins no monitor, so its joined names are null and neither LIKE holds; the
    // monitor's two events come back newest first.
    EXPECT_EQ(column(*d, joined + "WHERE Monitors.FriendlyName LIKE ? OR Monitors.Server LIKE ? ORDER BY Eventlog.EntryDate DESC",
                     "Message", {"%web%", "%WEB%"}),
              (QStringList{"back up", "Disk FULL on Alpha"}));
    // UID DESC settles ties between equal dates; LIMIT 2 keeps the newest two.
    EXPECT_EQ(column(*d, joined + "ORDER BY Eventlog.EntryDate DESC, Eventlog.UID DESC LIMIT ?", "Message", {2}),
              (QStringList{"Database Cleanup Ended!", "back up"}));
    EXPECT_EQ(column(*d, "SELECT Message FROM Eventlog WHERE ServerUID=0 AND EntryDate>=?", "Message", {"2024-06-15 10:00:02"}),
              QStringList{"Database Cleanup Ended!"});
    // Texts sort without regard to case, as the board and the lists want.
    insert(*d, "Monitors", {{"Server", "beta"}, {"FriendlyName", "apple"}});
    // NOCASE puts apple before Web Front; by character code W would come first.
    EXPECT_EQ(column(*d, "SELECT FriendlyName FROM Monitors ORDER BY FriendlyName COLLATE NOCASE", "FriendlyName"),
              (QStringList{"apple", "Web Front"}));
    EXPECT_EQ(column(*d, "SELECT Server FROM Monitors WHERE FriendlyName=? COLLATE NOCASE", "Server", {"WEB FRONT"}),
              QStringList{"Alpha.example"});
    // Nulls sort first, as on SQLite, ascending and descending.
    insert(*d, "Monitors", {{"Server", "gamma"}});
    // gamma has no FriendlyName; its null sorts before every text.
    EXPECT_EQ(column(*d, "SELECT Server FROM Monitors ORDER BY FriendlyName COLLATE NOCASE, Server DESC", "Server"),
              (QStringList{"gamma", "beta", "Alpha.example"}));
    // Descending, lowercase apple sorts above Web Front because a has a higher character code than
    // W, and the null, as the smallest value, comes last.
    EXPECT_EQ(column(*d, "SELECT Server FROM Monitors ORDER BY FriendlyName DESC LIMIT ?", "Server", {3}),
              (QStringList{"beta", "Alpha.example", "gamma"})); // by character code, as SQLite compares
}

TEST_P(Engines, StagedEditsArePickedUpAndDroppedForDeletedRows)
{
    auto d = prepared();
    const qint64 uid =
        insert(*d, "Monitors", {{"Server", "old"}, {"Monitor", -1}, {"LastEdit", "2024-06-01 00:00:00"}, {"StatusIcon", 2}});
    // Two staged edits of one row with different LastEdit, and one for a UID no monitor has.
    insert(*d, "Monitors_",
           {{"UID", double(uid)}, {"Server", "first edit"}, {"Monitor", 0}, {"LastEdit", "2024-06-10 00:00:00"}});
    insert(*d, "Monitors_",
           {{"UID", double(uid)}, {"Server", "second edit"}, {"Monitor", 0}, {"LastEdit", "2024-06-11 00:00:00"}});
    insert(*d, "Monitors_", {{"UID", 999.0}, {"Server", "gone"}, {"LastEdit", "2024-06-11 00:00:00"}});
    // Pickup applies the latest edit, takes its Monitor flag, keeps StatusIcon 2 although the
    // staged rows hold it null, and empties Monitors_, the row for the missing UID included.
    d->PickupMonitors();
    EXPECT_EQ(column(*d, "SELECT Server FROM Monitors WHERE UID=?", "Server", {uid}), QStringList{"second edit"});
    EXPECT_EQ(column(*d, "SELECT Monitor FROM Monitors WHERE UID=?", "Monitor", {uid}), QStringList{"0"});
    EXPECT_EQ(column(*d, "SELECT StatusIcon FROM Monitors WHERE UID=?", "StatusIcon", {uid}), QStringList{"2"});
    EXPECT_EQ(d->db().scalar("SELECT count(*) FROM Monitors_").toInt(), 0);

    const qint64 group = insert(*d, "Groups", {{"GroupName", "Web"}, {"LastEdit", "2024-06-01 00:00:00"}});
    insert(*d, "Groups_", {{"UID", double(group)}, {"GroupName", "Web servers"}, {"LastEdit", "2024-06-12 00:00:00"}});
    d->PickupGroups();
    EXPECT_EQ(column(*d, "SELECT GroupName FROM Groups", "GroupName"), QStringList{"Web servers"});
}

TEST_P(Engines, MaintenanceBacksUpCompactsAndRemovesOldEvents)
{
    auto d = prepared();
    const qint64 uid = insert(*d, "Monitors", {{"Server", "alpha"}});
    // The cutoff is the start of the day 30 days before the clock: the entry one second before
    // that midnight goes, the one exactly at it stays.
    insert(*d, "Eventlog",
           {{"ErrorType", 5}, {"ServerUID", double(uid)}, {"EntryDate", "2024-05-15 23:59:59"}, {"Message", "monitor old"}});
    insert(*d, "Eventlog",
           {{"ErrorType", 5}, {"ServerUID", double(uid)}, {"EntryDate", "2024-05-16 00:00:00"}, {"Message", "monitor at cutoff"}});
    // A system event past the 60-day limit.
    insert(*d, "Eventlog",
           {{"ErrorType", 2}, {"ServerUID", 0.0}, {"EntryDate", "2024-04-15 12:00:00"}, {"Message", "system old"}});
    // The last cleanup lies before the latest 03:00 the schedule names, so one is due at the
    // clock's time, with backup, compaction and both removals turned on.
    insert(*d, "Settings",
           {{"LOGDB", -1},
            {"CleanupWhen", 1},
            {"CleanupDay", 6},
            {"CleanupAt", "1899-12-30 03:00:00"},
            {"LastCleanUp", "2024-06-14 03:00:00"},
            {"CompressDatabase", -1},
            {"BackupDatabase", -1},
            {"RemoveLog", -1},
            {"RemoveLogDays", 30},
            {"RemoveSystem", -1},
            {"RemoveSystemDays", 60}});
    // On PostgreSQL the backup is named after the database, on SQLite after the data file with
    // .bck as suffix, both in the home.
    const QString backup =
        postgres() ? home->file(DatabaseTarget::parse(location).databaseName + ".bck") : home->file("Korvane.bck");
    d->LoadSettings();
    d->RunMaintenance();
    d->EnsureConnected();
    // Types 7 and 8 are the cleanup's own messages, each step said in order.
    EXPECT_EQ(column(*d, "SELECT ErrorType, Message FROM Eventlog WHERE ErrorType IN (7, 8) ORDER BY UID", "Message"),
              (QStringList{"Starting Database Cleanup......", "Database compression completed!", "Log entries cleaned up!",
                           "System event entries cleaned up!", "Database Cleanup Ended!"}));
    // Of the old events only the one at the cutoff is left.
    EXPECT_EQ(column(*d, "SELECT Message FROM Eventlog WHERE ErrorType IN (2, 5) ORDER BY UID", "Message"),
              QStringList{"monitor at cutoff"});
    // LastCleanUp moves to the clock's time.
    EXPECT_EQ(FromDbTime(d->db().scalar("SELECT LastCleanUp FROM Settings")), clock);
    ASSERT_TRUE(QFileInfo::exists(backup)) << qPrintable(backup);
    // No .part file may be left beside the finished backup.
    EXPECT_FALSE(QFileInfo::exists(backup + ".part"));
    // 0x777 keeps the owner, group and other digits of Qt's permission flags: read and write for
    // the owner, read for the group, nothing for others.
    EXPECT_EQ(QFileInfo(backup).permissions() & 0x777, QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    if (postgres()) {
        // A dump the server's own tool reads back, with the events from before the cleanup.
        QProcess list;
        // The restore tool lists the event table's data from the dump; the old event must be in
        // it.
        list.start("/usr/lib/postgresql/15/bin/pg_restore", {"--data-only", "--table=eventlog", "--file=-", backup});
        ASSERT_TRUE(list.waitForFinished(60000));
        EXPECT_TRUE(list.readAllStandardOutput().contains("monitor old"));
    }
    // The password never reaches a trace.
    EXPECT_FALSE(home->readFile("Korvane-TRACK.log").contains(kvtest::PostgresServer::password()));
}

// Rows the cycle, the console and the board find one by one: each statement
// finds them through an index, also in a database laid out by an older version.
TEST_P(Engines, UpgradeIndexesWhatRowsAreFoundBy)
{
    {
        Database db;
        ASSERT_TRUE(db.open(location)) << qPrintable(db.lastError());
        const SqlDialect &sql = db.dialect();
        // Tables of an older layout with only their UID, and Monitors with GroupUID added, holding
        // three rows.
        for (const char *table : {"Monitors", "Groups", "Eventlog", "Stats"})
            ASSERT_TRUE(db.exec(sql.createTable(table, "UID AutoIncrement"))) << qPrintable(db.lastError());
        for (const char *table : {"Monitors_", "Groups_"})
            ASSERT_TRUE(db.exec(sql.createTable(table, "UID Double"))) << qPrintable(db.lastError());
        ASSERT_TRUE(db.exec(sql.createTable("Settings", "SMTPHOST1 Text(250)"))) << qPrintable(db.lastError());
        ASSERT_TRUE(db.exec(sql.addColumn("Monitors", "GroupUID Double"))) << qPrintable(db.lastError());
        for (int i = 0; i < 3; ++i) {
            Record old;
            old.set("GroupUID", 1.0);
            ASSERT_GE(db.insert("Monitors", old), 1) << qPrintable(db.lastError());
        }
    }
    auto d = prepared();
    EXPECT_TRUE(d->LastUpgrade().UpgradeFailures.isEmpty()) << qPrintable(d->LastUpgrade().UpgradeFailures.join('\n'));
    Database &db = d->db();
    // A full scan is what the planner is left with only when no index serves.
    if (postgres()) {
        // With sequential scans off the planner takes an index whenever one serves, so a Seq Scan
        // in the plan means none does.
        ASSERT_TRUE(db.exec("SET enable_seqscan = off"));
    }
    const char *statements[] = {
        "SELECT rowid AS kv_rowid, * FROM Monitors WHERE rowid=?", // the walk, the post
        "UPDATE Monitors SET StatusIcon=? WHERE rowid=?",
        "UPDATE Settings SET SMTPHOST1=? WHERE rowid=?",
        "DELETE FROM Monitors_ WHERE rowid=?", // pickup
        "DELETE FROM Groups_ WHERE rowid=?",
        "DELETE FROM Eventlog WHERE rowid=?",
        "DELETE FROM Stats WHERE rowid=?",
        "UPDATE Groups SET GroupName=? WHERE rowid=?",
        "SELECT UID FROM Monitors WHERE GroupUID=?",  // the console's group
        "SELECT Count(*) FROM Monitors_ WHERE UID=?", // staged edits
        "SELECT * FROM Groups_ WHERE UID=? ORDER BY LastEdit DESC LIMIT 1",
    };
    for (const char *statement : statements) {
        // Values written in: PostgreSQL prepares no EXPLAIN.
        const QString sql = QString::fromLatin1(statement).replace('?', '1');
        bool ok = false;
        QStringList plan;
        for (const Record &r : db.query((postgres() ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + sql, {}, &ok))
            plan << r.text(postgres() ? r.fieldNames().first() : QStringLiteral("detail"));
        ASSERT_TRUE(ok) << statement << ": " << qPrintable(db.lastError());
        const QString joined = plan.join(" | ");
        // SQLite reports a full table scan as a step beginning SCAN, an index lookup as SEARCH;
        // the pattern finds SCAN at the start of any joined step.
        EXPECT_FALSE(joined.contains(postgres() ? QRegularExpression("Seq Scan") : QRegularExpression("^SCAN |\\| SCAN ")))
            << statement << ": " << qPrintable(joined);
    }
    // The rows the older version wrote are posted by their identity as before.
    QList<Record> rows = db.select("Monitors", "WHERE rowid=?", {2});
    ASSERT_EQ(rows.size(), 1);
    rows.first().set("GroupUID", 7.0);
    EXPECT_TRUE(db.post("Monitors", rows.first())) << qPrintable(db.lastError());
    // The row found by rowid 2 is the one whose UID is 2.
    EXPECT_EQ(column(*d, "SELECT UID FROM Monitors WHERE GroupUID=?", "UID", {7.0}), QStringList{"2"});
}

// Every Engines test runs once on each engine.
INSTANTIATE_TEST_SUITE_P(Both, Engines, testing::Values(Engine::Sqlite, Engine::Postgres), engineName);

// ---------------------------------------------------------------- PostgreSQL only

class PostgresOnly : public testing::Test {
protected:
    // Each test gets its own database on the shared server and an INI pointing at it.
    void SetUp() override
    {
        QString why;
        server = kvtest::PostgresServer::shared(&why);
        ASSERT_NE(server, nullptr) << qPrintable(why);
        location = server->createDatabase(QStringLiteral("pgonly"));
        home.writeIni(QStringLiteral("[Service]\nVerbose=1\n[Database]\nMDBFile=") + location + QLatin1Char('\n'));
    }
    kvtest::TestHome home;
    kvtest::PostgresServer *server = nullptr;
    QString location;
};

TEST_F(PostgresOnly, RowsWrittenWhileTheServerIsDownAreKeptAndWrittenAfter)
{
    KorvaneData d;
    d.PrepareDatabase();
    ASSERT_TRUE(d.EnsureConnected());
    d.LoadSettings();
    d.RecordEvent(EventType::NotifyPrimaryFailed, 1, "before the outage");
    // Stops the server under an open connection.
    ASSERT_TRUE(server->stop());
    // The connection is gone: the rows wait in memory, the problem is said without the password.
    d.RecordEvent(EventType::NotifyPrimaryFailed, 1, "during the outage");
    d.RecordStat(1, 2);
    EXPECT_EQ(d.PendingRowCount(), 3); // with the type 7 event of the failed connect
    EXPECT_FALSE(d.DatabaseProblem().isEmpty())
        << qPrintable(d.db().lastError()) << qPrintable(home.readFile("Korvane-TRACK.log"));
    EXPECT_FALSE(d.DatabaseProblem().contains(kvtest::PostgresServer::password())) << qPrintable(d.DatabaseProblem());
    // The problem names the server by its URI with the password taken out.
    EXPECT_TRUE(d.DatabaseProblem().contains("postgresql://korvane@127.0.0.1")) << qPrintable(d.DatabaseProblem());
    QString why;
    ASSERT_TRUE(server->restart(&why)) << qPrintable(why);
    // The next ticks reconnect and write what was kept, in order.
    for (int tick = 0; tick < 30 && d.PendingRowCount() > 0; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        d.RetryDatabase();
        d.RecordEvent(EventType::System, 0, QStringLiteral("tick %1").arg(tick));
    }
    EXPECT_EQ(d.PendingRowCount(), 0);
    EXPECT_TRUE(d.DatabaseProblem().isEmpty()) << qPrintable(d.DatabaseProblem());
    QStringList messages;
    for (const Record &r : d.db().query("SELECT Message FROM Eventlog WHERE ErrorType=5 ORDER BY UID"))
        messages << r.text("Message");
    // The two events stored with ErrorType 5 are written in the order they were recorded.
    EXPECT_EQ(messages, (QStringList{"before the outage", "during the outage"}));
    EXPECT_EQ(d.db().scalar("SELECT count(*) FROM Stats WHERE State=2").toInt(), 1);
    // One type 7 event for each connect that failed while it was down.
    EXPECT_GE(d.db()
                  .scalar("SELECT count(*) FROM Eventlog WHERE ErrorType=7 AND Message=?",
                          {"Failed to connect to Korvane database!"})
                  .toInt(),
              1);
    EXPECT_FALSE(home.readFile("Korvane-TRACK.log").contains(kvtest::PostgresServer::password()));
}

// Another connection holds a monitor's row and the event table in an open
// transaction (a program frozen in the middle of its writes): the post fails
// within the bound, the event waits in memory, the problem is said, and all is
// written once the lock is gone.
TEST_F(PostgresOnly, LockHeldByAnotherConnectionFailsWithinTheBoundAndKeepsTheRows)
{
    // ServerWaitSeconds=1 bounds how long a statement waits for a lock.
    home.writeIni(QStringLiteral("[Service]\nVerbose=1\n[Database]\nMDBFile=") + location
                  + QStringLiteral("\nServerWaitSeconds=1\n"));
    KorvaneData d;
    d.PrepareDatabase();
    ASSERT_TRUE(d.EnsureConnected());
    d.LoadSettings();
    Record monitor;
    monitor.set("Server", "alpha");
    monitor.set("StatusIcon", 1);
    const qint64 uid = d.db().insert("Monitors", monitor);
    ASSERT_GT(uid, 0) << qPrintable(d.db().lastError());
    QList<Record> rows = d.db().select("Monitors", "WHERE UID=?", {uid});
    ASSERT_EQ(rows.size(), 1);

    // Held far longer than the bound; without one the post would wait all of it.
    kvtest::HeldTransaction frozen(location,
                                   {QStringLiteral("UPDATE Monitors SET FriendlyName='held' WHERE UID=%1").arg(uid),
                                    QStringLiteral("LOCK TABLE Eventlog IN EXCLUSIVE MODE")},
                                   20000);
    ASSERT_TRUE(frozen.error().isEmpty()) << qPrintable(frozen.error());
    QElapsedTimer waited;
    waited.start();
    rows.first().set("StatusIcon", 3);
    // The wait ends at the one-second bound, far below 10 s, and is classed as a file fault, not
    // as a lost connection, so the connection is kept.
    EXPECT_FALSE(d.db().post("Monitors", rows.first()));
    EXPECT_LT(waited.elapsed(), 10000);
    EXPECT_TRUE(d.db().lastErrorIsFileFault()) << qPrintable(d.db().lastError());
    EXPECT_FALSE(d.db().lastErrorIsConnectionLoss());

    waited.restart();
    // The insert into Eventlog meets the exclusive table lock, fails within the bound and is kept
    // in memory.
    d.RecordEvent(EventType::NotifyPrimaryFailed, double(uid), "while held");
    EXPECT_LT(waited.elapsed(), 10000);
    EXPECT_EQ(d.PendingRowCount(), 1);
    // Said once for both statements; the database itself is not in trouble.
    EXPECT_EQ(home.readFile("Korvane-TRACK.log").count(QRegularExpression("FAILURE: .*held by another connection: .*lock timeout")), 1)
        << qPrintable(home.readFile("Korvane-TRACK.log"));
    EXPECT_TRUE(d.DatabaseProblem().isEmpty()) << qPrintable(d.DatabaseProblem());
    // The same connection goes on with what is not held.
    EXPECT_EQ(d.db().scalar("SELECT StatusIcon FROM Monitors WHERE UID=?", {uid}).toInt(), 1);

    frozen.release();
    // Once the lock is released, retries write the kept event.
    for (int tick = 0; tick < 30 && d.PendingRowCount() > 0; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        d.RetryDatabase();
    }
    EXPECT_EQ(d.PendingRowCount(), 0);
    EXPECT_TRUE(d.DatabaseProblem().isEmpty()) << qPrintable(d.DatabaseProblem());
    EXPECT_EQ(d.db().scalar("SELECT count(*) FROM Eventlog WHERE Message='while held'").toInt(), 1);
    QList<Record> fresh = d.db().select("Monitors", "WHERE UID=?", {uid});
    ASSERT_EQ(fresh.size(), 1);
    fresh.first().set("StatusIcon", 3);
    // A fresh read posts now that no lock holds the row.
    EXPECT_TRUE(d.db().post("Monitors", fresh.first())) << qPrintable(d.db().lastError());
}

// A statement posting rows together that fails writes none of them: a row held
// by a frozen connection fails them all within the bound (the server is not
// usable now, as for one post), and the batch's transaction goes on; a value a
// column cannot take fails its own row only, as one by one.
TEST_F(PostgresOnly, FailedStatementOfRowsPostedTogetherWritesNoneOfThem)
{
    // Same one-second bound as before.
    home.writeIni(QStringLiteral("[Service]\nVerbose=1\n[Database]\nMDBFile=") + location
                  + QStringLiteral("\nServerWaitSeconds=1\n"));
    KorvaneData d;
    d.PrepareDatabase();
    ASSERT_TRUE(d.EnsureConnected());
    Database &db = d.db();
    QVariantList uids;
    for (const char *server : {"alpha", "beta", "gamma"}) {
        Record monitor;
        monitor.set("Server", server);
        monitor.set("StatusIcon", 1);
        monitor.set("MonitorCount", 0);
        uids << db.insert("Monitors", monitor);
        ASSERT_GT(uids.last().toLongLong(), 0) << qPrintable(db.lastError());
    }
    const auto states = [&] {
        QStringList out;
        bool ok = false;
        for (const Record &r : db.query("SELECT StatusIcon, MonitorCount FROM Monitors ORDER BY UID", {}, &ok))
            out << r.text("StatusIcon") + "/" + r.text("MonitorCount");
        EXPECT_TRUE(ok) << qPrintable(db.lastError());
        return out;
    };
    QList<Record> rows = db.select("Monitors", "ORDER BY UID");
    ASSERT_EQ(rows.size(), 3);
    std::vector<Record *> posted;
    for (Record &r : rows) {
        r.set("StatusIcon", 3);
        r.set("MonitorCount", 2);
        posted.push_back(&r);
    }
    {
        // Only the middle row is locked by the frozen connection.
        kvtest::HeldTransaction frozen(
            location, {QStringLiteral("UPDATE Monitors SET FriendlyName='held' WHERE UID=%1").arg(uids[1].toLongLong())}, 20000);
        ASSERT_TRUE(frozen.error().isEmpty()) << qPrintable(frozen.error());
        // The posts run inside an open transaction, which their failure must not end.
        ASSERT_TRUE(db.exec("BEGIN")) << qPrintable(db.lastError());
        const std::vector<RowPosts::Outcome> outcome = RowPosts(db, "Monitors").post(posted);
        ASSERT_EQ(outcome.size(), size_t(3));
        for (const RowPosts::Outcome &o : outcome) {
            EXPECT_FALSE(o.posted);
            // All three fail though only one row is held, since they went in one statement.
            EXPECT_TRUE(o.error.contains("lock timeout")) << qPrintable(o.error);
        }
        EXPECT_TRUE(db.lastErrorIsServerWait());
        // The transaction goes on, without a half of the statement.
        EXPECT_EQ(states(), (QStringList{"1/0", "1/0", "1/0"}));
        // COMMIT still succeeds: the transaction was not aborted by the failed statement.
        EXPECT_TRUE(db.exec("COMMIT")) << qPrintable(db.lastError());
    }
    EXPECT_EQ(states(), (QStringList{"1/0", "1/0", "1/0"}));

    // MonitorCount gets text it cannot take; only that row fails, its error naming the value.
    rows[1].set("MonitorCount", "many");
    const std::vector<RowPosts::Outcome> outcome = RowPosts(db, "Monitors").post(posted);
    ASSERT_EQ(outcome.size(), size_t(3));
    EXPECT_TRUE(outcome[0].posted) << qPrintable(outcome[0].error);
    EXPECT_FALSE(outcome[1].posted);
    EXPECT_TRUE(outcome[1].error.contains("many")) << qPrintable(outcome[1].error);
    EXPECT_TRUE(outcome[2].posted) << qPrintable(outcome[2].error);
    // The other two rows are written; the failed one keeps its old values.
    EXPECT_EQ(states(), (QStringList{"3/2", "1/0", "3/2"}));
}

TEST_F(PostgresOnly, ReadOnlyConnectionAndUnreachableServerSayWhy)
{
    {
        KorvaneData d;
        // A first data layer lays out the schema and is destroyed before the board connects.
        d.PrepareDatabase();
    }
    Database board;
    ASSERT_TRUE(board.open(location, false, true)) << qPrintable(board.lastError());
    // The board's connection is opened read-only, so the DELETE is refused.
    EXPECT_FALSE(board.exec("DELETE FROM Eventlog"));
    // The password may come from a password file named in the URI, as libpq reads one.
    const QString passfile = home.file("pgpass");
    {
        QFile f(passfile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // libpq's password file line is host:port:database:user:password, with * matching any
        // database.
        f.write(
            QStringLiteral("127.0.0.1:%1:*:korvane:%2\n").arg(server->port()).arg(kvtest::PostgresServer::password()).toUtf8());
        // libpq ignores a password file that group or others may read, so only the owner may.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    QString withoutPassword = location;
    withoutPassword.replace(":" + kvtest::PostgresServer::password() + "@", "@");
    Database byFile;
    // With the password taken out of the URI, the connection must find it in the file.
    EXPECT_TRUE(byFile.open(withoutPassword + "?sslmode=disable&passfile=" + passfile, false, true))
        << qPrintable(byFile.lastError());
    EXPECT_EQ(byFile.scalar("SELECT count(*) FROM Monitors").toInt(), 0);
    Database nowhere;
    // Port 1 is not the server's port, and connect_timeout bounds the wait.
    const QString unreachable =
        "postgresql://korvane:" + kvtest::PostgresServer::password() + "@127.0.0.1:1/none?connect_timeout=3";
    EXPECT_FALSE(nowhere.open(unreachable));
    EXPECT_TRUE(nowhere.lastErrorIsConnectionLoss());
    EXPECT_FALSE(nowhere.lastError().contains(kvtest::PostgresServer::password())) << qPrintable(nowhere.lastError());
    // The display name keeps user, host, port, database and options but drops the password.
    EXPECT_EQ(nowhere.displayName(), "postgresql://korvane@127.0.0.1:1/none?connect_timeout=3");
}

} // namespace
