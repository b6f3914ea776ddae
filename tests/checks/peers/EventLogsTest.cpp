// The event log checks on journal files that systemd-journal-remote made
// from export text, read through $KORVANE_JOURNAL_DIR.
#include "CheckRig.h"
#include "Checks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::At;
using kvtest::CheckRig;
using kvtest::CheckRoutine;
using kvtest::Expected;
using kvtest::ExportEntry;
using kvtest::kFailAlerts;
using kvtest::kWarnAlerts;
using kvtest::T0;

namespace {

// Oldest first.
QByteArray Journal()
{
    // There are six entries from T0 to T0+140. The +100 entry carries a host and a blank-padded
    // message. The +110 entry names its source only by _COMM. The +120 entry is priority 6 with
    // source SRV. The +130 entry is an audit failure without PRIORITY. The +140 entry has no
    // MESSAGE. The cases below pick their counts out of these by time, source, identifier and
    // priority.
    return ExportEntry(T0).field("PRIORITY", "3").field("SYSLOG_IDENTIFIER", "srv").field("EVENT_ID", "1001").text()
        + ExportEntry(T0 + 100)
              .field("PRIORITY", "3")
              .field("SYSLOG_IDENTIFIER", "srv")
              .field("EVENT_ID", "1001")
              .field("_HOSTNAME", "web1")
              .field("MESSAGE", "  disk failing  ")
              .text()
        + ExportEntry(T0 + 110).field("PRIORITY", "4").field("_COMM", "backupd").field("MESSAGE", "low space").text()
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
              .field("MESSAGE", "op=PAM:authentication res=failed")
              .text()
        + ExportEntry(T0 + 140).field("PRIORITY", "3").field("SYSLOG_IDENTIFIER", "quiet").text();
}

// Created in JournalEnvironment::SetUp and deleted in TearDown, so tests may use them only while
// the environment is up. Deleting a QTemporaryDir removes its directory.
QTemporaryDir *journalRoot = nullptr;
QTemporaryDir *noFilesRoot = nullptr;

class JournalEnvironment : public ::testing::Environment {
public:
    // Runs once before every test of the binary, so both directories and the journal files exist
    // for all cases.
    void SetUp() override
    {
        journalRoot = new QTemporaryDir;
        noFilesRoot = new QTemporaryDir;
        ASSERT_TRUE(kvtest::MakeJournal(Journal(), journalRoot->filePath("system.journal")))
            << "systemd-journal-remote did not make the journal file";
        // The namespace "empty": a journal file without entries.
        ASSERT_TRUE(
            kvtest::MakeJournal({}, kvtest::NamespaceJournalDir(journalRoot->path(), QStringLiteral("empty")) + "/a.journal"));
        // Process-wide. Tests that point the variable elsewhere set it back to journalRoot when
        // they finish.
        qputenv("KORVANE_JOURNAL_DIR", journalRoot->path().toUtf8());
    }
    void TearDown() override
    {
        delete journalRoot;
        delete noFilesRoot;
    }
};
[[maybe_unused]] auto *const journalEnvironment = ::testing::AddGlobalTestEnvironment(new JournalEnvironment);

// log, recieve and port go into Send, Recieve and Port. errorCount and left seed ErrorCount and
// ErrorCountLeft.
struct EventLogCase {
    const char *name;
    bool errors; // EventLog[Error], else EventLog[Item]
    const char *log, *recieve;
    int port;
    qint64 since; // offset of LastCheck from T0
    int errorCount, left;
    Expected expected;
};

class EventLogCheck : public ::testing::TestWithParam<EventLogCase> {
protected:
    CheckRig rig;
};

// LastCheck sits at T0+since and the clock at T0+5000, so the entries read are those after since.
// Whatever the outcome, LastCheck moves to the clock time.
TEST_P(EventLogCheck, EntriesSinceThePreviousCheck)
{
    const EventLogCase &c = GetParam();
    rig.load(rig.addMonitor(
        {{"Send", c.log}, {"Recieve", c.recieve}, {"Port", c.port}, {"ErrorCount", c.errorCount}, {"ErrorCountLeft", c.left}}));
    rig.row.setTime("LastCheck", At(c.since));
    rig.data().SetClock([] { return At(5000); });
    kvtest::ExpectOutcome(rig, rig.run(c.errors ? CheckEventLogError : CheckEventLogItem), c.expected);
    EXPECT_EQ(rig.row.dateTime("LastCheck"), At(5000));
}

// With since 50, "Srv" matches srv at +100 and SRV at +120 in any case and at any priority, giving
// 2, while since 115 leaves only SRV. ErrorCount 0 turns the count into a severity 3 failure. A
// clean reading after a spent budget writes a recovery event. Selector "0" counts the +100, +130
// and +140 entries, "1" the warning, "2" all four, and "3" nothing. Left -1 writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Journal, EventLogCheck,
    ::testing::Values(
        // srv at +100 and SRV at +120 carry the identifier 1001.
        EventLogCase{
            "ItemSourceInAnyCase",
            false,
            "System",
            "Srv",
            1001,
            50,
            1,
            1,
            {0, "2 monitor events detected!", "2 monitor events found in eventlog!", {"2 2 monitor events detected!"}, kWarnAlerts, 0}},
        EventLogCase{
            "ItemOnlySinceThePreviousCheck",
            false,
            "System",
            "srv",
            1001,
            115,
            1,
            1,
            {0, "1 monitor events detected!", "1 monitor events found in eventlog!", {"2 1 monitor events detected!"}, kWarnAlerts, 0}},
        EventLogCase{"ItemOtherIdentifier", false, "System", "srv", 1002, 50, 1, 1, {1, "Event log is clean", "", {}, {}, 1}},
        EventLogCase{"ItemNothingNew", false, "System", "srv", 1001, 1000, 1, 1, {1, "Event log is clean", "", {}, {}, 1}},
        EventLogCase{"ItemEmptyLog", false, "empty", "srv", 1001, 50, 1, 1, {1, "Event log is clean", "", {}, {}, 1}},
        EventLogCase{"ItemFails",
                     false,
                     "Application",
                     "srv",
                     1001,
                     50,
                     0,
                     0,
                     {-1,
                      "2 monitor events detected!",
                      "2 monitor events found in eventlog!",
                      {"3 2 monitor events found in eventlog!"},
                      kFailAlerts,
                      -1}},
        EventLogCase{"ItemCleanAgain",
                     false,
                     "System",
                     "srv",
                     1001,
                     1000,
                     2,
                     0,
                     {1, "Event check returned clean", "", {"1 Event check returned clean"}, {}, 2}},
        // Errors since +50: srv, the audit failure, quiet; warnings: backupd.
        EventLogCase{
            "ErrorsAndAuditFailures",
            true,
            "System",
            "0",
            0,
            50,
            1,
            1,
            {0, "3 monitor events detected!", "3 monitor events found in eventlog!", {"2 3 monitor events detected!"}, kWarnAlerts, 0}},
        EventLogCase{
            "Warnings",
            true,
            "System",
            "1",
            0,
            50,
            1,
            1,
            {0, "1 monitor events detected!", "1 monitor events found in eventlog!", {"2 1 monitor events detected!"}, kWarnAlerts, 0}},
        EventLogCase{"ErrorsAndWarnings",
                     true,
                     "System",
                     "2",
                     0,
                     50,
                     0,
                     0,
                     {-1,
                      "4 monitor events detected!",
                      "4 monitor events found in eventlog!",
                      {"3 4 monitor events found in eventlog!"},
                      kFailAlerts,
                      -1}},
        EventLogCase{"SelectorThreeCountsNothing", true, "System", "3", 0, 50, 1, 1, {1, "Event log is clean", "", {}, {}, 1}},
        EventLogCase{"AlreadyFailedWritesNothing", true, "System", "0", 0, 50, 1, -1, {-1, "", "", {}, {}, -1}}),
    [](const auto &info) { return std::string(info.param.name); });

// Without a LastCheck, each type only records the first-run event and the time, needs no journal,
// and leaves the status and alerts untouched. The next run then counts from that time: 2 for the
// item, 3 for the errors.
TEST(EventLogFirstRun, RecordsItAndReadsNothing)
{
    struct {
        CheckRoutine check;
        const char *recieve;
    } types[] = {{CheckEventLogItem, "srv"}, {CheckEventLogError, "0"}};
    for (const auto &[check, recieve] : types) {
        CheckRig rig;
        // No journal at all: the first run must not need one.
        qputenv("KORVANE_JOURNAL_DIR", rig.home.file("nowhere").toUtf8());
        rig.load(rig.addMonitor({{"Send", "System"}, {"Recieve", recieve}, {"Port", 1001}, {"ErrorCount", 1}}));
        rig.data().SetClock([] { return At(50); });
        EXPECT_EQ(rig.run(check), CheckSuccess);
        EXPECT_EQ(rig.events(), QStringList{"0 Eventlog monitors first run, no check will be performed!"});
        EXPECT_EQ(rig.row.dateTime("LastCheck"), At(50));
        EXPECT_EQ(rig.row.text("LastStatus"), "");
        EXPECT_TRUE(rig.alerts.calls.isEmpty());

        // The next check sees what was written since.
        qputenv("KORVANE_JOURNAL_DIR", journalRoot->path().toUtf8());
        rig.data().SetClock([] { return At(5000); });
        EXPECT_EQ(rig.run(check), CheckWarning);
        EXPECT_EQ(rig.row.text("LastStatus"),
                  check == CheckEventLogItem ? "2 monitor events detected!" : "3 monitor events detected!");
        EXPECT_EQ(rig.events().size(), 2);
    }
}

TEST(EventLogLines, HoldTheBlocksOfTheLatestReading)
{
    CheckRig rig;
    // Verbose=1 switches on the trace that fills EventLogLines and Korvane-Cycle.log.
    rig.home.writeIni("[Service]\nVerbose=1\n");
    rig.data().PrepareDatabase(); // takes up the trace switch
    // A stale line proves that the error reading replaces the list rather than appending to it.
    rig.data().EventLogLines = QStringList{"left over"};
    rig.load(rig.addMonitor({{"Send", "System"}, {"Recieve", "0"}, {"ErrorCount", 1}}));
    rig.row.setTime("LastCheck", At(50));
    EXPECT_EQ(rig.run(CheckEventLogError), CheckWarning);
    const QStringList &lines = rig.data().EventLogLines;
    EXPECT_FALSE(lines.contains("left over"));
    // The three error entries after T0+50 each give a block with a "[n]" header and a closing
    // empty line. Only quiet lacks a message, hence two details markers. The message appears with
    // its blanks trimmed.
    EXPECT_EQ(lines.count(QString()), 3) << "one block per entry";
    EXPECT_EQ(lines.filter(QRegularExpression("^\\[\\d+\\] \t\t")).size(), 3);
    EXPECT_EQ(lines.count("< Details >"), 2) << "the entry without a message has no details";
    EXPECT_TRUE(lines.contains("disk failing"));
    const QString trace = rig.home.readFile("Korvane-Cycle.log");
    // All five entries after T0+50 are read and traced, including the two the error selector does
    // not count.
    EXPECT_TRUE(trace.contains("Found 5 Event entries on:\\System")) << qPrintable(trace);
    EXPECT_EQ(trace.count("Check Record End"), 5);

    // An item reading leaves them alone.
    rig.load(rig.addMonitor({{"Send", "System"}, {"Recieve", "srv"}, {"Port", 1001}}));
    rig.row.setTime("LastCheck", At(50));
    rig.run(CheckEventLogItem);
    EXPECT_EQ(rig.data().EventLogLines, lines);
}

// Picks the check type, the Send log and where KORVANE_JOURNAL_DIR points, with the event each
// combination must write.
struct UnreadableCase {
    const char *name;
    bool errors;
    const char *log;
    const char *journal; // "" the test journal, "nofiles" a directory without journal files, "none" a directory
                         // that does not exist
    const char *event;
};

class UnreadableLog : public ::testing::TestWithParam<UnreadableCase> {};

// Two failing runs in a row must each write the event, yet leave ErrorCountLeft, both status texts
// and the alerts as seeded.
TEST_P(UnreadableLog, LeavesBudgetAndTextsAlone)
{
    const UnreadableCase &c = GetParam();
    CheckRig rig;
    // An empty journal field keeps the test journal the environment set.
    if (QByteArray(c.journal) == "nofiles")
        qputenv("KORVANE_JOURNAL_DIR", noFilesRoot->path().toUtf8());
    else if (QByteArray(c.journal) == "none")
        qputenv("KORVANE_JOURNAL_DIR", rig.home.file("nowhere").toUtf8());
    rig.load(rig.addMonitor({{"Send", c.log},
                             {"Recieve", "0"},
                             {"ErrorCount", 2},
                             {"ErrorCountLeft", 1},
                             {"LastStatus", "before"},
                             {"LastErrStatus", "before too"}}));
    // A set LastCheck keeps the run off the first-run path, which would not touch the journal.
    rig.row.setTime("LastCheck", At(50));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(rig.run(c.errors ? CheckEventLogError : CheckEventLogItem), CheckFailure);
    EXPECT_EQ(rig.events(), QStringList({c.event, c.event}));
    EXPECT_EQ(rig.row.integer("ErrorCountLeft"), 1);
    EXPECT_EQ(rig.row.text("LastStatus"), "before");
    EXPECT_EQ(rig.row.text("LastErrStatus"), "before too");
    EXPECT_TRUE(rig.alerts.calls.isEmpty());
    // Restores the journal for later tests. No ASSERT precedes this line, so it is always reached.
    qputenv("KORVANE_JOURNAL_DIR", journalRoot->path().toUtf8());
}

// Each log that cannot be read gives a severity 2 "retry on next run" event from the item check
// and a severity 3 event from the error check. The empty namespace appears only for the error
// check, since the item check reads it as clean.
INSTANTIATE_TEST_SUITE_P(
    Journal, UnreadableLog,
    ::testing::Values(
        UnreadableCase{"ItemNoSuchLog", false, "NoSuchLog", "", "2 Unable to access eventlog, retry on next run!"},
        UnreadableCase{"ErrorNoSuchLog", true, "NoSuchLog", "", "3 Unable to access eventlog!"},
        UnreadableCase{"ErrorEmptyLog", true, "empty", "", "3 Unable to access eventlog!"},
        UnreadableCase{"ItemNoJournalFiles", false, "System", "nofiles", "2 Unable to access eventlog, retry on next run!"},
        UnreadableCase{"ErrorNoJournalFiles", true, "System", "nofiles", "3 Unable to access eventlog!"},
        UnreadableCase{"ItemNoJournal", false, "System", "none", "2 Unable to access eventlog, retry on next run!"},
        UnreadableCase{"ErrorNoJournal", true, "System", "none", "3 Unable to access eventlog!"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
