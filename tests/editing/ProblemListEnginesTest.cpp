// The Problems view's rows and the find box's search on both engines: a SQLite file
// and a PostgreSQL server the test starts.
#include "KorvaneData.h"
#include "PostgresServer.h"
#include "ProblemList.h"
#include "Record.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

enum class Engine { Sqlite, Postgres };

// Each test runs once per engine. PostgreSQL uses a shared server with a fresh database
// "problems", and SQLite a file in the test home.
class ProblemEngines : public testing::TestWithParam<Engine> {
protected:
    void SetUp() override
    {
        if (GetParam() == Engine::Postgres) {
            QString why;
            server = kvtest::PostgresServer::shared(&why);
            // The reason the server could not be started is printed when the test stops.
            ASSERT_NE(server, nullptr) << qPrintable(why);
            location = server->createDatabase(QStringLiteral("problems"));
            ASSERT_FALSE(location.isEmpty());
        } else {
            location = home.file(QStringLiteral("Korvane.mdb"));
        }
        // MDBFile names either the file path or the location the server returned; PrepareDatabase
        // reads it from this INI file.
        home.writeIni(QStringLiteral("[Database]\nMDBFile=") + location + QLatin1Char('\n'));
        data.PrepareDatabase();
        ASSERT_TRUE(data.EnsureConnected()) << qPrintable(data.db().lastError());
    }

    // Returns the new row's id, or a negative value with the database error added to the test
    // failure.
    qint64 insert(const QString &table, const QVariantMap &fields)
    {
        kv::Record row;
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            row.set(it.key(), it.value());
        const qint64 id = data.db().insert(table, row);
        EXPECT_GE(id, 0) << qPrintable(data.db().lastError());
        return id;
    }
    // Adds a monitor and two Stats rows: state 1 at the start of 2024, then the given state at
    // since. The later row is what since must be read from.
    qint64 monitor(qint64 group, const QString &name, int state, const char *status, const char *since)
    {
        // The server text is the name lower-cased with spaces removed, plus ".example". The find
        // box matches on it.
        const qint64 uid = insert(QStringLiteral("Monitors"),
                                  {{"GroupUID", double(group)},
                                   {"Monitor", -1},
                                   {"FriendlyName", name},
                                   {"Server", name.toLower().remove(QLatin1Char(' ')) + QStringLiteral(".example")},
                                   {"StatusIcon", state},
                                   {"LastStatus", QString::fromUtf8(status)},
                                   {"ErrorCountLeft", 1},
                                   {"ServiceType", 6}});
        insert(QStringLiteral("Stats"),
               {{"ServerUID", double(uid)}, {"State", 1}, {"EntryDate", QStringLiteral("2024-01-01 00:00:00")}});
        insert(QStringLiteral("Stats"),
               {{"ServerUID", double(uid)}, {"State", state}, {"EntryDate", QString::fromLatin1(since)}});
        return uid;
    }

    kvtest::TestHome home;
    kvtest::PostgresServer *server = nullptr;
    QString location;
    kv::KorvaneData data;
};

TEST_P(ProblemEngines, ProblemsWorstAndOldestFirstAndFoundInAnyCase)
{
    const qint64 group = insert(QStringLiteral("Groups"), {{"GroupName", "Web"}, {"Description", "front"}});
    const qint64 fresh = monitor(group, QStringLiteral("Fresh failure"), 3, "down", "2024-06-15 09:00:00");
    const qint64 old = monitor(group, QStringLiteral("Old failure"), 3, "down", "2024-06-01 09:00:00");
    const qint64 retry = monitor(group, QStringLiteral("Ärger 100% a_b"), 2, "retry", "2024-05-01 09:00:00");
    const qint64 waits = monitor(group, QStringLiteral("Waits"), 0, "Dependency fail", "2024-04-01 09:00:00");
    monitor(group, QStringLiteral("Fine"), 1, "ok", "2024-04-01 09:00:00");
    monitor(group, QStringLiteral("Not yet"), 0, "", "2024-04-01 09:00:00");
    bool ok = false;
    const QList<kv::ProblemRow> rows = kv::ReadProblems(data.db(), &ok);
    ASSERT_TRUE(ok) << qPrintable(data.db().lastError());
    QList<qint64> order;
    for (const kv::ProblemRow &r : rows)
        order << r.uid;
    // State 3 comes before state 2, which comes before the state-0 "Dependency fail" row. Within a
    // state the oldest since comes first. "Fine" (state 1) and "Not yet" (state 0, empty status)
    // are not problems.
    EXPECT_EQ(order, (QList<qint64>{old, fresh, retry, waits}));
    ASSERT_EQ(rows.size(), 4);
    // since is taken from the later Stats row, not the first one of 2024-01-01.
    EXPECT_EQ(rows[0].since, QDateTime(QDate(2024, 6, 1), QTime(9, 0)));
    EXPECT_EQ(rows[0].group, QStringLiteral("Web"));
    EXPECT_EQ(rows[2].retriesLeft, 2);

    const struct {
        const char *typed;
        QList<qint64> found;
    } cases[] = {{"ÄRGER", {retry}}, {"100%", {retry}}, {"a_b", {retry}},
                 {"a%b", {}},        {"OLD", {old}},    {"freshfailure.EXAMPLE", {fresh}},
                 {"zzz", {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        QList<qint64> uids;
        // 500 is the most rows FindMonitors may return.
        for (const kv::FoundMonitor &f : kv::FindMonitors(data.db(), QString::fromUtf8(c.typed), 500, &ok))
            uids << f.uid;
        EXPECT_TRUE(ok) << qPrintable(data.db().lastError());
        EXPECT_EQ(uids, c.found);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, ProblemEngines, testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const testing::TestParamInfo<Engine> &info) {
                             // Names the instances so the failing engine shows in the test list.
                             return info.param == Engine::Sqlite ? "SQLite" : "PostgreSQL";
                         });

} // namespace
