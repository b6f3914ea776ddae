// The board's page from real database files made by the data layer: the lines,
// the colours, the cell patch, the rebuild gate and where the database is found.
#include "BoardPicture.h"
#include "BoardRenderer.h"
#include "BoardTestDb.h"
#include "IniFile.h"
#include "TestHome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <gtest/gtest.h>

using kvtest::BoardTestDb;
using kvtest::MonitorRow;

// Lines print one to a row in failure messages.
std::ostream &operator<<(std::ostream &os, const QStringList &lines)
{
    // Each line is preceded by a newline and two spaces. An empty list prints nothing.
    for (const QString &l : lines)
        os << "\n  " << l.toStdString();
    return os;
}

namespace {

// Each test gets a fresh TestHome, so the Korvane.mdb file and the INI file in it never carry over
// from another test.
class BoardRender : public testing::Test {
protected:
    QString dbPath() const { return home.file(QStringLiteral("Korvane.mdb")); }

    // A new rebuilder on each call means its gate never skips. A non-Rebuilt outcome fails the
    // test, but the lines are still returned so the failure message can show them.
    QStringList rebuild(const kv::BoardLayout &layout = kv::BoardLayout())
    {
        kv::BoardRebuilder rebuilder;
        QStringList lines;
        const auto result = rebuilder.rebuild(lines, layout, dbPath());
        EXPECT_EQ(result.outcome, kv::BoardRebuilder::Outcome::Rebuilt);
        return lines;
    }

    // Lines of one kind: the cell openings (SUID) and group openings (MUID).
    static QStringList Markers(const QStringList &lines)
    {
        // Keeps document order, so a group's MUID line comes before its cells' SUID lines, as
        // BoardColours relies on.
        QStringList out;
        for (const QString &l : lines)
            if (l.contains(QLatin1String("SUID=")) || l.contains(QLatin1String("MUID=")))
                out << l;
        return out;
    }

    kvtest::TestHome home;
};

// srv1 has two enabled monitors and gets a row of its own in the shared part. srv2 and srv3 have
// one each and share the [Non Grouped] row. srv2 has no friendly name, so its cell shows the
// server name.
TEST_F(BoardRender, PageOfOneGroupWithSharedAndSingleServers)
{
    BoardTestDb db(dbPath());
    const qint64 g = db.addGroup(QStringLiteral("Web"), QStringLiteral("Front"));
    // The last value is the UID the cell's SUID marker carries: this row becomes SUID=2 with the
    // yellow BBBB00 of state 2.
    db.addMonitor(MonitorRow{g, QStringLiteral("srv1"), QStringLiteral("HTTPS"), 2, true, {}, 2});
    db.addMonitor(MonitorRow{g, QStringLiteral("srv1"), QStringLiteral("HTTP"), 1, true, {}, 1});
    db.addMonitor(MonitorRow{g, QStringLiteral("srv2"), std::nullopt, 0, true, {}, 3});
    db.addMonitor(MonitorRow{g, QStringLiteral("srv3"), QStringLiteral("SMTP"), 1, true, {}, 4});
    db.close();

    // Shared cells are in name order, so HTTP comes before HTTPS. Single servers are taken in
    // descending server order, so srv3's SMTP comes before srv2. The group is 999900 because its
    // highest state is 2.
    const QStringList expected = {
        R"(<body topmargin="0" marginheight="0" leftmargin="0" marginwidth="0">)",
        R"(<Table bgcolor="#000000" height="100%" cellpadding="0" cellspacing="1" border="0" Width="100%">)",
        R"(<TR valign="middle"><TD align="center" MUID=1! bgcolor="#999900">)",
        R"(<Table cellpadding="0" cellspacing="1" border="0" Width="100%"><TR><TD align="center">)",
        R"(<Font Face="Arial" size ="2" Color="000000"><B>Web (Front))",
        R"(<Table cellpadding="0" cellspacing="0" border="0" Width="100%">)",
        R"(<tr><td align="Left" valign="top">)",
        R"(<Table cellpadding="0" cellspacing="0" border="0" Width="100%"><TR align="Left" Valign="top">)",
        R"(<TD width="150"><Font Face="Arial" size ="1" Color="000000"><B>[srv1]</B></TD>)",
        R"(<TD><Table cellpadding="0" cellspacing="1" border="0" Width="100%"><TR align="Left" Valign="top">)",
        R"(<TD align="center" SUID=1! bgcolor="#00BB00">)",
        R"(<Font Face="Arial" size ="1" Color="000000">HTTP</TD>)",
        R"(<TD align="center" SUID=2! bgcolor="#BBBB00">)",
        R"(<Font Face="Arial" size ="1" Color="000000">HTTPS</TD>)",
        R"(</TR></Table>)",
        R"(</TD></TR></Table>)",
        R"(</tr></td>)",
        R"(<tr><td>)",
        R"(<Table cellpadding="0" cellspacing="0" border="0" Width="100%"><TR align="Left" Valign="top">)",
        R"(<TD width="150"><Font Face="Arial" size ="1" Color="000000"><B>[Non Grouped]</B></TD>)",
        R"(<TD><Table cellpadding="0" cellspacing="1" border="0" Width="100%"><TR align="Left" Valign="top">)",
        R"(<TD align="center" SUID=4! bgcolor="#00BB00">)",
        R"(<Font Face="Arial" size ="1" Color="000000">SMTP</TD>)",
        R"(<TD align="center" SUID=3! bgcolor="#00BB00">)",
        R"(<Font Face="Arial" size ="1" Color="000000">srv2</TD>)",
        R"(</TD></TR></Table>)",
        R"(</TR></Table>)",
        R"(</tr></td>)",
        R"(</TD></TR></Table>)",
        R"(</TD></TR></Table>)",
        R"(</Table>)",
    };
    // The rebuild is run a second time only to print the actual page when the comparison fails.
    EXPECT_EQ(rebuild(), expected) << rebuild();
}

// The caption and the server label take Font2Color with their own face and size. The monitor cells
// take Font1Color with the monitor face and size.
TEST_F(BoardRender, FontPrefixesTakeTheirOwnKeys)
{
    BoardTestDb db(dbPath());
    const qint64 g = db.addGroup(QStringLiteral("G"), QStringLiteral("D"));
    db.addMonitor(g, QStringLiteral("a"), QStringLiteral("m1"));
    db.addMonitor(g, QStringLiteral("a"), QStringLiteral("m2"));
    db.close();
    kv::BoardLayout l;
    l.CaptionFace = QStringLiteral("Cap");
    l.CaptionSize = QStringLiteral("5");
    l.ServerFace = QStringLiteral("Srv");
    l.ServerSize = QStringLiteral("3");
    l.MonitorFace = QStringLiteral("Mon");
    l.MonitorSize = QStringLiteral("4");
    l.Font1Color = QStringLiteral("111111");
    l.Font2Color = QStringLiteral("222222");
    const QStringList lines = rebuild(l);
    EXPECT_TRUE(lines.contains(R"(<Font Face="Cap" size ="5" Color="222222"><B>G (D))")) << lines;
    EXPECT_TRUE(lines.contains(R"(<TD width="150"><Font Face="Srv" size ="3" Color="222222"><B>[a]</B></TD>)")) << lines;
    EXPECT_TRUE(lines.contains(R"(<Font Face="Mon" size ="4" Color="111111">m1</TD>)")) << lines;
}

// Groups sort by name without letter case and, for equal names, by description descending, so
// alpha (b) comes before Alpha (a) and both before beta. Groups with no enabled monitor do not
// appear.
TEST_F(BoardRender, GroupsInNameOrderWithDescriptionsDescendingAndOnlyEnabledMonitors)
{
    BoardTestDb db(dbPath());
    const qint64 b = db.addGroup(QStringLiteral("beta"), QStringLiteral("x"));
    const qint64 a1 = db.addGroup(QStringLiteral("Alpha"), QStringLiteral("a"));
    const qint64 a2 = db.addGroup(QStringLiteral("alpha"), QStringLiteral("b"));
    const qint64 off = db.addGroup(QStringLiteral("Aardvark"), QStringLiteral("all off"));
    // A group with no monitors at all: it must not show up either.
    db.addGroup(QStringLiteral("Empty"));
    for (qint64 g : {b, a1, a2})
        db.addMonitor(g, QStringLiteral("s"), QStringLiteral("m"));
    db.addMonitor(MonitorRow{off, QStringLiteral("s"), QStringLiteral("off"), 3, false});
    // A monitor written with 1 for true is still enabled.
    db.addMonitor(MonitorRow{b, QStringLiteral("t"), QStringLiteral("one"), 1, true, 1});
    db.addMonitor(MonitorRow{b, QStringLiteral("u"), QStringLiteral("disabled"), 3, false});
    db.close();

    QStringList groupsSeen;
    const QStringList lines = rebuild();
    for (const QString &l : lines)
        if (l.contains(QLatin1String("MUID=")))
            groupsSeen << l.section(QLatin1String("MUID="), 1).section(QLatin1Char('!'), 0, 0);
    // The group UIDs are read from the MUID markers in page order.
    EXPECT_EQ(groupsSeen, (QStringList{QString::number(a2), QString::number(a1), QString::number(b)}));
    // The monitor stored with 1 as its enabled value appears exactly once.
    EXPECT_TRUE(lines.filter(QLatin1String(">one</TD>")).size() == 1) << lines;
    EXPECT_TRUE(lines.filter(QLatin1String("disabled")).isEmpty()) << lines;
    // No line may contain off. That excludes both the disabled monitor and the description all
    // off, so the group whose only monitor is disabled is absent entirely.
    EXPECT_TRUE(lines.filter(QLatin1String("off")).isEmpty()) << lines;
}

// WEB1 and web1 merge into one server with cells a and b, so it is shared. o'brien has two
// monitors and is shared too. The name containing quotes and SQL words is a single server with one
// cell. Each name must reach the queries as a bound value to match its own rows.
TEST_F(BoardRender, ServersCompareWithoutLetterCaseAndReachSqlOnlyAsValues)
{
    BoardTestDb db(dbPath());
    const qint64 g = db.addGroup(QStringLiteral("G"));
    db.addMonitor(g, QStringLiteral("WEB1"), QStringLiteral("a"));
    db.addMonitor(g, QStringLiteral("web1"), QStringLiteral("b"));
    db.addMonitor(g, QStringLiteral("o'brien"), QStringLiteral("q1"));
    db.addMonitor(g, QStringLiteral("o'brien"), QStringLiteral("q2"));
    db.addMonitor(g, QStringLiteral("x' OR '1'='1"), QStringLiteral("inj"));
    db.close();
    const QStringList lines = rebuild();
    // One row for WEB1/web1 with both monitors, one for o'brien, the odd name alone.
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("\\[(WEB1|web1)\\]"))).size(), 1) << lines;
    // The quote in the server name survives into the label, and the label appears once.
    EXPECT_EQ(lines.filter(QLatin1String("[o'brien]")).size(), 1) << lines;
    for (const char *name : {">a</TD>", ">b</TD>", ">q1</TD>", ">q2</TD>", ">inj</TD>"})
        EXPECT_EQ(lines.filter(QLatin1String(name)).size(), 1) << name << lines;
}

// Names are HTML-escaped, and = is written as &#61;. A monitor named like a cell marker therefore
// cannot be taken for one when the page is patched.
TEST_F(BoardRender, NamesAreShownAsTextNeverAsMarkupOrMarkers)
{
    BoardTestDb db(dbPath());
    const qint64 g = db.addGroup(QStringLiteral("<b>bold</b>"), QStringLiteral("a&b"));
    db.addMonitor(MonitorRow{g, QStringLiteral("s1"), QStringLiteral("SUID=9! bgcolor"), 1, true, {}, 9});
    db.addMonitor(MonitorRow{g, QStringLiteral("s2"), QStringLiteral("x"), 1, true, {}, 5});
    db.close();
    QStringList lines = rebuild();
    EXPECT_TRUE(lines.contains(R"(<Font Face="Arial" size ="2" Color="000000"><B>&lt;b&gt;bold&lt;/b&gt; (a&amp;b))")) << lines;
    EXPECT_TRUE(lines.contains(R"(<Font Face="Arial" size ="1" Color="000000">SUID&#61;9! bgcolor</TD>)")) << lines;
    const QStringList before = lines;
    // State 3 for UID 9 in group g. Exactly two lines change: the real cell marker, which turns
    // red, and the group marker, which goes from 009900 to 990000. The name line that spells
    // SUID&#61;9! is left alone.
    kv::PatchCell(lines, kv::BoardLayout(), 3, QString::number(g), QStringLiteral("9"));
    int changed = 0;
    for (int i = 0; i < lines.size(); ++i)
        changed += lines[i] != before[i];
    EXPECT_EQ(changed, 2) << "the cell of UID 9 and its group, not the name line" << lines;
}

// State values of the monitors of one group -> group colour and cell colours.
struct ColourCase {
    // One state per monitor. Each monitor is on its own server.
    std::vector<int> states;
    // The group's bgcolor without the #.
    const char *group;
    // The cells' colours. They are compared sorted, so layout order does not matter.
    std::vector<const char *> cells;
};

// Reuses BoardRender's home and rebuild(), with one parameter per case.
class BoardColours : public BoardRender, public testing::WithParamInterface<ColourCase> {};

TEST_P(BoardColours, CellsAndGroupTakeTheColoursOfTheirStates)
{
    const ColourCase &c = GetParam();
    BoardTestDb db(dbPath());
    const qint64 g = db.addGroup(QStringLiteral("G"));
    int n = 0;
    for (int s : c.states) {
        // Distinct servers put every monitor in the singles row, each with one cell.
        db.addMonitor(g, QStringLiteral("srv%1").arg(n), QStringLiteral("m%1").arg(n), s);
        ++n;
    }
    db.close();
    const QStringList markers = Markers(rebuild());
    // One group marker plus one marker per monitor, because all monitors are enabled.
    ASSERT_EQ(markers.size(), int(c.states.size()) + 1) << markers;
    EXPECT_TRUE(markers[0].endsWith(QStringLiteral("bgcolor=\"#%1\">").arg(QLatin1String(c.group)))) << markers;
    QStringList cellColours;
    // Takes the six characters after the first #, which is the marker's bgcolor.
    for (int i = 1; i < markers.size(); ++i)
        cellColours << markers[i].section(QLatin1String("#"), 1).left(6);
    QStringList expected;
    for (const char *e : c.cells)
        expected << QLatin1String(e);
    cellColours.sort();
    expected.sort();
    EXPECT_EQ(cellColours, expected);
}

// Traced from the cases: state 1 gives cell 00BB00, 2 gives BBBB00, 3 gives BB0000, and 0 or 7
// give 00BB00. The group takes the dark colour of its highest state (1 gives 009900, 2 gives
// 999900, 3 gives 990000). When that highest state is not 1, 2 or 3, as for {0} or {7}, the group
// is 888888.
INSTANTIATE_TEST_SUITE_P(
    States, BoardColours,
    testing::Values(ColourCase{{0}, "888888", {"00BB00"}}, ColourCase{{0, 0}, "888888", {"00BB00", "00BB00"}},
                    ColourCase{{1}, "009900", {"00BB00"}}, ColourCase{{0, 1}, "009900", {"00BB00", "00BB00"}},
                    ColourCase{{1, 2}, "999900", {"00BB00", "BBBB00"}},
                    ColourCase{{2, 3, 1}, "990000", {"BBBB00", "BB0000", "00BB00"}}, ColourCase{{7}, "888888", {"00BB00"}}));

// A database with its tables but no rows, and a file holding only an unrelated table, both give
// the same four-line empty page.
TEST_F(BoardRender, EmptyDatabaseAndForeignFilesGiveTheEmptyPage)
{
    {
        // The scope ends BoardTestDb before any rebuild reads the file.
        BoardTestDb db(dbPath());
    }
    const QStringList expected = {
        R"(<Table Width="100%" Height="100%" Border="0"><TR><TD align="Center">)",
        R"(<Font Color="#EEEEEE" Size="2">Database is currently empty, waiting for next run.)",
        R"(</TD></TR>)",
        R"(</Table>)",
    };
    // The rebuild replaces whatever the lines held with the empty page.
    EXPECT_EQ(rebuild(), expected);

    // A database without the tables: the failed group query counts as no rows.
    QFile::remove(dbPath());
    {
        // A new file at the same path whose only table is one the board never reads.
        kv::Database other;
        ASSERT_TRUE(other.open(dbPath(), true));
        other.exec(QStringLiteral("CREATE TABLE unrelated (x)"));
    }
    // The failed group query gives no groups, and no groups renders as the empty page.
    EXPECT_EQ(rebuild(), expected);
}

// A missing file replaces the lines with the not-found page naming the full path. No rebuild time
// is recorded and the gate stays open, so the next announcement tries again straight away.
TEST_F(BoardRender, MissingFileShowsNotFoundAndKeepsTheGateOpen)
{
    const QString missing = home.file(QStringLiteral("nowhere.mdb"));
    kv::BoardRebuilder rebuilder;
    // The old content must be replaced, not appended to.
    QStringList lines = {QStringLiteral("old")};
    const auto result = rebuilder.rebuild(lines, kv::BoardLayout(), missing);
    EXPECT_EQ(result.outcome, kv::BoardRebuilder::Outcome::NotFound);
    const QStringList expected = {
        R"(<Table Width="100%" Height="100%"><TR><TD align="Center"><TR><TD>)",
        QStringLiteral("<Font Color=\"#FF0000\" Size=\"2\">Database \"%1\" not found!!!!!").arg(missing),
        R"(</TD></TR></Table>)",
    };
    EXPECT_EQ(lines, expected);
    // lastRebuild stays invalid because nothing was read.
    EXPECT_FALSE(rebuilder.lastRebuild().isValid());
    EXPECT_TRUE(rebuilder.gateOpen());
}

// A file that is not a database fails to connect. The outcome is ConnectFailed and the lines are
// kept, so the board keeps its previous page.
TEST_F(BoardRender, UnreadableFileLeavesThePageAsItWas)
{
    QFile f(dbPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 bytes of x: a file exists but has no database header.
    f.write(QByteArray(4096, 'x'));
    f.close();
    kv::BoardRebuilder rebuilder;
    QStringList lines = {QStringLiteral("previous page")};
    EXPECT_EQ(rebuilder.rebuild(lines, kv::BoardLayout(), dbPath()).outcome, kv::BoardRebuilder::Outcome::ConnectFailed);
    // Even a failed connection must not touch the caller's lines.
    EXPECT_EQ(lines, QStringList{QStringLiteral("previous page")});
    EXPECT_FALSE(rebuilder.lastRebuild().isValid());
}

// The rebuild must read without writing and must drop its connection. The file's SHA-256 is
// unchanged, the list of Qt SQL connection names is the same afterwards, and no -journal file is
// left beside the database.
TEST_F(BoardRender, RebuildReadsWithoutChangingTheFileAndHoldsNoConnection)
{
    BoardTestDb db(dbPath());
    const qint64 g = db.addGroup(QStringLiteral("G"));
    db.addMonitor(g, QStringLiteral("s"), QStringLiteral("m"));
    db.close();
    // Hashes the whole file as it is on disk at that moment.
    auto digest = [this] {
        QFile f(dbPath());
        f.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray before = digest();
    const QStringList connectionsBefore = QSqlDatabase::connectionNames();
    rebuild();
    EXPECT_EQ(digest(), before);
    EXPECT_EQ(QSqlDatabase::connectionNames(), connectionsBefore);
    // A -journal file would mean the board opened a write transaction.
    EXPECT_FALSE(QFileInfo::exists(dbPath() + QStringLiteral("-journal")));
}

// The test database keeps its connection and an open transaction that sets every StatusIcon to 1.
// The board must still read the committed state 3 and show one BB0000 cell, so the writer's open
// transaction must not block it.
TEST_F(BoardRender, RebuildWhileTheServiceHoldsTheFileOpenInWalMode)
{
    BoardTestDb db(dbPath());
    const qint64 g = db.addGroup(QStringLiteral("G"));
    db.addMonitor(g, QStringLiteral("s"), QStringLiteral("m"), 3);
    // The writer keeps its connection and an uncommitted change: the board sees the committed rows.
    ASSERT_TRUE(db.db().exec(QStringLiteral("BEGIN")));
    db.db().exec(QStringLiteral("UPDATE Monitors SET StatusIcon=1"));
    // The rebuild runs while the writer's transaction is still open.
    const QStringList lines = rebuild();
    EXPECT_EQ(lines.filter(QLatin1String("bgcolor=\"#BB0000\"")).size(), 1) << lines;
    // Rolled back so the file is left as the rows were written.
    db.db().exec(QStringLiteral("ROLLBACK"));
}

// ---- the cell patch

class BoardPatch : public testing::Test {
protected:
    // Two groups (UID 1 and 12) with monitors UID 1 and 12 in group 1 and UID 2 in group 12.
    static QStringList Page(const char *group1Colour, const char *group12Colour)
    {
        // The page is rendered from a snapshot with no group status set, so both group markers
        // carry 888888. The loop below swaps that for each group's starting colour.
        kv::BoardSnapshot s;
        kv::BoardGroup g1;
        g1.uid = QStringLiteral("1");
        g1.name = QStringLiteral("one");
        // Monitor UIDs 1 and 12 share a group, and groups 1 and 12 sit side by side. A marker
        // matched by prefix alone would hit the wrong line.
        g1.singles = {kv::BoardServer{QStringLiteral("a"), {kv::BoardCell{QStringLiteral("1"), QStringLiteral("m1"), 1}}},
                      kv::BoardServer{QStringLiteral("b"), {kv::BoardCell{QStringLiteral("12"), QStringLiteral("m12"), 1}}}};
        kv::BoardGroup g12;
        g12.uid = QStringLiteral("12");
        g12.name = QStringLiteral("twelve");
        g12.singles = {kv::BoardServer{QStringLiteral("c"), {kv::BoardCell{QStringLiteral("2"), QStringLiteral("m2"), 1}}}};
        // Group 1 renders before group 12.
        s << g1 << g12;
        QStringList lines = kv::RenderBoard(s, kv::BoardLayout());
        for (QString &l : lines) {
            if (l.contains(QLatin1String("MUID=1!")))
                l.replace(QLatin1String("888888"), QLatin1String(group1Colour));
            if (l.contains(QLatin1String("MUID=12!")))
                l.replace(QLatin1String("888888"), QLatin1String(group12Colour));
        }
        return lines;
    }

    // Returns the six characters after the first =\"# on the first line holding the marker, or an
    // empty string when no line holds it. The ! in the marker keeps SUID=1! from matching
    // SUID=12!.
    static QString Colour(const QStringList &lines, const QString &marker)
    {
        for (const QString &l : lines)
            if (l.contains(marker))
                return l.section(QLatin1String("=\"#"), 1).left(6);
        return QString();
    }
};

// The group's colour before the patch, the state patched in, and the colours expected afterwards.
struct PatchCase {
    const char *groupBefore;
    int state;
    const char *cellAfter;
    const char *groupAfter;
};

class BoardPatchStates : public BoardPatch, public testing::WithParamInterface<PatchCase> {};

// The cell always takes the light colour of its new state. The group only moves up the rank grey,
// green, yellow, red and never down.
TEST_P(BoardPatchStates, CellTakesTheStateAndTheGroupOnlyDarkens)
{
    const PatchCase &c = GetParam();
    // Group 12 starts green and must still be green afterwards.
    QStringList lines = Page(c.groupBefore, "009900");
    ASSERT_TRUE(kv::PatchCell(lines, kv::BoardLayout(), c.state, QStringLiteral("1"), QStringLiteral("1")));
    // PatchCell returns true for states 1 to 3.
    EXPECT_EQ(Colour(lines, QStringLiteral("SUID=1!")), QLatin1String(c.cellAfter));
    EXPECT_EQ(Colour(lines, QStringLiteral("MUID=1!")), QLatin1String(c.groupAfter));
    // Neighbours whose UIDs start with the same digit stay as they were.
    EXPECT_EQ(Colour(lines, QStringLiteral("SUID=12!")), QLatin1String("00BB00"));
    EXPECT_EQ(Colour(lines, QStringLiteral("MUID=12!")), QLatin1String("009900"));
}

// {009900, 2}: yellow outranks green, so the group turns 999900. {990000, 1}: green ranks below
// red, so the group stays red while the cell turns 00BB00. 123456 is ranked with grey.
INSTANTIATE_TEST_SUITE_P(Transitions, BoardPatchStates,
                         testing::Values(PatchCase{"990000", 2, "BBBB00", "990000"}, // a warning in a red group
                                         PatchCase{"999900", 1, "00BB00", "999900"}, // success never lightens
                                         PatchCase{"990000", 1, "00BB00", "990000"}, PatchCase{"009900", 3, "BB0000", "990000"},
                                         PatchCase{"009900", 2, "BBBB00", "999900"}, PatchCase{"999900", 3, "BB0000", "990000"},
                                         PatchCase{"888888", 1, "00BB00", "009900"},   // grey ranks below green
                                         PatchCase{"123456", 1, "00BB00", "009900"})); // an unknown colour too

// 0, 4 and -1 make PatchCell return false and leave every line unchanged, including the group's.
TEST_F(BoardPatch, OtherStatesChangeNothing)
{
    for (int state : {0, 4, -1}) {
        QStringList lines = Page("009900", "009900");
        const QStringList before = lines;
        EXPECT_FALSE(kv::PatchCell(lines, kv::BoardLayout(), state, QStringLiteral("1"), QStringLiteral("1")));
        EXPECT_EQ(lines, before) << state;
    }
}

// The ! after the UID ends the marker, so patching 12 leaves monitor 1 and group 1 green. Both 12s
// turn red.
TEST_F(BoardPatch, GroupTwelveAndMonitorTwelveAreNotGroupOneAndMonitorOne)
{
    QStringList lines = Page("009900", "009900");
    kv::PatchCell(lines, kv::BoardLayout(), 3, QStringLiteral("12"), QStringLiteral("12"));
    EXPECT_EQ(Colour(lines, QStringLiteral("SUID=12!")), QLatin1String("BB0000"));
    EXPECT_EQ(Colour(lines, QStringLiteral("MUID=12!")), QLatin1String("990000"));
    EXPECT_EQ(Colour(lines, QStringLiteral("SUID=1!")), QLatin1String("00BB00"));
    EXPECT_EQ(Colour(lines, QStringLiteral("MUID=1!")), QLatin1String("009900"));
    // Unknown UIDs and texts that are no UIDs touch nothing.
    const QStringList before = lines;
    // Group 3 and monitor 99 do not exist, and empty UIDs match no marker. Neither call changes a
    // line.
    kv::PatchCell(lines, kv::BoardLayout(), 3, QStringLiteral("3"), QStringLiteral("99"));
    kv::PatchCell(lines, kv::BoardLayout(), 3, QString(), QString());
    EXPECT_EQ(lines, before);
}

// BoardViewHtml joins lines with newlines and puts a # before a six-digit Font Color value that
// lacks one. A bgcolor, a value that already has its #, and the lowercase color with five digits
// are left as they are.
TEST(BoardView, FontColoursGetTheirHashForTheView)
{
    const QString html = kv::BoardViewHtml({R"(<Font Face="A" size ="1" Color="00ff00"><B>x)", R"(<p bgcolor="#BB0000">)",
                                            R"(<Font Color="#EEEEEE" Size="2">y)", R"(<Font color="12345">z)"});
    EXPECT_EQ(html,
              QStringLiteral("<Font Face=\"A\" size =\"1\" Color=\"#00ff00\"><B>x\n"
                             "<p bgcolor=\"#BB0000\">\n"
                             "<Font Color=\"#EEEEEE\" Size=\"2\">y\n"
                             "<Font color=\"12345\">z"));
}

// Table depth of every group and monitor cell in the HTML the view gets, and
// whether every end tag closes the element opened last.
struct Nesting {
    // Becomes false on an end tag that does not close the innermost open element, or when elements
    // are left open at the end.
    bool wellFormed = true;
    QList<int> groupDepths, cellDepths;
};

// Keeps a stack of open table, tr and td names taken from the tags in order. A group's or cell's
// depth is the number of tables open once its own td is pushed.
Nesting TableNesting(const QString &html)
{
    static const QRegularExpression tag(QStringLiteral("<(/?)(table|tr|td)\\b([^>]*)>"),
                                        QRegularExpression::CaseInsensitiveOption);
    Nesting n;
    QStringList open;
    auto it = tag.globalMatch(html);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString name = m.captured(2).toLower();
        if (!m.captured(1).isEmpty()) {
            // A mismatched end tag is recorded but nothing is popped, so later tags are checked
            // against the same stack.
            if (open.isEmpty() || open.last() != name)
                n.wellFormed = false;
            else
                open.removeLast();
            continue;
        }
        open << name;
        // Counted after the push. A td carrying MUID= directly inside the page table gives 1,
        // because its own td is not a table.
        const int depth = int(open.count(QStringLiteral("table")));
        if (m.captured(3).contains(QLatin1String("MUID=")))
            n.groupDepths << depth;
        if (m.captured(3).contains(QLatin1String("SUID=")))
            n.cellDepths << depth;
    }
    n.wellFormed = n.wellFormed && open.isEmpty();
    return n;
}

// Three groups, each with one shared server of two cells. Groups 1 and 3 also have two single
// servers of one cell each: 3 × 2 + 2 × 2 = 10 cells, all expected at depth 5, and every group at
// depth 1.
TEST(BoardView, TablesNestAsInABrowser)
{
    kv::BoardSnapshot s;
    for (int g = 1; g <= 3; ++g) {
        kv::BoardGroup group;
        group.uid = QString::number(g);
        group.shared = {kv::BoardServer{QStringLiteral("a"),
                                        {kv::BoardCell{QStringLiteral("%11").arg(g), QStringLiteral("x"), 1},
                                         kv::BoardCell{QStringLiteral("%12").arg(g), QStringLiteral("y"), 1}}}};
        // Group 2 has no singles, so a page with only a shared part is checked too.
        if (g != 2)
            group.singles = {
                kv::BoardServer{QStringLiteral("b"), {kv::BoardCell{QStringLiteral("%13").arg(g), QStringLiteral("z"), 2}}},
                kv::BoardServer{QStringLiteral("c"), {kv::BoardCell{QStringLiteral("%14").arg(g), QStringLiteral("w"), 3}}}};
        s << group;
    }
    QStringList lines = kv::RenderBoard(s, kv::BoardLayout());
    // RenderBoard leaves the page table open. The closing tag is appended so the page is complete
    // for the nesting check.
    lines << QStringLiteral("</Table>");
    const Nesting n = TableNesting(kv::BoardViewHtml(lines));
    EXPECT_TRUE(n.wellFormed);
    EXPECT_EQ(n.groupDepths, (QList<int>{1, 1, 1})) << "every group is a row of the page's table";
    EXPECT_EQ(n.cellDepths, (QList<int>{5, 5, 5, 5, 5, 5, 5, 5, 5, 5})) << "every cell sits in its server's row";

    // The fixed pages and a preview page must be well formed on their own.
    for (const QStringList &page : {kv::BoardPages::Waiting(), kv::BoardPages::NotFound(QStringLiteral("/x")),
                                    kv::BoardPages::Empty(), kv::PreviewPage(kv::BoardLayout(), 2)})
        EXPECT_TRUE(TableNesting(kv::BoardViewHtml(page)).wellFormed) << page;
}

// ---- the picture the window draws

TEST(BoardPicture, ReadsGroupsRowsAndCellsAsTheLinesShowThem)
{
    // ReadBoardPicture parses rendered lines back into groups, rows and cells. Captions come back
    // unescaped, sizes and colours come from the layout with a # added, and each cell keeps the
    // index of its own line.
    kv::BoardLayout layout;
    layout.CaptionSize = QStringLiteral("4");
    layout.MonitorSize = QStringLiteral("2");
    layout.Font1Color = QStringLiteral("112233");
    layout.Font2Color = QStringLiteral("445566");
    kv::BoardSnapshot s;
    kv::BoardGroup web;
    web.uid = QStringLiteral("7");
    // <, &, > and = in the name test that escaping is undone when the picture is read.
    web.name = QStringLiteral("Web <&> =");
    web.description = QStringLiteral("Front");
    // Status 2 gives the group 999900, as in the colour cases.
    web.status = 2;
    web.shared = {kv::BoardServer{QStringLiteral("srv1"),
                                  {kv::BoardCell{QStringLiteral("71"), QStringLiteral("HTTP"), 1},
                                   kv::BoardCell{QStringLiteral("72"), QStringLiteral("a<b"), 2}}}};
    web.singles = {kv::BoardServer{QStringLiteral("x"), {kv::BoardCell{QStringLiteral("73"), QStringLiteral("Ping"), 3}}},
                   kv::BoardServer{QStringLiteral("y"), {kv::BoardCell{QStringLiteral("74"), QStringLiteral("Disk"), 0}}}};
    kv::BoardGroup mail;
    mail.uid = QStringLiteral("8");
    mail.name = QStringLiteral("Mail");
    mail.status = 1;
    mail.singles = {kv::BoardServer{QStringLiteral("mx"), {kv::BoardCell{QStringLiteral("81"), QStringLiteral("SMTP"), 1}}}};
    s << web << mail;
    QStringList lines = kv::RenderBoard(s, layout);
    // Closes the page table, as in TablesNestAsInABrowser.
    lines << QStringLiteral("</Table>");

    const kv::BoardPicture p = kv::ReadBoardPicture(lines);
    ASSERT_EQ(p.groups.size(), 2);
    // Two shared cells and two singles in Web, plus one in Mail: 5.
    EXPECT_EQ(p.cellCount, 5);
    const kv::PictureGroup &g = p.groups[0];
    EXPECT_EQ(g.uid, QStringLiteral("7"));
    EXPECT_EQ(g.background, QStringLiteral("#999900"));
    EXPECT_EQ(g.caption.text, QStringLiteral("Web <&> = (Front)"));
    EXPECT_TRUE(g.caption.bold);
    EXPECT_EQ(g.caption.size, 4);
    EXPECT_EQ(g.caption.colour, QStringLiteral("#445566"));
    ASSERT_EQ(g.rows.size(), 2);
    EXPECT_EQ(g.rows[0].label.text, QStringLiteral("[srv1]"));
    EXPECT_TRUE(g.rows[0].label.bold);
    EXPECT_EQ(g.rows[1].label.text, QStringLiteral("[Non Grouped]"));
    struct Want {
        int row, cell;
        const char *uid, *name, *background;
    };
    // States 1, 2, 3 and 0 give 00BB00, BBBB00, BB0000 and 00BB00. The shared row comes before the
    // [Non Grouped] row.
    for (const Want &w : {Want{0, 0, "71", "HTTP", "#00BB00"}, Want{0, 1, "72", "a<b", "#BBBB00"},
                          Want{1, 0, "73", "Ping", "#BB0000"}, Want{1, 1, "74", "Disk", "#00BB00"}}) {
        const kv::PictureCell &c = g.rows[w.row].cells[w.cell];
        EXPECT_EQ(c.uid, QLatin1String(w.uid));
        EXPECT_EQ(c.name.text, QLatin1String(w.name));
        EXPECT_EQ(c.background, QLatin1String(w.background));
        EXPECT_FALSE(c.name.bold) << "the caption's bold does not reach into the cells";
        EXPECT_EQ(c.name.size, 2);
        EXPECT_EQ(c.name.colour, QStringLiteral("#112233"));
        EXPECT_EQ(kv::LineBackground(lines[c.line]), QLatin1String(w.background)) << "the cell's own line";
    }
    // An empty description still yields the parentheses after the name.
    EXPECT_EQ(p.groups[1].caption.text, QStringLiteral("Mail ()"));
    EXPECT_EQ(p.groups[1].rows.value(0).cells.value(0).name.text, QStringLiteral("SMTP"));

    // A patch rewrites the lines the picture points at.
    ASSERT_TRUE(kv::PatchCell(lines, layout, 3, QStringLiteral("7"), QStringLiteral("71")));
    // State 3 on cell 71 of group 7. The indexes stored in the picture still point at the
    // rewritten lines, so the cell reads BB0000 and the yellow group reads 990000.
    EXPECT_EQ(kv::LineBackground(lines[g.rows[0].cells[0].line]), QStringLiteral("#BB0000"));
    EXPECT_EQ(kv::LineBackground(lines[g.line]), QStringLiteral("#990000"));
}

TEST(BoardPicture, FixedPagesAreTheirMessage)
{
    // Each fixed page with the message text and colour its picture must give.
    struct Case {
        QStringList lines;
        const char *text, *colour;
    };
    for (const Case &c :
         {Case{kv::BoardPages::Waiting(), "Waiting for service to respond, please wait........", "#EEEEEE"},
          Case{kv::BoardPages::NotResponding(), "Korvane server not responding!!!", "#FF0000"},
          Case{kv::BoardPages::NotFound(QStringLiteral("/x/<a>.mdb")), "Database \"/x/<a>.mdb\" not found!!!!!", "#FF0000"},
          Case{kv::BoardPages::Empty(), "Database is currently empty, waiting for next run.", "#EEEEEE"}}) {
        // A fixed page is not a board. Its single message, including a path with angle brackets,
        // comes back as plain text.
        const kv::BoardPicture p = kv::ReadBoardPicture(c.lines);
        EXPECT_FALSE(p.isBoard());
        EXPECT_EQ(p.message.text, QLatin1String(c.text));
        EXPECT_EQ(p.message.colour, QLatin1String(c.colour));
        EXPECT_EQ(p.plainText(), QLatin1String(c.text));
    }
}

// ---- the gate

TEST(BoardGate, AnnouncementsTwentySecondsApartRebuildOnceUnlessARegistrationCameBetween)
{
    // The database only has to exist. Its content does not matter to the gate.
    kvtest::TestHome home;
    {
        BoardTestDb db(home.file(QStringLiteral("Korvane.mdb")));
    }
    // The 900 milliseconds make the whole-second rounding below visible.
    QDateTime clock(QDate(2026, 3, 2), QTime(10, 0, 0, 900));
    // The rebuilder asks this lambda for the time, so the test moves time by assigning clock.
    kv::BoardRebuilder rebuilder([&clock] { return clock; });
    QStringList lines;
    auto rebuild = [&] {
        return rebuilder.rebuild(lines, kv::BoardLayout(), home.file(QStringLiteral("Korvane.mdb"))).outcome;
    };
    using O = kv::BoardRebuilder::Outcome;

    // The first call always rebuilds.
    EXPECT_EQ(rebuild(), O::Rebuilt);
    // 20 seconds after a rebuild the gate is still closed.
    clock = clock.addSecs(20);
    EXPECT_EQ(rebuild(), O::Skipped);
    // clearGate opens the gate at once, whatever the time. The rebuild is recorded at
    // 10:00:20.900.
    rebuilder.clearGate();
    EXPECT_EQ(rebuild(), O::Rebuilt);

    // Whole seconds: 10:00:20 -> 10:00:54.99 is 34 seconds, 10:00:55.0 is 35.
    clock = QDateTime(QDate(2026, 3, 2), QTime(10, 0, 54, 990));
    // The gate opens at 35 seconds counted on whole-second times. 10:00:55.000 is only 34.1 s
    // after 10:00:20.900, yet it passes because the milliseconds are dropped.
    EXPECT_EQ(rebuild(), O::Skipped);
    clock = QDateTime(QDate(2026, 3, 2), QTime(10, 0, 55, 0));
    EXPECT_EQ(rebuild(), O::Rebuilt);

    // Across midnight the gate counts the real time that passed.
    clock = QDateTime(QDate(2026, 3, 2), QTime(23, 59, 50));
    rebuilder.clearGate();
    // A fresh gate at 23:59:50.
    EXPECT_EQ(rebuild(), O::Rebuilt);
    clock = QDateTime(QDate(2026, 3, 3), QTime(0, 0, 30));
    // 00:00:30 the next day is 40 seconds later, past 35. A time of day compared without its date
    // would give a negative difference.
    EXPECT_EQ(rebuild(), O::Rebuilt);
    // A clock set back does not hold the board.
    clock = clock.addSecs(-3600);
    // A clock stepped back an hour rebuilds instead of waiting an hour for the gate.
    EXPECT_EQ(rebuild(), O::Rebuilt);
}

// ---- where the database is

struct LocationCase {
    const char *monitorKey;  // nullptr: not written
    const char *databaseKey; // nullptr: not written
    const char *expected;    // relative to the home; "{abs}" stands for the other directory
};

class BoardLocation : public testing::TestWithParam<LocationCase> {};

// A [Monitor] MDBFile of - defers to the [Database] key, and a missing key behaves the same. An
// empty [Monitor] key, a path in a directory that does not exist, or a path naming a directory
// gives Korvane.mdb in the home. Relative paths resolve against the home, and the file itself need
// not exist.
TEST_P(BoardLocation, FollowsTheBoardKeyThenTheSharedKey)
{
    const LocationCase &c = GetParam();
    kvtest::TestHome home;
    QTemporaryDir other;
    // sub exists so sub/own.mdb is accepted. adir exists as a directory so it can be refused as a
    // file.
    QDir(home.path()).mkpath(QStringLiteral("sub"));
    QDir(home.path()).mkpath(QStringLiteral("adir"));
    auto expand = [&](const char *s) { return QString::fromUtf8(s).replace(QLatin1String("{abs}"), other.path()); };
    kv::IniFile ini(home.file(QStringLiteral("Korvane.ini")));
    if (c.monitorKey)
        ini.writeString(QStringLiteral("Monitor"), QStringLiteral("MDBFile"), expand(c.monitorKey));
    if (c.databaseKey)
        ini.writeString(QStringLiteral("Database"), QStringLiteral("MDBFile"), expand(c.databaseKey));
    const QString expected = expand(c.expected);
    // Relative expectations are resolved under the home, as the lookup does.
    EXPECT_EQ(kv::BoardDatabasePath(ini, home.path()), QDir::isAbsolutePath(expected) ? expected : home.file(expected));
}

// The last case shows that an empty board key is not treated like -: the shared key is ignored.
INSTANTIATE_TEST_SUITE_P(
    Keys, BoardLocation,
    testing::Values(LocationCase{nullptr, nullptr, "Korvane.mdb"}, LocationCase{"-", "shared.mdb", "shared.mdb"},
                    LocationCase{nullptr, "{abs}/shared.mdb", "{abs}/shared.mdb"},
                    LocationCase{"{abs}/board.mdb", "shared.mdb", "{abs}/board.mdb"},
                    LocationCase{"own.mdb", "shared.mdb", "own.mdb"}, LocationCase{"sub/own.mdb", nullptr, "sub/own.mdb"},
                    LocationCase{"{abs}/missing/board.mdb", nullptr, "Korvane.mdb"},
                    LocationCase{"adir", nullptr, "Korvane.mdb"}, LocationCase{"", "shared.mdb", "Korvane.mdb"}));

// ---- the same page as the per-server queries give

// The rows one group query, two server queries per group and one monitor query per
// server return, run with bound values on the same file. Monitors with equal names
// are taken in UID order, as the board does (the order of ties is otherwise open).
kv::BoardSnapshot ReadBoardQueryByQuery(kv::Database &db)
{
    // The reference reader. Its own page is built by separate queries with bound values, and
    // ReadBoard must render the same.
    kv::BoardSnapshot groups;
    // The WHERE on Monitors.Monitor<>0 drops groups without an enabled monitor, as the page does.
    // Groups are ordered by name without case, then by description descending.
    const QList<kv::Record> groupRows = db.query(QStringLiteral(
        "SELECT Groups.UID, -Sum(Monitors.Monitor) AS MonitorWatch, Count(Monitors.Monitor) As MonitorCount, "
        "Groups.GroupName, Groups.Description, Sum(Monitors.StateUP) AS UP, Sum(Monitors.StateDOWN) AS DOWN, "
        "Sum(Monitors.StateFAIL) AS Fail, Max(Monitors.StatusIcon) AS Status, Max(Monitors.LastCheck) AS LastCheck, "
        "Max(Monitors.LastError) AS LastError FROM (Groups LEFT JOIN Monitors ON Groups.UID = Monitors.GroupUID) "
        "Where (Monitors.Monitor<>0) GROUP BY Groups.UID, Groups.GroupName, Groups.Description "
        "Order By Groupname COLLATE NOCASE, Description COLLATE NOCASE Desc"));
    // having is placed inside HAVING. >1 selects the shared servers and <=1 the single ones, each
    // descending by server name without case. The group UID is bound.
    auto servers = [&db](const QVariant &uid, const char *having) {
        return db.query(QStringLiteral("Select Monitors.Server, Count(Server) as SCount From Monitors where "
                                       "Monitors.GroupUID=? and (Monitors.Monitor<>0) group by Server COLLATE NOCASE "
                                       "HAVING (((Count(Monitors.Server))%1)) order by Server COLLATE NOCASE Desc")
                            .arg(QLatin1String(having)),
                        {uid});
    };
    // The server is compared without case, so WEB1 and web1 merge. Cells are ordered by friendly
    // name and then by UID. A null friendly name shows the server name.
    auto monitors = [&db](const QVariant &uid, const QString &server) {
        QVector<kv::BoardCell> cells;
        for (const kv::Record &r : db.query(
                 QStringLiteral("Select Monitors.Server, Monitors.UID, Monitors.Friendlyname, Monitors.StatusIcon From Monitors "
                                "where (Monitors.GroupUID=?) and (Monitors.Server=? COLLATE NOCASE) and (Monitors.Monitor<>0) "
                                "order by Friendlyname COLLATE NOCASE, Server COLLATE NOCASE desc, UID"),
                 {uid, server}))
            cells << kv::BoardCell{kv::UidText(r.value(QStringLiteral("UID"))),
                                   r.isNull(QStringLiteral("FriendlyName")) ? r.text(QStringLiteral("Server"))
                                                                            : r.text(QStringLiteral("FriendlyName")),
                                   r.integer(QStringLiteral("StatusIcon"))};
        return cells;
    };
    // Shared servers are filled before singles, in the order the page lists them.
    for (const kv::Record &g : groupRows) {
        kv::BoardGroup group;
        group.uid = kv::UidText(g.value(QStringLiteral("UID")));
        group.name = g.text(QStringLiteral("GroupName"));
        group.description = g.text(QStringLiteral("Description"));
        group.status = g.integer(QStringLiteral("Status"));
        // Each shared server's cells come from the monitor query for that name.
        for (const kv::Record &s : servers(g.value(QStringLiteral("UID")), ">1"))
            group.shared << kv::BoardServer{s.text(QStringLiteral("Server")),
                                            monitors(g.value(QStringLiteral("UID")), s.text(QStringLiteral("Server")))};
        for (const kv::Record &s : servers(g.value(QStringLiteral("UID")), "<=1"))
            group.singles << kv::BoardServer{s.text(QStringLiteral("Server")),
                                             monitors(g.value(QStringLiteral("UID")), s.text(QStringLiteral("Server")))};
        groups << group;
    }
    return groups;
}

// Random data, several hundred monitors: any difference in grouping, ordering or name fallback
// between ReadBoard and the reference shows up as a different page.
TEST_F(BoardRender, SamePageAsQueryingServerByServer)
{
    BoardTestDb db(dbPath());
    // A fixed seed, so every run builds the same database.
    QRandomGenerator rng(20260302);
    QVector<qint64> groups;
    const char *names[] = {"Web", "mail", "Backup", "DNS", "web", "Files"};
    // Twelve groups reuse six names, two of which differ only in case. Random descriptions d0 to
    // d3 produce ties in both name and description.
    for (int i = 0; i < 12; ++i)
        groups << db.addGroup(QLatin1String(names[i % 6]), QStringLiteral("d%1").arg(rng.bounded(4)));
    // An empty server name and one with a quote sit among the ordinary ones.
    const QStringList servers = {
        QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma"), QStringLiteral("o'neil"), QString(),
        QStringLiteral("delta")};
    // One transaction around all the inserts.
    db.db().exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < 400; ++i) {
        MonitorRow m;
        // One monitor in five goes to UID 999 instead of an added group. About one in six has no
        // friendly name, and one in five is disabled.
        m.group = rng.bounded(5) == 0 ? 999 : groups[rng.bounded(int(groups.size()))];
        m.server = servers[rng.bounded(int(servers.size()))];
        if (rng.bounded(6) != 0)
            m.friendlyName = QStringLiteral("mon%1").arg(i, 3, 10, QLatin1Char('0'));
        m.state = rng.bounded(4);
        m.enabled = rng.bounded(5) != 0;
        db.addMonitor(m);
    }
    // Servers that are null in the database.
    for (int i = 0; i < 5; ++i)
        db.db().exec(QStringLiteral("UPDATE Monitors SET Server=NULL WHERE UID=?"), {rng.bounded(1, 400)});
    // Commits the inserts and the servers set to NULL.
    db.db().exec(QStringLiteral("COMMIT"));

    bool ok = false;
    // ReadBoard must succeed on the same file before the two pages are compared.
    const kv::BoardSnapshot fast = kv::ReadBoard(db.db(), &ok);
    ASSERT_TRUE(ok);
    const kv::BoardSnapshot reference = ReadBoardQueryByQuery(db.db());
    ASSERT_FALSE(reference.isEmpty());
    EXPECT_EQ(kv::RenderBoard(fast, kv::BoardLayout()), kv::RenderBoard(reference, kv::BoardLayout()));
}

// ---- the preview of the preferences

struct PreviewCase {
    // The preview frame number.
    int frame;
    const char *caption;
    // Expected colours without #: the group, and the HTTP and FTP.SRV cells.
    const char *group, *http, *ftpSrv;
};

class BoardPreview : public testing::TestWithParam<PreviewCase> {};

TEST_P(BoardPreview, FramesShowTheirCaptionAndColours)
{
    const PreviewCase &c = GetParam();
    const QStringList lines = kv::PreviewPage(kv::BoardLayout(), c.frame);
    EXPECT_EQ(kv::PreviewCaption(c.frame), QLatin1String(c.caption));
    EXPECT_EQ(lines.value(1),
              QStringLiteral(
                  "<Table Width=\"100%\" height=\"100%\" cellspacing=\"0\" bgcolor=\"#%1\" Border=\"0\"><TR><TD align=\"center\">")
                  .arg(QLatin1String(c.group)));
    auto cellBefore = [&lines](const QString &name) {
        // The colour is taken from the line before the cell's name line. at > 0 rejects -1 (not
        // found) and a match on the first line, which has nothing before it.
        const qsizetype at =
            lines.indexOf(QStringLiteral("<Font Face=\"Arial\" Size=\"1\" Color=\"000000\">") + name + QStringLiteral("</TD>"));
        return at > 0 ? lines[at - 1].section(QLatin1String("#"), 1).left(6) : QString();
    };
    EXPECT_EQ(cellBefore(QStringLiteral("HTTP")), QLatin1String(c.http));
    EXPECT_EQ(cellBefore(QStringLiteral("FTP.SRV")), QLatin1String(c.ftpSrv));
    for (const char *name : {"SMTP", "FTP", "NNTP", "Mail.SRV"})
        EXPECT_EQ(cellBefore(QLatin1String(name)), QLatin1String("00BB00")) << name;
    EXPECT_TRUE(lines.contains(R"(<Font Face="Arial" Size="2" Color="000000"><B>Server Group (Servers))"));
    EXPECT_TRUE(lines.contains(
        R"(<TD align="Left" width="150"><Font Face="Arial" Size="1" Color="000000"><B>[Your Server]</B></TD>)"));
}

// Frames 1 and 4 both read One Failure, with the yellow on HTTP and on FTP.SRV respectively.
INSTANTIATE_TEST_SUITE_P(Frames, BoardPreview,
                         testing::Values(PreviewCase{0, " Preview (All Success) ", "009900", "00BB00", "00BB00"},
                                         PreviewCase{1, " Preview (One Failure) ", "999900", "BBBB00", "00BB00"},
                                         PreviewCase{2, " Preview (One Error) ", "990000", "BB0000", "00BB00"},
                                         PreviewCase{3, " Preview (One Error and Failure) ", "990000", "BB0000", "BBBB00"},
                                         PreviewCase{4, " Preview (One Failure) ", "999900", "00BB00", "BBBB00"},
                                         PreviewCase{5, " Preview (All Success) ", "009900", "00BB00", "00BB00"}));

// ---- the board's sections of the INI file

TEST(BoardSettingsFile, DefaultsAndPlainKeysWithBlanks)
{
    // Loading an INI with only [Database] MDBFile gives the board's defaults. Each part then saves
    // into its section, and a second BoardSettings loaded from the same file reads the values
    // back. The [Database] key written first survives the saves.
    kvtest::TestHome home;
    kv::IniFile ini(home.file(QStringLiteral("Korvane.ini")));
    ini.writeString(QStringLiteral("Database"), QStringLiteral("MDBFile"), QStringLiteral("x.mdb"));

    kv::BoardSettings s;
    s.load(ini);
    EXPECT_EQ(s.Server, QStringLiteral("*"));
    // The board's own MDBFile default is -, not the value of the [Database] key.
    EXPECT_EQ(s.MDBFile, QStringLiteral("-"));
    EXPECT_EQ(s.Alerts.PopTime, 10);
    EXPECT_FALSE(s.Alerts.PopFail || s.Alerts.PlayFail || s.Alerts.WinTray || s.Window.WinTop);
    EXPECT_EQ(s.Layout.GreenLight, QStringLiteral("00BB00"));
    EXPECT_EQ(s.Layout.CaptionSize, QStringLiteral("2"));

    // Written straight into the file, not through a save, so the reload shows the server key is
    // read from there.
    ini.writeString(kv::BoardIni::Monitor, kv::BoardIni::ServerKey, QStringLiteral("kvhost"));
    s.Alerts.PopWarn = true;
    s.Alerts.PopTime = 0;
    s.Alerts.WaveFail = QStringLiteral("/snd/fail.wav");
    ASSERT_TRUE(s.Alerts.save(ini));
    s.Layout.RedDark = QStringLiteral("440000");
    ASSERT_TRUE(s.Layout.saveColours(ini));
    s.Window.X = 5;
    s.Window.H = 300;
    ASSERT_TRUE(s.Window.savePlacement(ini));

    const QString text = home.readFile(QStringLiteral("Korvane.ini"));
    // PopFail=0 shows that false flags are written out too.
    for (const char *line : {"[Database]\nMDBFile=x.mdb\n", "[Monitor]\nKorvane Server=kvhost\n", "[Monitor Alert]\n",
                             "WaveFail=/snd/fail.wav\n", "PopWarn=1\n", "PopFail=0\n", "PopTime=0\n", "[Monitor Layout]\n",
                             "RedDark=440000\n", "[Monitor Window]\n", "X=5\n", "H=300\n"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();

    // A fresh object, so nothing carries over from the one that saved.
    kv::BoardSettings again;
    again.load(ini);
    EXPECT_EQ(again.Server, QStringLiteral("kvhost"));
    EXPECT_TRUE(again.Alerts.PopWarn);
    EXPECT_EQ(again.Alerts.PopTime, 0);
    EXPECT_EQ(again.Layout.RedDark, QStringLiteral("440000"));
    EXPECT_EQ(again.Window.H, 300);
}

} // namespace
