// What a configured database location is: a PostgreSQL URI, taken apart as libpq
// reads it and shown without its password, or a SQLite file that may not exist yet.
#include "DatabaseTarget.h"
#include "TestHome.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kv;

namespace {

struct UriCase {
    const char *value;
    const char *host, *user, *password, *databaseName;
    int port;
    QStringList options;
    const char *display;
};

void PrintTo(const UriCase &c, std::ostream *os)
{
    *os << c.value;
}

class ServerTarget : public testing::TestWithParam<UriCase> {};

TEST_P(ServerTarget, IsTakenApartAndShownWithoutItsPassword)
{
    const UriCase &c = GetParam();
    ASSERT_TRUE(DatabaseTarget::IsPostgresUri(QString::fromUtf8(c.value)));
    const DatabaseTarget t = DatabaseTarget::parse(QString::fromUtf8(c.value));
    EXPECT_TRUE(t.postgres);
    EXPECT_TRUE(t.file.isEmpty());
    EXPECT_EQ(t.host, QString::fromUtf8(c.host));
    EXPECT_EQ(t.user, QString::fromUtf8(c.user));
    EXPECT_EQ(t.password, QString::fromUtf8(c.password));
    EXPECT_EQ(t.databaseName, QString::fromUtf8(c.databaseName));
    EXPECT_EQ(t.port, c.port);
    EXPECT_EQ(t.options, c.options);
    EXPECT_EQ(t.display(), QString::fromUtf8(c.display));
    EXPECT_EQ(t.uriWithoutPassword(), t.display());
    // Only connecting tells whether a server answers: there is always something to open.
    EXPECT_TRUE(t.exists());
}

INSTANTIATE_TEST_SUITE_P(
    Uris, ServerTarget,
    testing::Values(
        UriCase{"postgresql://kv:s%40cret@db.example:5433/korvane?sslmode=require",
                "db.example",
                "kv",
                "s@cret",
                "korvane",
                5433,
                {"sslmode=require"},
                "postgresql://kv@db.example:5433/korvane?sslmode=require"},
        UriCase{"  POSTGRES://watch@10.0.0.5/board  ", "10.0.0.5", "watch", "", "board", -1, {}, "postgres://watch@10.0.0.5/board"},
        UriCase{"postgresql:///?host=/run/postgresql&port=6543&user=u&password=p&dbname=d&connect_timeout=3",
                "/run/postgresql",
                "u",
                "p",
                "d",
                6543,
                {"connect_timeout=3"},
                "postgresql:///?host=/run/postgresql&port=6543&user=u&dbname=d&connect_timeout=3"}));

TEST(FileTarget, ExistsOnlyOnceTheFileIsThereAndShowsItsPath)
{
    kvtest::TestHome home;
    for (const QString &value : {home.file(QStringLiteral("Korvane.mdb")), home.file(QStringLiteral("postgresql.mdb"))}) {
        SCOPED_TRACE(value.toStdString());
        EXPECT_FALSE(DatabaseTarget::IsPostgresUri(value));
        EXPECT_FALSE(DatabaseTarget::parse(value).postgres);
        EXPECT_EQ(DatabaseTarget::parse(value).file, value);
        EXPECT_EQ(DatabaseTarget::parse(value).display(), value);
        EXPECT_FALSE(DatabaseTarget::parse(value).exists());
        QFile file(value);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        EXPECT_TRUE(DatabaseTarget::parse(value).exists());
    }
}

// Where a SQLite file lies when MDBFile is not absolute: in the home, whatever the
// working directory is. The service, the board and the settings dialog read it so.
struct HomeCase {
    const char *value;
    const char *expected; // "~" stands for the home
};

void PrintTo(const HomeCase &c, std::ostream *os)
{
    *os << '"' << c.value << '"';
}

class FileInHome : public testing::TestWithParam<HomeCase> {};

TEST_P(FileInHome, IsTakenFromTheHomeNeverFromTheWorkingDirectory)
{
    const HomeCase &c = GetParam();
    const QString home = QStringLiteral("/srv/kv-home");
    EXPECT_EQ(DatabaseTarget::fileInHome(QString::fromUtf8(c.value), home),
              QString::fromUtf8(c.expected).replace(QLatin1Char('~'), home));
}

INSTANTIATE_TEST_SUITE_P(Values, FileInHome,
                         testing::Values(HomeCase{"Korvane.mdb", "~/Korvane.mdb"}, HomeCase{"my data.mdb", "~/my data.mdb"},
                                         HomeCase{"sub/Korvane.mdb", "~/sub/Korvane.mdb"},
                                         HomeCase{"./sub//Korvane.mdb", "~/sub/Korvane.mdb"},
                                         HomeCase{"../shared/Korvane.mdb", "/srv/shared/Korvane.mdb"},
                                         HomeCase{"/var/db/Korvane.mdb", "/var/db/Korvane.mdb"},
                                         HomeCase{"/var/db/../Korvane.mdb", "/var/db/../Korvane.mdb"}));

} // namespace
