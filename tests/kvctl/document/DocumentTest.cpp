// kvctl export and import through the real program, against the database of a
// test home and a running KVService.
#include "KvctlRun.h"
#include "MonitorEditing.h"
#include "ServiceFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using kvtest::KvctlRun;
using kvtest::RunKvctl;

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// On failure, ASSERT_TRUE returns only from this helper, not from the calling test, so the caller
// goes on and later checks against the old file content fail instead.
void WriteAll(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// The database as it lies on the disk: the file and its write-ahead log.
QByteArray DatabaseBytes(const kvtest::TestHome &home)
{
    // Tests take this value before and after a kvctl run: equal values show that a refused or
    // dry-run import wrote nothing, and unequal values show that a real import did.
    return kvtest::DatabaseDigest(home.file("Korvane.mdb"));
}

// Starts each group with MonitorInterval 5, ErrorCount 3 and ErrorInterval 2, then sets the
// caller's fields after them; the value returned by the insert is used by callers as the group's
// UID.
qint64 AddGroup(Seed &seed, const QVariantMap &fields)
{
    kv::Record r;
    r.set("MonitorInterval", 5);
    r.set("ErrorCount", 3);
    r.set("ErrorInterval", 2);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        r.set(it.key(), it.value());
    // The connection is made before db() is used for the insert.
    seed.data.EnsureConnected();
    return seed.data.db().insert("Groups", r);
}

// A configuration with what is easy to lose: UIDs with gaps, quotes and ";" in names,
// notes over several lines, a dependency, encoded accounts, and an edit that
// still waits in the staging table.
void SeedConfiguration(Seed &seed)
{
    // Works on a copy of the current settings and saves it back; the password mixes ";" and quotes
    // so that quoting and escaping in both formats are exercised.
    kv::KorvaneSettings s = seed.data.Settings;
    s.SMTPHOST1 = "mail.example.test";
    s.SMTPUSERNAME1 = "mailer";
    s.SMTPUSERPASSWORD1 = "s3cret; \"quoted\"";
    s.CleanupWhen = 2;
    s.CleanupDay = 7;
    s.CleanupAt = QTime(3, 30);
    s.SECONDWAIT = 3600;
    s.LOGDB = s.LOGMESS = true;
    ASSERT_TRUE(seed.data.SaveSettings(s));
    // UIDs 4 and 9 are given explicitly, so the round trip must keep UIDs with gaps rather than
    // renumber them; account fields are passed through EncodeSecret, so the stored values are
    // encoded.
    const qint64 web = AddGroup(seed,
                                {{"UID", 4.0},
                                 {"GroupName", "Web \"front\"; edge"},
                                 {"Description", "outside"},
                                 {"UserName", kv::EncodeSecret("CORP\\admin", seed.data.Now())},
                                 {"UserPassword", kv::EncodeSecret("pa$$", seed.data.Now())},
                                 {"NotifyUP", -1}});
    const qint64 db = AddGroup(seed, {{"UID", 9.0}, {"GroupName", "Databases"}, {"Notes1", "line one\nline two\ttab"}});
    // The returned UID is used below as the Dependency of monitor 11; after the import the test
    // expects that dependency to read 3.0, so it must travel by UID.
    const qint64 site = seed.addMonitor({{"UID", 3.0},
                                         {"GroupUID", double(web)},
                                         {"FriendlyName", "Shop \"main\"; DROP"},
                                         {"Server", "127.0.0.1"},
                                         {"Port", 8080},
                                         {"Send", "GET / HTTP/1.0\r\n\r\n"},
                                         {"Recieve", "200"},
                                         {"UserName", kv::EncodeSecret("svc", seed.data.Now())},
                                         {"UserPassword", kv::EncodeSecret("pw", seed.data.Now())},
                                         {"NotifyDOWN", -1}});
    seed.addMonitor({{"UID", 11.0},
                     {"GroupUID", double(db)},
                     {"FriendlyName", "Köln DB"},
                     {"ServiceType", 6},
                     {"Send", "32"},
                     {"Recieve", "4000"},
                     {"Dependency", double(site)},
                     {"Notes2", "ü\n"}});
    // Monitor 12 is saved live first, so that the edit below has a base row to differ from.
    seed.addMonitor({{"UID", 12.0}, {"GroupUID", double(db)}, {"Server", "lonely"}, {"ServiceType", 7}, {"Send", "/"}});
    kv::Record base;
    // Reads the live row in its stored form, so the encoded account fields pass unchanged into the
    // edit.
    ASSERT_TRUE(kv::ReadMonitorForEdit(seed.data, 12, &base, kv::SecretForm::Stored));
    kv::Record edited = base;
    edited.set("FriendlyName", "staged name");
    qint64 uid = 12;
    // The edit is saved, and the test later requires the exported document to contain "staged
    // name", so an export shows the waiting edit rather than the live row.
    ASSERT_EQ(kv::SaveMonitor(seed.data, &uid, edited, base, nullptr, kv::SecretForm::Stored), kv::SaveResult::Saved);
}

// The parameter is the file extension, which also decides the document format.
class RoundTrip : public ::testing::TestWithParam<const char *> {};

TEST_P(RoundTrip, ExportImportIntoEmptyDatabaseExportsTheSameDocument)
{
    QTemporaryDir files;
    QString key; // the key the passwords are encoded with
    const QString first = files.filePath(QString("first.") + GetParam());
    const QString second = files.filePath(QString("second.") + GetParam());
    {
        kvtest::TestHome source;
        {
            // The Seed lives only in this scope, so it is gone before kvctl runs against the same
            // database.
            Seed seed;
            SeedConfiguration(seed);
        }
        const KvctlRun r = RunKvctl({"export", first});
        ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
        const QString sourceIni = source.readFile("Korvane.ini");
        key = sourceIni.mid(sourceIni.indexOf("SecretKey=")).section('\n', 0, 0);
    }
    const QByteArray document = ReadAll(first);
    ASSERT_TRUE(document.contains("Databases")) << document.constData();
    ASSERT_TRUE(document.contains("staged name")) << "the edit that waits is the configuration";
    ASSERT_FALSE(document.contains("s3cret")) << "passwords stay encoded";

    kvtest::TestHome target;
    ASSERT_TRUE(key.startsWith("SecretKey=")) << qPrintable(key);
    target.writeIni("[Security]\n" + key + "\n");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    const KvctlRun imported = RunKvctl({"import", first});
    ASSERT_EQ(imported.exitCode, 0) << qPrintable(imported.err + imported.out);
    // Into an empty database everything counts as added: 2 groups and 3 monitors, with nothing
    // staged.
    EXPECT_TRUE(imported.out.contains("groups: added 2, staged 0, unchanged 0, would delete 0, deleted 0"))
        << qPrintable(imported.out);
    EXPECT_TRUE(imported.out.contains("monitors: added 3, staged 0, unchanged 0")) << qPrintable(imported.out);
    const KvctlRun exported = RunKvctl({"export", second});
    ASSERT_EQ(exported.exitCode, 0) << qPrintable(exported.err);
    // Compares byte for byte, so UIDs, quoting, multi-line notes and the staged name must all come
    // back exactly as exported.
    EXPECT_EQ(ReadAll(second).toStdString(), document.toStdString());

    // The stored password is the one that was encoded at the source.
    Seed check;
    EXPECT_EQ(check.data.Settings.SMTPUSERPASSWORD1, "s3cret; \"quoted\"");
    EXPECT_EQ(check.monitor(11).real("Dependency"), 3.0);

    // Importing it again changes nothing.
    const KvctlRun again = RunKvctl({"import", first});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_TRUE(again.out.contains("monitors: added 0, staged 0, unchanged 3, would delete 0, deleted 0"))
        << qPrintable(again.out);
    EXPECT_TRUE(again.out.contains("settings: unchanged")) << qPrintable(again.out);
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Values("yaml", "json"));

TEST(Import, EditIsStagedAndTheNextCycleTakesItOver)
{
    // A fresh home, whose database the Seed below fills with one group and one monitor.
    kvtest::TestHome home;
    qint64 uid;
    {
        Seed seed;
        seed.setSettings({});
        const qint64 group = AddGroup(seed, {{"GroupName", "Edge"}});
        uid = seed.addMonitor({{"GroupUID", double(group)}, {"FriendlyName", "edge"}, {"Port", 1}, {"Monitor", 0}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    const QString file = home.file("config.yaml");
    ASSERT_EQ(RunKvctl({"export", file}).exitCode, 0);
    QByteArray text = ReadAll(file);
    // QByteArray::replace does nothing when the text is absent, so the exact line is asserted
    // first; otherwise the test would import an unchanged document.
    ASSERT_TRUE(text.contains("    Port: 1\n"));
    text.replace("    Port: 1\n", "    Port: 2345\n");
    text.replace("Description: \"\"", "Description: \"new words\"");
    WriteAll(file, text);

    // With an existing configuration, both changes are staged, not applied: the monitor's Port and
    // the group's Description.
    const KvctlRun r = RunKvctl({"import", file});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    EXPECT_TRUE(r.out.contains("stage monitor UID " + QString::number(uid) + " \"edge\": Port")) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains("stage group UID 1 \"Edge\": Description")) << qPrintable(r.out);
    {
        Seed check;
        // The live row still has Port 1, while the staging table Monitors_ holds one row with 2345
        // and Groups_ holds one row.
        EXPECT_EQ(check.monitor(uid).integer("Port"), 1) << "the live row waits for the pickup";
        const QList<kv::Record> staged = check.data.db().query("SELECT Port FROM Monitors_ WHERE UID=?", {double(uid)});
        ASSERT_EQ(staged.size(), 1);
        EXPECT_EQ(staged.first().integer("Port"), 2345);
        EXPECT_EQ(check.data.db().scalar("SELECT Count(*) FROM Groups_").toInt(), 1);
    }

    // Sends the call with these two arguments, then waits up to 20000 ms for a console message
    // with Code 513 and Value 599, printing the service output on timeout.
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return m.Code == 513 && m.Value == 599; }, 20000))
        << qPrintable(service.output());
    // Once that message has arrived, the live rows carry the imported values and both staging
    // tables are empty.
    Seed check;
    EXPECT_EQ(check.monitor(uid).integer("Port"), 2345);
    EXPECT_EQ(check.data.db().scalar("SELECT Count(*) FROM Monitors_").toInt(), 0);
    EXPECT_EQ(check.data.db().scalar("SELECT Description FROM Groups WHERE UID=1").toString(), "new words");
    EXPECT_EQ(check.data.db().scalar("SELECT Count(*) FROM Groups_").toInt(), 0);
}

// A home with a running service, two monitors with history, and its exported document.
class ImportHome : public ::testing::Test {
protected:
    // The Seed is closed before the service starts and the export runs; drop gets one stat and one
    // warning event, so that deletion and moving can be checked against its history.
    void SetUp() override
    {
        {
            Seed seed;
            seed.setSettings({});
            const qint64 group = AddGroup(seed, {{"GroupName", "Core"}});
            keep = seed.addMonitor({{"GroupUID", double(group)}, {"FriendlyName", "keep"}, {"Monitor", 0}});
            drop = seed.addMonitor({{"GroupUID", double(group)}, {"FriendlyName", "drop"}, {"Monitor", 0}});
            seed.data.RecordStat(double(drop), 1);
            seed.data.RecordEvent(kv::EventType::Warning, double(drop), "warned");
            AddGroup(seed, {{"GroupName", "Empty"}});
        }
        ASSERT_TRUE(service.start());
        file = home.file("config.yaml");
        ASSERT_EQ(RunKvctl({"export", file}).exitCode, 0);
        document = ReadAll(file);
    }

    // The document without the monitor "drop" and the group "Empty".
    QByteArray pruned() const
    {
        QByteArray text = document;
        const qsizetype m = text.indexOf("  - UID: " + QByteArray::number(drop) + "\n    Group:");
        text.remove(m, text.size() - m); // the last monitor runs to the end
        const qsizetype g = text.indexOf("  - UID: 2\n    GroupName: \"Empty\"");
        const qsizetype monitors = text.indexOf("Monitors:");
        text.remove(g, monitors - g);
        return text;
    }

    kvtest::TestHome home;
    ServiceProcess service;
    // The UIDs returned by addMonitor, used to find and check the two monitors.
    qint64 keep = 0, drop = 0;
    QString file;
    QByteArray document;
};

TEST_F(ImportHome, DryRunLeavesTheDatabaseAsItWas)
{
    // Three changes (a rename, a new monitor appended to the end of the monitor list, and a new
    // SECONDWAIT) are combined with two removals, so the dry run must report every kind of action.
    QByteArray text = pruned();
    text.replace("FriendlyName: \"keep\"", "FriendlyName: \"kept\"");
    text += "  - Group: \"Core\"\n    Server: \"new.example\"\n    ServiceType: \"Ping\"\n";
    text.replace("SECONDWAIT: 3600", "SECONDWAIT: 30");
    WriteAll(file, text);

    const QByteArray before = DatabaseBytes(home);
    // With --dry-run, --prune only reports "would delete", and the digest must stay the same.
    const KvctlRun dry = RunKvctl({"import", file, "--dry-run", "--prune"});
    EXPECT_EQ(dry.exitCode, 0) << qPrintable(dry.err);
    EXPECT_EQ(DatabaseBytes(home), before);
    EXPECT_TRUE(dry.out.contains("add monitor \"new.example\"")) << qPrintable(dry.out);
    EXPECT_TRUE(dry.out.contains("stage monitor UID " + QString::number(keep) + " \"keep\": FriendlyName"))
        << qPrintable(dry.out);
    EXPECT_TRUE(dry.out.contains("would delete monitor UID " + QString::number(drop))) << qPrintable(dry.out);
    EXPECT_TRUE(dry.out.contains("save settings: SECONDWAIT")) << qPrintable(dry.out);
    EXPECT_TRUE(dry.out.contains("monitors: added 1, staged 1, unchanged 0, would delete 1, deleted 0")) << qPrintable(dry.out);
    EXPECT_TRUE(dry.out.contains("dry run: nothing was changed"));

    // The same without --dry-run does change it.
    ASSERT_EQ(RunKvctl({"import", file}).exitCode, 0);
    EXPECT_NE(DatabaseBytes(home), before);
}

TEST_F(ImportHome, PruneDeletesWithHistoryEventsAndTheSystemEvent)
{
    WriteAll(file, pruned());
    // Without --prune the removed entries are only reported, and the monitor row of drop remains.
    const KvctlRun plain = RunKvctl({"import", file});
    ASSERT_EQ(plain.exitCode, 0) << qPrintable(plain.err);
    EXPECT_TRUE(plain.out.contains("would delete monitor UID " + QString::number(drop) + " \"drop\"")) << qPrintable(plain.out);
    EXPECT_TRUE(plain.out.contains("would delete group UID 2 \"Empty\"")) << qPrintable(plain.out);
    {
        Seed check;
        EXPECT_FALSE(check.monitor(drop).fieldNames().isEmpty()) << "nothing is deleted without --prune";
    }

    // The earlier import changed nothing else, so keep and Core now count as unchanged, and only
    // the deletions remain.
    const KvctlRun pruning = RunKvctl({"import", file, "--prune"});
    ASSERT_EQ(pruning.exitCode, 0) << qPrintable(pruning.err);
    EXPECT_TRUE(pruning.out.contains("monitors: added 0, staged 0, unchanged 1, would delete 0, deleted 1"))
        << qPrintable(pruning.out);
    EXPECT_TRUE(pruning.out.contains("groups: added 0, staged 0, unchanged 1, would delete 0, deleted 1"))
        << qPrintable(pruning.out);
    Seed check;
    EXPECT_TRUE(check.monitor(drop).fieldNames().isEmpty());
    EXPECT_FALSE(check.monitor(keep).fieldNames().isEmpty());
    // Deleting the monitor also removes its stats and events, and the event list under UID 0 gains
    // a line that names the deleted monitor.
    EXPECT_TRUE(check.stats(drop).isEmpty());
    EXPECT_TRUE(check.events(drop).isEmpty());
    EXPECT_TRUE(check.events(0).contains("8 Monitor UID#" + QString::number(drop) + " \"drop\" deleted!"))
        << qPrintable(check.events(0).join('\n'));
    EXPECT_EQ(check.data.db().scalar("SELECT Count(*) FROM Groups WHERE UID=2").toInt(), 0);
}

TEST_F(ImportHome, PruneKeepsMonitorsMovedOutOfADeletedGroup)
{
    QByteArray text = document;
    const qsizetype groups = text.indexOf("Groups:\n"), monitors = text.indexOf("Monitors:");
    // Replaces the whole Groups section with one new group that has no UID, and moves every
    // monitor of Core into it; with --prune, Core and Empty are then both deleted.
    text.replace(groups, monitors - groups, "Groups:\n  - GroupName: \"Fresh\"\n    MonitorInterval: 7\n");
    text.replace("Group: \"Core\"", "Group: \"Fresh\"");
    WriteAll(file, text);

    const KvctlRun r = RunKvctl({"import", file, "--prune"});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err + r.out);
    EXPECT_TRUE(r.out.contains("groups: added 1, staged 0, unchanged 0, would delete 0, deleted 2")) << qPrintable(r.out);
    EXPECT_TRUE(r.out.contains("monitors: added 0, staged 2, unchanged 0, would delete 0, deleted 0")) << qPrintable(r.out);
    Seed check;
    const double fresh = check.data.db().scalar("SELECT UID FROM Groups WHERE GroupName='Fresh'").toDouble();
    EXPECT_GT(fresh, 0);
    EXPECT_EQ(check.data.db().scalar("SELECT Count(*) FROM Groups").toInt(), 1);
    for (qint64 uid : {keep, drop}) {
        const kv::Record m = check.monitor(uid);
        ASSERT_FALSE(m.fieldNames().isEmpty()) << "monitor " << uid << " went with its old group";
        EXPECT_EQ(m.real("GroupUID"), fresh);
    }
    EXPECT_EQ(check.stats(drop), QList<int>{1}) << "a moved monitor keeps its history";
}

// The name becomes the test name through the lambda of the instantiation, so each name must be
// unique and usable as a test name.
struct BadCase {
    const char *name;
    const char *from; // replaced in the exported document
    const char *to;
    // Must appear within stderr; it need not be the whole message.
    const char *message;
};

// Reuses ImportHome, so each case starts from a fresh home and its own exported document.
class InvalidDocument : public ImportHome, public ::testing::WithParamInterface<BadCase> {};

TEST_P(InvalidDocument, IsRefusedWithExitTwoAndChangesNothing)
{
    const BadCase &c = GetParam();
    QByteArray text = document;
    // Without this assert, a pattern that no longer occurs would leave the document unchanged and
    // the test would check nothing.
    ASSERT_TRUE(text.contains(c.from)) << c.from;
    // Replaces every occurrence, e.g. "Group: \"Core\"" renames the group reference of both
    // monitors.
    text.replace(c.from, c.to);
    // Valid changes beside the fault, which must not be written either.
    text.replace("FriendlyName: \"keep\"", "FriendlyName: \"kept\"");
    text += "  - Group: \"Core\"\n    Server: \"added.example\"\n";
    WriteAll(file, text);

    const QByteArray before = DatabaseBytes(home);
    const KvctlRun r = RunKvctl({"import", file, "--prune"});
    // Exit code 2, an empty stdout and an unchanged digest show that none of the valid changes
    // were written along with the bad one.
    EXPECT_EQ(r.exitCode, 2) << qPrintable(r.out);
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message))) << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains("nothing imported")) << qPrintable(r.err);
    EXPECT_TRUE(r.out.isEmpty()) << qPrintable(r.out);
    EXPECT_EQ(DatabaseBytes(home), before);
}

// The cases with quotes and semicolons require the text to reach the message as plain text, with
// the database unchanged. DuplicateGroupName requires "core" to clash with "Core", and NotYaml
// only checks that a position is named.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidDocument,
    ::testing::Values(
        BadCase{"UnknownKey", "    ErrorInterval: 0\n    Server:", "    Colour: \"red\"\n    ErrorInterval: 0\n    Server:",
                "unknown monitor field \"Colour\""},
        BadCase{"BadTypeName", "ServiceType: \"Connection\"", "ServiceType: \"Telnet\"", "unknown monitor type \"Telnet\""},
        BadCase{"NotANumber", "    Port: 0\n", "    Port: 8o\n", "Port \"8o\" is not a number"},
        BadCase{"NotAFlag", "    Monitor: false\n    MonitorInterval", "    Monitor: maybe\n    MonitorInterval",
                "Monitor \"maybe\" is neither yes nor no"},
        BadCase{"MissingGroup", "Group: \"Core\"", "Group: \"Nowhere\"", "Group \"Nowhere\" is no group of the document"},
        BadCase{"GroupNameWithQuotesAndSemicolon", "Group: \"Core\"", "Group: \"Core\\\"; DELETE FROM Monitors; --\"",
                "Group \"Core\"; DELETE FROM Monitors; --\" is no group of the document"},
        BadCase{"KeyWithQuotesAndSemicolon", "    Server:", "    'Server\"; DROP TABLE Monitors; --': \"x\"\n    Server:",
                "unknown monitor field \"Server\"; DROP TABLE Monitors; --\""},
        BadCase{"DuplicateUid", "  - UID: 2\n    Group", "  - UID: 1\n    Group", "UID 1 is also given to"},
        BadCase{"DuplicateGroupName", "GroupName: \"Empty\"", "GroupName: \"core\"", "GroupName \"core\" is also the name of"},
        BadCase{"PlainPassword", "    UserPassword: \"\"\n    ServerDOWNcmd",
                "    UserPassword: \"hunter2\"\n    ServerDOWNcmd", "UserPassword: not in the stored (encoded) form"},
        BadCase{"TypeValuesDoNotFit", "    Send: \"\"\n    Recieve: \"\"\n    Port: 0\n    ServiceType: \"Connection\"",
                "    Send: \"many\"\n    Recieve: \"\"\n    Port: 0\n    ServiceType: \"Ping\"",
                "Send \"many\" is not a number (type Ping)"},
        BadCase{"DependencyOnNoMonitor", "    Dependency: 0\n    Send", "    Dependency: 99\n    Send",
                "Dependency: no monitor of the document or the database has UID 99"},
        BadCase{"UnknownVersion", "Version: 1", "Version: 2", "not a version this kvctl reads"},
        BadCase{"NotYaml", "Groups:", "Groups: [", "line "}),
    [](const ::testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

// Documents the reader refuses as a whole, in either format; each would change
// monitor UID 1 ("keep") if it were read.
struct MalformedCase {
    // Used as the test name, through the lambda of the instantiation and through PrintTo.
    const char *name;
    // The file's extension decides which reader is used.
    const char *file;
    // A QByteArray, so the cases can carry bytes that are not valid UTF-8.
    QByteArray text;
    const char *message;
};

// Named by the case, in the test list and in messages.
void PrintTo(const MalformedCase &c, std::ostream *os)
{
    *os << c.name;
}

class MalformedDocument : public ImportHome, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedDocument, IsRefusedWithExitTwoAndChangesNothing)
{
    const MalformedCase &c = GetParam();
    const QString path = home.file(c.file);
    // The document goes to its own file in the home, not to the fixture's export, which stays as
    // it was.
    WriteAll(path, c.text);
    const QByteArray before = DatabaseBytes(home);
    const KvctlRun r = RunKvctl({"import", path});
    EXPECT_EQ(r.exitCode, 2) << qPrintable(r.out);
    EXPECT_TRUE(r.err.contains(c.message)) << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains("nothing imported")) << qPrintable(r.err);
    EXPECT_EQ(DatabaseBytes(home), before);
    // Besides the digest, the monitor that each document would rename must still be called "keep".
    EXPECT_EQ(Seed().monitor(keep).text("FriendlyName"), "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDocument,
    ::testing::Values(
        MalformedCase{"YamlAnchor", "a.yaml", "Version: 1\nMonitors:\n  - &m {UID: 1, FriendlyName: \"anchored\"}\n",
                      "line 3, column 5: anchors and aliases"},
        MalformedCase{"YamlAliasBomb", "b.yaml",
                      "Version: 1\nMonitors:\n  - UID: 1\n    FriendlyName: &a \"lol\"\n"
                      "    Notes1: &b [*a, *a, *a, *a, *a, *a, *a, *a]\n"
                      "    Notes2: [*b, *b, *b, *b, *b, *b, *b, *b]\n",
                      "anchors and aliases"},
        MalformedCase{"JsonDuplicateKey", "d.json",
                      "{\"Version\": 1, \"Monitors\": [{\"UID\": 1, \"FriendlyName\": \"first\", \"FriendlyName\": \"second\"}]}",
                      "the key \"FriendlyName\" is given twice"},
        MalformedCase{"JsonNul", "n.json", "{\"Version\": 1, \"Monitors\": [{\"UID\": 1, \"FriendlyName\": \"a\\u0000b\"}]}",
                      "NUL"},
        MalformedCase{"YamlNul", "n.yaml", "Version: 1\nMonitors:\n  - UID: 1\n    FriendlyName: \"a\\0b\"\n", "NUL"},
        MalformedCase{"YamlBadUtf8", "u.yaml",
                      "Version: 1\nMonitors:\n  - UID: 1\n    FriendlyName: \"a\xff"
                      "b\"\n",
                      "line 4: the text is not valid UTF-8"},
        MalformedCase{"JsonBadUtf8", "u.json",
                      "{\"Version\": 1, \"Monitors\": [{\"UID\": 1, \"FriendlyName\": \"a\xff"
                      "b\"}]}",
                      "line 1: the text is not valid UTF-8"}),
    [](const ::testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

TEST_F(ImportHome, DependencyLoopIsRefusedWithItsMonitorsNamed)
{
    // Gives keep a dependency on drop and drop one on keep, which closes a loop of two.
    QByteArray text = document;
    const qsizetype monitors = text.indexOf("Monitors:");
    const QByteArray none = "    Dependency: 0\n";
    // Each pair is (monitor, the UID it will depend on).
    for (const auto &[uid, dependency] : {std::pair{keep, drop}, std::pair{drop, keep}}) {
        // The search starts at "Monitors:", so a group entry with the same UID number is skipped;
        // the field replaced is the first "Dependency: 0" after that entry.
        const qsizetype block = text.indexOf("  - UID: " + QByteArray::number(uid) + "\n", monitors);
        const qsizetype field = text.indexOf(none, block);
        ASSERT_TRUE(block > monitors && field > block) << text.constData();
        text.replace(field, none.size(), "    Dependency: " + QByteArray::number(dependency) + "\n");
    }
    WriteAll(file, text);
    const QByteArray before = DatabaseBytes(home);
    const KvctlRun r = RunKvctl({"import", file});
    EXPECT_EQ(r.exitCode, 2) << qPrintable(r.out);
    // The error names the monitors of the loop by their FriendlyName, in the order of the chain,
    // coming back to the first.
    EXPECT_TRUE(r.err.contains("Dependency loop: keep -> drop -> keep")) << qPrintable(r.err);
    EXPECT_TRUE(r.err.contains("nothing imported")) << qPrintable(r.err);
    EXPECT_EQ(DatabaseBytes(home), before);

    // One half of it alone is no loop, and is imported.
    text = document;
    const qsizetype block = text.indexOf("  - UID: " + QByteArray::number(keep) + "\n", monitors);
    text.replace(text.indexOf(none, block), none.size(), "    Dependency: " + QByteArray::number(drop) + "\n");
    WriteAll(file, text);
    const KvctlRun half = RunKvctl({"import", file});
    EXPECT_EQ(half.exitCode, 0) << qPrintable(half.err);
}

TEST(Export, FormatFollowsTheFileNameOrTheOption)
{
    kvtest::TestHome home;
    {
        Seed seed;
        seed.setSettings({});
    }
    // Without a file, the document goes to stdout: JSON with --format json, and YAML when no
    // format is given.
    EXPECT_TRUE(RunKvctl({"export", "--format", "json"}).out.startsWith("{\n  \"Version\": 1,"));
    EXPECT_TRUE(RunKvctl({"export"}).out.startsWith("Version: 1\n"));
    // A file name with any extension other than .yaml, .yml or .json is refused with exit code 2,
    // and no file is created.
    const KvctlRun wrong = RunKvctl({"export", home.file("config.txt")});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_TRUE(wrong.err.contains(".yaml, .yml or .json")) << qPrintable(wrong.err);
    EXPECT_FALSE(QFile::exists(home.file("config.txt")));
}

} // namespace
