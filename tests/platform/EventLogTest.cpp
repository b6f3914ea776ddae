// Event logs from journal files that systemd-journal-remote made out of
// export text, read here through sd-journal ($KORVANE_JOURNAL_DIR) and on
// the sshd test host through `journalctl -o export`.
#include "EventLog.h"
#include "RemoteSession.h"
#include "TestPeers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::At;
using kvtest::ExportEntry;
using kvtest::T0;

namespace {

// Written oldest first; sequence numbers 1..9 in this order.
QByteArray SystemJournal()
{
    // Tests reading and filtering journal entries as event logs, both on this computer and over
    // SSH. A global environment writes the same nine-entry system journal to a local scratch root
    // and to the sshd host. It also writes three namespaces: ns1 with out-of-order times, empty
    // with a journal file holding no entries, and bare with no file at all. Each EventLogs test
    // runs twice, once with an empty server and once after connecting to the test host. It
    // compares counts, formatted blocks and trace lines from CollectEventLogErrors,
    // CountEventLogItems and ListEventLogNames. The remaining tests cover the local namespaces,
    // missing journal files and how EventRecordFromJournal narrows numbers.
    return ExportEntry(T0).field("PRIORITY", "3").field("SYSLOG_IDENTIFIER", "old").field("MESSAGE", "before").text()
        + ExportEntry(T0 + 100)
              .field("PRIORITY", "3")
              .field("SYSLOG_IDENTIFIER", "srv")
              .field("EVENT_ID", "1001")
              .field("_UID", "0")
              .field("_HOSTNAME", "web1")
              .field("MESSAGE", "  disk failing  ")
              .text()
        + ExportEntry(T0 + 110)
              .field("PRIORITY", "4")
              .field("_COMM", "backupd")
              .field("_UID", "4000000")
              .field("_HOSTNAME", "web1")
              .field("MESSAGE", "low space")
              .text()
        + ExportEntry(T0 + 120)
              .field("PRIORITY", "6")
              .field("SYSLOG_IDENTIFIER", "SRV")
              .field("EVENT_ID", "1001")
              .field("MESSAGE", "just news")
              .text()
        + ExportEntry(T0 + 130)
              .field("_TRANSPORT", "audit")
              .field("_AUDIT_TYPE", "1100")
              .field("_COMM", "sshd")
              .field("AUDIT_FIELD_RES", "failed")
              .field("_HOSTNAME", "web1")
              .field("MESSAGE", "op=PAM:authentication acct=\"bob\" res=failed")
              .text()
        + ExportEntry(T0 + 140)
              .field("_TRANSPORT", "kernel")
              .field("PRIORITY", "2")
              .field("SYSLOG_IDENTIFIER", "kernel")
              .field("MESSAGE", "oops")
              .text()
        + ExportEntry(T0 + 150)
              .field("PRIORITY", "3")
              .field("SYSLOG_IDENTIFIER", "sshd")
              .field("SYSLOG_FACILITY", "10")
              .field("_HOSTNAME", "web1")
              .text() // no MESSAGE
        + ExportEntry(T0 + 160)
              .field("PRIORITY", "3")
              .field("SYSLOG_IDENTIFIER", "multi")
              .binary("MESSAGE", "line one\nline two")
              .text()
        + ExportEntry(T0 + 170)
              .field("_TRANSPORT", "audit")
              .field("_AUDIT_TYPE", "1101")
              .field("AUDIT_FIELD_RES", "success")
              .field("MESSAGE", "res=success")
              .text();
}

// Times out of order: reading back stops at the first older entry.
QByteArray OutOfOrderJournal()
{
    return ExportEntry(T0 + 500).field("PRIORITY", "3").field("MESSAGE", "late clock").text()
        + ExportEntry(T0 + 10).field("PRIORITY", "3").field("MESSAGE", "old").text()
        + ExportEntry(T0 + 300).field("PRIORITY", "3").field("MESSAGE", "new").text();
}

// The scratch directory is the local journal root.
class JournalEnvironment : public kvtest::SshdEnvironment {
public:
    void SetUp() override
    {
        // An ASSERT that fails in the base SetUp only returns from that call. The check below
        // stops here instead of going on after the base setup failed.
        kvtest::SshdEnvironment::SetUp();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const QString root = scratchDir();
        ASSERT_TRUE(kvtest::MakeJournal(SystemJournal(), root + QStringLiteral("/system.journal")));
        ASSERT_TRUE(kvtest::MakeJournal(OutOfOrderJournal(),
                                        kvtest::NamespaceJournalDir(root, QStringLiteral("ns1")) + "/a.journal"));
        // MakeJournal with no data gives the "empty" namespace a journal file without entries,
        // unlike "bare", which is only a directory.
        ASSERT_TRUE(kvtest::MakeJournal({}, kvtest::NamespaceJournalDir(root, QStringLiteral("empty")) + "/a.journal"));
        ASSERT_TRUE(QDir().mkpath(kvtest::NamespaceJournalDir(root, QStringLiteral("bare"))));
        // The remote case reads through journalctl on the test host, so the host gets its own copy
        // of the same system journal under its fixture directory.
        const QString hostJournal = sshd().fixtureDir() + QStringLiteral("/journal");
        ASSERT_TRUE(QDir().mkpath(hostJournal));
        ASSERT_TRUE(kvtest::MakeJournal(SystemJournal(), hostJournal + QStringLiteral("/system.journal")));
        // Local reads find the scratch root through this variable.
        // LocalJournal.NoJournalFileCannotBeOpened changes it and puts it back.
        qputenv("KORVANE_JOURNAL_DIR", root.toUtf8());
        ASSERT_TRUE(kvtest::TrustSshd(sshd(), root));
    }
};
// The tests reach the sshd host and its fixture directory through this pointer.
JournalEnvironment *const ssh = kvtest::AddEnvironment(new JournalEnvironment);

enum class Where { Local, Remote };

class EventLogs : public ::testing::TestWithParam<Where> {
protected:
    void SetUp() override
    {
        if (GetParam() == Where::Remote) {
            server = ssh->sshd().server();
            // The remote variant opens a session with the test account before each test and drops
            // it in TearDown, so every test starts from the same connection state.
            const IpcResult r = ConnectIpcShare(QString::fromLatin1(kvtest::TestAccount::kUser),
                                                QString::fromLatin1(kvtest::TestAccount::kPassword), server);
            ASSERT_TRUE(r.ok) << qPrintable(r.detail);
        }
    }
    void TearDown() override
    {
        if (GetParam() == Where::Remote)
            DisconnectIpcShare(server);
    }
    QString server; // empty: this computer
};

struct CollectCase {
    const char *log;
    int selector;
    qint64 since; // offset from T0; -1: no limit
    int expected;
};

TEST_P(EventLogs, CollectCountsBySelectorLogAndTime)
{
    // With the limit at T0+50, eight entries lie after it. By the expected numbers, selector 0
    // picks the five error-level ones listed, 1 the single warning, and 2 both together; 3 finds
    // none. Lowercase "system" gives the same 5, a limit of -1 adds the T0 entry, and T0+1000 is
    // past every entry. Security takes the failed audit record and the sshd entry with
    // SYSLOG_FACILITY 10.
    const CollectCase cases[] = {
        {"System", 0, 50, 5}, // srv, audit failure, kernel, sshd, multi
        {"System", 1, 50, 1}, // backupd
        {"System", 2, 50, 6},   {"System", 3, 50, 0},
        {"system", 0, 50, 5},   {"System", 0, -1, 6},      // the first entry as well
        {"System", 0, 1000, 0}, {"Application", 2, 50, 3}, // srv, backupd, multi
        {"Security", 0, 50, 2},                            // audit failure, authpriv
        {"Security", 1, 50, 0}, {"Kernel", 0, 50, 1},
    };
    for (const CollectCase &c : cases) {
        // The list starts with a stray line, to show that the call clears it before adding blocks.
        QStringList lines{QStringLiteral("left over")};
        const QDateTime since = c.since < 0 ? QDateTime() : At(c.since);
        EXPECT_EQ(CollectEventLogErrors(c.selector, server, QString::fromLatin1(c.log), lines, since), c.expected)
            << c.log << " selector " << c.selector << " since " << c.since;
        EXPECT_FALSE(lines.contains(QStringLiteral("left over")));
        // Each collected entry ends with one empty line, so counting empty strings counts blocks.
        EXPECT_EQ(lines.count(QString()), c.expected) << "one block per entry";
    }
}

TEST_P(EventLogs, BlocksOfCollectedEntries)
{
    QStringList lines;
    // The expected blocks show the formatting rules. The bracketed number is the sequence number,
    // an audit entry's ID is its _AUDIT_TYPE, and the source falls back to _COMM. _UID 0 on web1
    // shows as root@web1, uid 4000000 as Unknown@Unknown, and no uid as N/A@N/A. The message is
    // trimmed, keeps embedded newlines, and an entry without MESSAGE has no Details lines.
    ASSERT_EQ(CollectEventLogErrors(2, server, QStringLiteral("System"), lines, At(50)), 6);
    // Newest first: multi, sshd, kernel, audit, backupd, srv.
    const QStringList expected = {"[8] \t\tmulti",
                                  "Type:\t\tError",
                                  "ID:\t\t0",
                                  "Computer:\t",
                                  "Account:\tN/A@N/A",
                                  "#22:16:00",
                                  "< Details >",
                                  "line one\nline two",
                                  "",
                                  "[7] \t\tsshd",
                                  "Type:\t\tError",
                                  "ID:\t\t0",
                                  "Computer:\tweb1",
                                  "Account:\tN/A@N/A",
                                  "#22:15:50",
                                  "",
                                  "[6] \t\tkernel",
                                  "Type:\t\tError",
                                  "ID:\t\t0",
                                  "Computer:\t",
                                  "Account:\tN/A@N/A",
                                  "#22:15:40",
                                  "< Details >",
                                  "oops",
                                  "",
                                  "[5] \t\tsshd",
                                  "Type:\t\tError",
                                  "ID:\t\t1100",
                                  "Computer:\tweb1",
                                  "Account:\tN/A@N/A",
                                  "#22:15:30",
                                  "< Details >",
                                  "op=PAM:authentication acct=\"bob\" res=failed",
                                  "",
                                  "[3] \t\tbackupd",
                                  "Type:\t\tWarning",
                                  "ID:\t\t0",
                                  "Computer:\tweb1",
                                  "Account:\tUnknown@Unknown",
                                  "#22:15:10",
                                  "< Details >",
                                  "low space",
                                  "",
                                  "[2] \t\tsrv",
                                  "Type:\t\tError",
                                  "ID:\t\t1001",
                                  "Computer:\tweb1",
                                  "Account:\troot@web1",
                                  "#22:15:00",
                                  "< Details >",
                                  "disk failing",
                                  ""};
    // On a size mismatch the whole output is printed joined with "|", to show where the blocks
    // differ.
    ASSERT_EQ(lines.size(), expected.size()) << qPrintable(lines.join('|'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Lines marked "#" pin only the time at the end of the Date/Time line. The date before it
        // is not compared.
        if (expected[i].startsWith('#')) {
            EXPECT_TRUE(lines[i].startsWith(QStringLiteral("Date/Time:\t")));
            EXPECT_TRUE(lines[i].endsWith(QStringLiteral(" ") + expected[i].mid(1))) << qPrintable(lines[i]);
        } else {
            EXPECT_EQ(lines[i], expected[i]) << "line " << i;
        }
    }
    // The test host writes each journalctl argument to journalctl.log as an "arg:" line. This
    // checks that the read asked for export format, newest first.
    if (GetParam() == Where::Remote) {
        QFile calls(ssh->sshd().fixtureDir() + QStringLiteral("/journalctl.log"));
        ASSERT_TRUE(calls.open(QIODevice::ReadOnly)) << "journalctl did not run on the test host";
        EXPECT_TRUE(calls.readAll().contains("arg:-o\narg:export\narg:--reverse\n"));
    }
}

TEST_P(EventLogs, CountItemsBySourceAndIdentifier)
{
    // Source names match without regard to case, so "Srv" finds both srv and SRV. A limit of
    // T0+115 leaves only SRV at T0+120, and the Kernel log holds no srv entries.
    struct Case {
        const char *log;
        int id;
        const char *source;
        qint64 since;
        int expected;
    } cases[] = {
        {"System", 1001, "srv", 50, 2}, // "srv" and "SRV"
        {"System", 1001, "Srv", -1, 2},      {"System", 1002, "srv", 50, 0},
        {"System", 1001, "other", 50, 0},    {"System", 1001, "srv", 115, 1},
        {"Application", 1001, "srv", 50, 2}, {"Security", 1100, "sshd", 50, 1}, // the audit record type stands in for the id
        {"Kernel", 1001, "srv", 50, 0},
    };
    for (const Case &c : cases) {
        const QDateTime since = c.since < 0 ? QDateTime() : At(c.since);
        EXPECT_EQ(CountEventLogItems(server, QString::fromLatin1(c.log), c.id, QString::fromLatin1(c.source), since), c.expected)
            << c.log << " " << c.id << " " << c.source;
    }
}

TEST_P(EventLogs, UnknownLogCannotBeOpened)
{
    QStringList lines;
    // An unknown log name gives -1 from both readers, which differs from the 0 of a log that
    // exists but has no matches.
    EXPECT_EQ(CollectEventLogErrors(0, server, QStringLiteral("NoSuchLog"), lines, At(50)), -1);
    EXPECT_EQ(CountEventLogItems(server, QStringLiteral("NoSuchLog"), 1, QStringLiteral("x"), At(50)), -1);
    EXPECT_EQ(ListEventLogNames(server).mid(0, 4), (QStringList{"Application", "Security", "System", "Kernel"}));
}

TEST_P(EventLogs, TraceOfTheReading)
{
    QStringList lines, trace;
    // The optional last argument receives each trace line as it is written.
    CollectEventLogErrors(0, server, QStringLiteral("System"), lines, At(50), [&](const QString &line) { trace << line; });
    ASSERT_GE(trace.size(), 2);
    // The server name comes before the backslash and is empty for the local run.
    EXPECT_EQ(trace[0], QStringLiteral("Found 8 Event entries on:") + server + QStringLiteral("\\System"));
    EXPECT_TRUE(trace[1].startsWith(QStringLiteral("Select all not newer than ")));
    // Eight of the nine entries lie after T0+50, and the trace holds one "Check Record End" and
    // one "is newer than" line for each of them.
    EXPECT_EQ(trace.count(QStringLiteral("Check Record End")), 8);
    EXPECT_EQ(trace.filter(QStringLiteral(" is newer than ")).size(), 8);
}

INSTANTIATE_TEST_SUITE_P(Journal, EventLogs, ::testing::Values(Where::Local, Where::Remote),
                         [](const auto &info) { return info.param == Where::Local ? "Local" : "Remote"; });

TEST(LocalNamespaces, ListedAndRead)
{
    const QStringList names = ListEventLogNames(QString());
    // The namespaces follow the four fixed logs, in name order.
    EXPECT_EQ(names, (QStringList{"Application", "Security", "System", "Kernel", "bare", "empty", "ns1"}));
    // Reading back ends at the first entry older than the limit, even
    // though an older-stamped entry before it is newer than the limit.
    QStringList lines;
    // ns1 was written with times T0+500, T0+10 and T0+300. Reading from the last written, T0+300
    // is after T0+200 and counts. T0+10 is older and ends the read, so the result is 1 even though
    // T0+500 also lies after the limit.
    EXPECT_EQ(CollectEventLogErrors(0, QString(), QStringLiteral("ns1"), lines, At(200)), 1);
    EXPECT_EQ(CollectEventLogErrors(0, QString(), QStringLiteral("ns1"), lines, QDateTime()), 3);
    // The default journal does not take in the namespaces' entries.
    EXPECT_EQ(CountEventLogItems(QString(), QStringLiteral("System"), 0, QString(), At(400)), 0);
}

TEST(LocalNamespaces, EmptyLog)
{
    QStringList lines;
    // A journal file with no entries: collecting gives -1 while counting gives 0.
    EXPECT_EQ(CollectEventLogErrors(2, QString(), QStringLiteral("empty"), lines, QDateTime()), -1);
    EXPECT_EQ(CountEventLogItems(QString(), QStringLiteral("empty"), 0, QString(), QDateTime()), 0);
}

// A journal directory without journal files is no log, not a clean one.
TEST(LocalJournal, NoJournalFileCannotBeOpened)
{
    QTemporaryDir emptyRoot;
    ASSERT_TRUE(emptyRoot.isValid());
    // The fixture's root is saved here and restored at the end, because the other tests read
    // through it.
    const QByteArray testRoot = qgetenv("KORVANE_JOURNAL_DIR");
    struct Case {
        QString root, log;
    } cases[] = {
        {emptyRoot.path(), QStringLiteral("System")},
        {emptyRoot.path(), QStringLiteral("Application")},
        {QString::fromUtf8(testRoot), QStringLiteral("bare")}, // a namespace directory with no files
    };
    for (const Case &c : cases) {
        qputenv("KORVANE_JOURNAL_DIR", c.root.toUtf8());
        // Starts true so the check below shows that ReadEventLog sets it to false.
        bool hasEntries = true;
        EXPECT_EQ(ReadEventLog(
                      QString(), c.log, QDateTime(), [](const EventRecord &) { return true; }, &hasEntries),
                  -1)
            << qPrintable(c.log);
        EXPECT_FALSE(hasEntries);
        EXPECT_EQ(CountEventLogItems(QString(), c.log, 0, QString(), QDateTime()), -1) << qPrintable(c.log);
        QStringList lines;
        EXPECT_EQ(CollectEventLogErrors(2, QString(), c.log, lines, QDateTime()), -1) << qPrintable(c.log);
    }
    qputenv("KORVANE_JOURNAL_DIR", testRoot);
}

TEST(EventRecord, SequenceNumberAndIdentifierKeepTheirLowBits)
{
    JournalFields f;
    f.add("__SEQNUM", QByteArray::number(0x12345));
    f.add("EVENT_ID", "70000");
    EventRecord r = EventRecordFromJournal(f);
    // Only the low 16 bits of the sequence number are kept, so 0x12345 becomes 0x2345.
    EXPECT_EQ(r.recordNumber, 0x2345);
    // The ID line holds 70000 & 0xFFFF, which is 4464.
    EXPECT_EQ(EventBlockLines(r, QStringLiteral("Error"))[2], QStringLiteral("ID:\t\t%1").arg(70000 & 0xFFFF));

    JournalFields g; // older journals: only the cursor carries the number
    // Without __SEQNUM the number comes from the cursor's i= field, read as hex: 0x1fffe, narrowed
    // to 0xfffe.
    g.add("__CURSOR", "s=abc;i=1fffe;b=def;m=1;t=2;x=3");
    EXPECT_EQ(EventRecordFromJournal(g).recordNumber, 0xfffe);
}

} // namespace
