/*
 * Tests the data layer's scheduled database maintenance. For a given clock time, it checks whether
 * a cycle sends the compression warning to the console's slot, whether it starts a cleanup and
 * records its time, and what the cleanup does to events, the backup file and free pages.
 * MaintenanceFixture writes a single Settings row through configure, then cycleAt sets the fixture
 * clock and calls LoadSettings before RunMaintenance. The outcome is read from the slot, the
 * Eventlog table and the stored LastCleanUp. A table of cases covers the schedule decisions, and
 * later tests follow a day of cycles, a failing backup and a failing delete.
 */
#include "DataFixture.h"

#include "Mailslot.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ostream>

using namespace kvtest;

namespace {

// Expected Text1 of every compression warning heard. left(50) keeps at most its first 50
// characters, so this text and the received one are compared at the same length.
const QString kWarningText = QStringLiteral("From Korvane. Database compression is about to begin!!").left(50);
// Code of the marker message that warningsHeard sends itself. It must differ from the warning code
// 513 so the loop there can skip it.
constexpr int kSentinelCode = 4242;

// Values for the one Settings row that configure writes. The defaults give a daily schedule at
// 03:00 with compression on, and with backup and both removals off.
struct MaintenanceSettings {
    int when = 1;      // CleanupWhen
    int storedDay = 6; // CleanupDay as the settings dialog stores it: 0 Monday ... 6 Sunday
    // Time of day only. configure prefixes the date 1899-12-30, so "03:00:00" is stored as
    // "1899-12-30 03:00:00".
    const char *at = "03:00:00";
    // Stored as given in LastCleanUp. The schedule cases expect it unchanged whenever no cleanup
    // starts.
    const char *last = nullptr;
    bool compress = true;
    bool backup = false;
    bool removeLog = false;
    // The day counts take effect only when the matching remove flag is set. The removal test uses
    // 30 for monitor events and 60 for system events.
    int removeLogDays = 90;
    bool removeSystem = false;
    int removeSystemDays = 90;
};

// A data layer with a maintenance schedule, and the console's slot to hear its warnings.
class MaintenanceFixture : public DataFixture {
protected:
    // Opens the console's slot under the name the warnings are sent to, and collects every
    // received message into m_heard for warningsHeard to inspect.
    void SetUp() override
    {
        DataFixture::SetUp();
        // An empty string from open means success. Anything else is the error text, which the
        // failed assertion prints.
        ASSERT_EQ(m_console.open(QStringLiteral("QRL_GUI")), QString());
        QObject::connect(&m_console, &kv::Mailslot::messageReceived, &m_console,
                         [this](const kv::SlotMessage &m, bool) { m_heard.push_back(m); });
    }

    // Closes the slot before the base class tears down the data layer.
    void TearDown() override
    {
        m_console.close();
        DataFixture::TearDown();
    }

    void configure(const MaintenanceSettings &s)
    {
        // Clears any earlier row so that LoadSettings reads exactly the one written here.
        exec(QStringLiteral("DELETE FROM Settings"));
        // LOGDB is fixed at -1. Every other column comes from s, and the booleans are converted to
        // the stored yes/no form by ToDbBool.
        insertRow(QStringLiteral("Settings"),
                  {{QStringLiteral("LOGDB"), -1},
                   {QStringLiteral("CleanupWhen"), s.when},
                   {QStringLiteral("CleanupDay"), s.storedDay},
                   {QStringLiteral("CleanupAt"), QStringLiteral("1899-12-30 ") + QLatin1String(s.at)},
                   {QStringLiteral("LastCleanUp"), QLatin1String(s.last)},
                   {QStringLiteral("CompressDatabase"), kv::ToDbBool(s.compress)},
                   {QStringLiteral("BackupDatabase"), kv::ToDbBool(s.backup)},
                   {QStringLiteral("RemoveLog"), kv::ToDbBool(s.removeLog)},
                   {QStringLiteral("RemoveLogDays"), s.removeLogDays},
                   {QStringLiteral("RemoveSystem"), kv::ToDbBool(s.removeSystem)},
                   {QStringLiteral("RemoveSystemDays"), s.removeSystemDays}});
    }

    // As the cycle does: load the settings, then the maintenance, at the given time.
    void cycleAt(const char *now)
    {
        // The data layer takes this fixture clock as now. An unparsable time stops the test and
        // prints the text that failed.
        clock = At(now);
        ASSERT_TRUE(clock.isValid()) << now;
        // Settings are reloaded on every cycle, so each run sees the row from configure plus any
        // LastCleanUp an earlier cycle stored.
        data->LoadSettings();
        data->RunMaintenance();
    }

    // Compression warnings heard since the last call. A message of our own sent
    // after them marks the end: datagrams on the slot keep their order.
    int warningsHeard()
    {
        // Sent to the same slot the warnings use. Once it has arrived, every warning sent before
        // it has arrived too.
        kv::SlotMessage sentinel;
        sentinel.Code = kSentinelCode;
        EXPECT_TRUE(kv::SendSlotMessage(QStringLiteral("."), QStringLiteral("QRL_GUI"), sentinel));
        // Waits at most 5 s, pumping the event loop for up to 20 ms at a time so that
        // messageReceived can fire and fill m_heard.
        QDeadlineTimer deadline(5000);
        auto sentinelHeard = [this] {
            for (const kv::SlotMessage &m : m_heard)
                if (m.Code == kSentinelCode)
                    return true;
            return false;
        };
        while (!sentinelHeard() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        // A missing marker fails the test, since the count below could then be missing warnings
        // that were still in flight.
        EXPECT_TRUE(sentinelHeard());
        int warnings = 0;
        // Every message other than the marker must be the compression warning: code 513, value 256
        // and the expected text.
        for (const kv::SlotMessage &m : m_heard) {
            if (m.Code == kSentinelCode)
                continue;
            EXPECT_EQ(m.Code, 513);
            EXPECT_EQ(m.Value, 256);
            EXPECT_EQ(m.Text1, kWarningText);
            ++warnings;
        }
        // Cleared so the next call counts only messages from later cycles.
        m_heard.clear();
        return warnings;
    }

    // Lists Eventlog entries of types 7 and 8 in insertion order as "type message". In the
    // expectations, 8 marks cleanup progress and 7 the failed backup.
    QStringList maintenanceEvents()
    {
        QStringList out;
        for (const kv::Record &r : query(QStringLiteral("SELECT * FROM Eventlog WHERE ErrorType IN (7,8) ORDER BY UID")))
            out << QString::number(r.integer(QStringLiteral("ErrorType"))) + QLatin1Char(' ')
                    + r.text(QStringLiteral("Message"));
        return out;
    }

    // Counts cleanup starts by their log message. The count is never reset, so tests compare it
    // cumulatively across cycles.
    int cleanupsStarted()
    {
        return count(QStringLiteral("SELECT count(*) FROM Eventlog WHERE Message=?"),
                     {QStringLiteral("Starting Database Cleanup......")});
    }

    // Read from the database rather than from data->Settings, to show the time was actually
    // stored.
    QDateTime storedLastCleanUp() { return kv::FromDbTime(db().scalar(QStringLiteral("SELECT LastCleanUp FROM Settings"))); }

    // Adds a type-2 event. The removal test uses ServerUID 0 for system events and 5 or 6 for
    // monitor events.
    void addEvent(double serverUid, const char *when, const QString &message)
    {
        insertRow(QStringLiteral("Eventlog"),
                  {{QStringLiteral("ErrorType"), 2},
                   {QStringLiteral("ServerUID"), serverUid},
                   {QStringLiteral("EntryDate"), QLatin1String(when)},
                   {QStringLiteral("Message"), message}});
    }

private:
    // Slot opened in SetUp and closed in TearDown, under the name the warnings are addressed to.
    kv::Mailslot m_console;
    // Messages received since the last warningsHeard call, appended by the lambda connected in
    // SetUp.
    std::vector<kv::SlotMessage> m_heard;
};

} // namespace

// ------------------------------------------------------------------ schedule table

struct ScheduleCase {
    // Case name, also used as the generated parameter name and by PrintTo.
    const char *name;
    int when;
    int storedDay;
    const char *at;
    const char *last;
    // Clock time of the single cycle the case runs.
    const char *now;
    bool compress;
    // True when exactly one warning is expected, false when none.
    bool warning;
    // When true, LastCleanUp must become now. Otherwise it must stay at last.
    bool cleanup;
};

// Prints only the case name in failure messages instead of the raw struct bytes.
void PrintTo(const ScheduleCase &c, std::ostream *os)
{
    *os << c.name;
}

class MaintenanceSchedule : public MaintenanceFixture, public testing::WithParamInterface<ScheduleCase> {};

TEST_P(MaintenanceSchedule, DecidesWarningAndCleanup)
{
    // Each case runs one cycle from a fresh settings row, with backup and both removals left off.
    const ScheduleCase &c = GetParam();
    MaintenanceSettings s;
    s.when = c.when;
    s.storedDay = c.storedDay;
    s.at = c.at;
    s.last = c.last;
    s.compress = c.compress;
    configure(s);
    cycleAt(c.now);
    EXPECT_EQ(warningsHeard(), c.warning ? 1 : 0);
    EXPECT_EQ(cleanupsStarted(), c.cleanup ? 1 : 0);
    // Checked both in the database and in the loaded settings, so the stored and in-memory values
    // agree after the run.
    EXPECT_EQ(storedLastCleanUp(), c.cleanup ? At(c.now) : At(c.last));
    EXPECT_EQ(data->Settings.LastCleanUp, c.cleanup ? At(c.now) : At(c.last));
}

// 2024-06-15 is a Saturday in ISO week 24. Stored days: 0 Monday ... 6 Sunday.
INSTANTIATE_TEST_SUITE_P(
    Maintenance, MaintenanceSchedule,
    testing::Values(
        // daily at 03:00; the warning starts 0.007 day (604.8 s) before, at 02:49:55.2
        ScheduleCase{"DailyBeforeWarning", 1, 6, "03:00:00", "2024-06-14 03:00:00", "2024-06-15 02:49:55", true, false, false},
        ScheduleCase{"DailyWarningStarts", 1, 6, "03:00:00", "2024-06-14 03:00:00", "2024-06-15 02:49:56", true, true, false},
        ScheduleCase{"DailyWarningAt0250", 1, 6, "03:00:00", "2024-06-14 03:00:00", "2024-06-15 02:50:00", true, true, false},
        ScheduleCase{"DailyRunsAtTime", 1, 6, "03:00:00", "2024-06-14 03:00:00", "2024-06-15 03:00:00", true, true, true},
        ScheduleCase{"DailyNoWarningWithoutCompression", 1, 6, "03:00:00", "2024-06-14 03:00:00", "2024-06-15 02:55:00",
                     false, false, false},
        ScheduleCase{"DailyRunsWithoutCompression", 1, 6, "03:00:00", "2024-06-14 03:00:00", "2024-06-15 03:00:00", false,
                     false, true},
        ScheduleCase{"DailyDoneToday", 1, 6, "03:00:00", "2024-06-15 03:00:00", "2024-06-15 23:59:59", true, false, false},
        ScheduleCase{"DailyStoppedExactlyOneWeek", 1, 6, "03:00:00", "2024-06-08 03:00:00", "2024-06-15 03:05:00", true,
                     false, false},
        ScheduleCase{"DailyDayAfterTheWeek", 1, 6, "03:00:00", "2024-06-08 03:00:00", "2024-06-16 03:05:00", true, true, true},
        ScheduleCase{"DailyIgnoresCleanupDay", 1, 0, "03:00:00", "2024-06-14 03:00:00", "2024-06-15 03:00:00", false, false, true},
        ScheduleCase{"MidnightCleanupAt", 1, 6, "00:00:00", "2024-06-14 00:00:00", "2024-06-15 00:00:30", true, true, true},
        // weekly on Wednesday (stored 2)
        ScheduleCase{"WeeklyOnItsDay", 2, 2, "03:00:00", "2024-06-05 03:00:00", "2024-06-12 03:00:00", true, true, true},
        ScheduleCase{"WeeklyWarningOnItsDay", 2, 2, "03:00:00", "2024-06-05 03:00:00", "2024-06-12 02:55:00", true, true, false},
        ScheduleCase{"WeeklyOtherDayNoWarning", 2, 2, "03:00:00", "2024-06-05 03:00:00", "2024-06-11 02:55:00", true, false, false},
        ScheduleCase{"WeeklyOtherDay", 2, 2, "03:00:00", "2024-06-05 03:00:00", "2024-06-11 04:00:00", true, false, false},
        ScheduleCase{"WeeklyMissedWednesday", 2, 2, "03:00:00", "2024-06-05 03:00:00", "2024-06-13 04:00:00", true, false, false},
        ScheduleCase{"WeeklyFollowingWednesday", 2, 2, "03:00:00", "2024-06-05 03:00:00", "2024-06-19 03:00:00", false,
                     false, true},
        ScheduleCase{"WeeklyDoneThisWeek", 2, 2, "03:00:00", "2024-06-12 03:00:00", "2024-06-12 23:00:00", false, false, false},
        // ISO weeks across the new year: 2021-01-03 is still week 53 of 2020, 2024-12-30 is week 1 of 2025
        ScheduleCase{"Week53SpansNewYear", 2, 6, "03:00:00", "2020-12-28 04:00:00", "2021-01-03 04:00:00", false, false, false},
        ScheduleCase{"Week1After53", 2, 6, "03:00:00", "2020-12-28 04:00:00", "2021-01-10 04:00:00", false, false, true},
        ScheduleCase{"Week1StartsInDecember", 2, 0, "03:00:00", "2024-12-23 04:00:00", "2024-12-30 04:00:00", false, false, true},
        ScheduleCase{"Week1SpansNewYear", 2, 6, "03:00:00", "2024-12-30 04:00:00", "2025-01-05 04:00:00", false, false, false},
        // a stored day of 9 is Sunday
        ScheduleCase{"StoredDay9IsSunday", 2, 9, "03:00:00", "2024-06-02 04:00:00", "2024-06-16 04:00:00", false, false, true},
        ScheduleCase{"StoredDay9NotSaturday", 2, 9, "03:00:00", "2024-06-02 04:00:00", "2024-06-15 04:00:00", false, false, false},
        ScheduleCase{"StoredDay9NotWednesday", 2, 9, "03:00:00", "2024-06-02 04:00:00", "2024-06-12 04:00:00", false, false, false},
        // monthly on Monday: October 2024 begins on a Tuesday
        ScheduleCase{"MonthlyFirstIsTuesday", 3, 0, "03:00:00", "2024-09-02 04:00:00", "2024-10-01 04:00:00", true, false, false},
        ScheduleCase{"MonthlySunday6th", 3, 0, "03:00:00", "2024-09-02 04:00:00", "2024-10-06 04:00:00", true, false, false},
        ScheduleCase{"MonthlyMonday7th", 3, 0, "03:00:00", "2024-09-02 04:00:00", "2024-10-07 04:00:00", true, true, true},
        ScheduleCase{"MonthlyDoneThisMonth", 3, 0, "03:00:00", "2024-10-07 04:00:00", "2024-10-14 04:00:00", true, false, false},
        // the clock was set back behind the last cleanup
        ScheduleCase{"ClockSetBackDaily", 1, 6, "03:00:00", "2024-06-20 03:00:00", "2024-06-18 03:05:00", true, false, false},
        ScheduleCase{"ClockSetBackWeekly", 2, 1, "03:00:00", "2024-06-20 03:00:00", "2024-06-11 04:00:00", true, false, false},
        // no schedule
        ScheduleCase{"Never", 0, 6, "03:00:00", "2024-06-14 03:00:00", "2024-06-15 03:00:00", true, false, false},
        ScheduleCase{"UnknownSchedule", 4, 6, "03:00:00", "2024-06-14 03:00:00", "2024-06-15 03:00:00", true, false, false}),
    [](const testing::TestParamInfo<ScheduleCase> &info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ behaviour over time and on failure

using Maintenance = MaintenanceFixture;

// Daily at 03:00, last run yesterday: warnings each cycle from 02:50, the cleanup at 03:00, then quiet.
TEST_F(Maintenance, DailyRunWarnsEachCycleThenCleansOnce)
{
    // Daily at 03:00 with compression on, so warnings are due from 02:49:55.2 onward.
    MaintenanceSettings s;
    s.last = "2024-06-14 03:00:00";
    configure(s);
    // warnings counts only that cycle. cleanups is the running total of starts. For example, 02:49
    // is before the warning window, 03:00 both warns and cleans, and 03:01 to 23:59 stay quiet
    // because today's run is done. Warnings resume at 02:55 the next day.
    const struct {
        const char *now;
        int warnings;
        int cleanups;
    } cycles[] = {
        {"2024-06-15 02:49:00", 0, 0}, {"2024-06-15 02:50:00", 1, 0}, {"2024-06-15 02:51:00", 1, 0},
        {"2024-06-15 02:59:00", 1, 0}, {"2024-06-15 03:00:00", 1, 1}, {"2024-06-15 03:01:00", 0, 1},
        {"2024-06-15 23:59:00", 0, 1}, {"2024-06-16 02:55:00", 1, 1}, {"2024-06-16 03:00:00", 1, 2},
    };
    for (const auto &c : cycles) {
        // Names the cycle's time in any failure message from this iteration.
        SCOPED_TRACE(c.now);
        cycleAt(c.now);
        EXPECT_EQ(warningsHeard(), c.warnings);
        EXPECT_EQ(cleanupsStarted(), c.cleanups);
    }
}

TEST_F(Maintenance, CleanupBacksUpCompactsAndRemovesOldEvents)
{
    // Written before PrepareDatabase so that the tracing setting is in effect; the track log is
    // checked for an SQL trace afterwards.
    home().writeIni(QStringLiteral("[Service]\nVerbose=1\n"));
    data->PrepareDatabase(); // picks up tracing

    // Old and recent events of monitors and of the system. Now is 2024-06-15 10:00:
    // monitor events go before 2024-05-16 00:00 (30 days), system events before 2024-04-16 (60 days).
    addEvent(5, "2024-05-15 23:59:59", QStringLiteral("monitor old"));
    // Exactly at the 30-day cutoff, and kept, so removal takes only events strictly before the
    // cutoff.
    addEvent(5, "2024-05-16 00:00:00", QStringLiteral("monitor at cutoff"));
    // Kept even though 10:00 minus 30 days is 2024-05-16 10:00, because the cutoff is midnight of
    // that day.
    addEvent(6, "2024-05-16 09:00:00", QStringLiteral("monitor within the day"));
    // Before the 60-day cutoff of 2024-04-16, so it must be removed. The 2024-05-01 event is after
    // the cutoff and stays.
    addEvent(0, "2024-04-15 12:00:00", QStringLiteral("system old"));
    addEvent(0, "2024-05-01 12:00:00", QStringLiteral("system recent"));
    // Pages to reclaim: filled, then emptied.
    exec(QStringLiteral("CREATE TABLE Scratch (Payload TEXT)"));
    for (int i = 0; i < 200; ++i)
        exec(QStringLiteral("INSERT INTO Scratch VALUES (?)"), {QString(20000, QLatin1Char('x'))});
    exec(QStringLiteral("DELETE FROM Scratch"));
    // Recorded so the test can show that compression shrinks the file to under a tenth of its
    // pages.
    const int pagesBefore = count(QStringLiteral("PRAGMA page_count"));
    // More than 500 free pages confirms the delete left reclaimable space.
    ASSERT_GT(count(QStringLiteral("PRAGMA freelist_count")), 500);

    // An existing backup with unrelated content, which the run must replace with a real database.
    QFile stale(home().file(QStringLiteral("Korvane.bck")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("an older backup");
    stale.close();

    MaintenanceSettings s;
    s.when = 1;
    s.last = "2024-06-14 03:00:00";
    s.backup = true;
    s.removeLog = true;
    s.removeLogDays = 30;
    s.removeSystem = true;
    s.removeSystemDays = 60;
    configure(s);
    // Yesterday's run and 10:00 being past 03:00 make this cycle a cleanup.
    cycleAt("2024-06-15 10:00:00");

    // Compression, log removal and system removal each report, in that order. A successful backup
    // adds no entry of these types.
    EXPECT_EQ(maintenanceEvents(),
              (QStringList{
                  QStringLiteral("8 Starting Database Cleanup......"),
                  QStringLiteral("8 Database compression completed!"),
                  QStringLiteral("8 Log entries cleaned up!"),
                  QStringLiteral("8 System event entries cleaned up!"),
                  QStringLiteral("8 Database Cleanup Ended!"),
              }));
    // Only type-2 events, so the cleanup's own log entries are not counted.
    QStringList kept;
    for (const kv::Record &r : query(QStringLiteral("SELECT Message FROM Eventlog WHERE ErrorType=2 ORDER BY UID")))
        kept << r.text(QStringLiteral("Message"));
    EXPECT_EQ(kept,
              (QStringList{QStringLiteral("monitor at cutoff"), QStringLiteral("monitor within the day"),
                           QStringLiteral("system recent")}));
    EXPECT_EQ(storedLastCleanUp(), At("2024-06-15 10:00:00"));
    // No free pages are left and fewer than a tenth of the pages remain, so the file was
    // compacted.
    EXPECT_EQ(count(QStringLiteral("PRAGMA freelist_count")), 0);
    EXPECT_LT(count(QStringLiteral("PRAGMA page_count")), pagesBefore / 10);
    // With tracing on, the SQL that stores the last update is written to the track log.
    EXPECT_TRUE(
        home().readFile(QStringLiteral("Korvane-TRACK.log")).contains(QStringLiteral("** ACTION: Executed SQL: Last update")));

    // The backup is a database taken before the events were removed.
    EXPECT_FALSE(QFileInfo::exists(home().file(QStringLiteral("Korvane.bck.part"))));
    // It holds the same stored passwords as the database: owner and group only.
    const QFile::Permissions userGroupOther = QFileInfo(home().file(QStringLiteral("Korvane.bck"))).permissions() & 0x777;
    // Masking with 0x777 keeps the user, group and other flags of QFile::Permissions and drops the
    // owner flags. Only user read and write plus group read may remain.
    EXPECT_EQ(userGroupOther, QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    kv::Database backup;
    ASSERT_TRUE(backup.open(home().file(QStringLiteral("Korvane.bck")), false)) << qPrintable(backup.lastError());
    bool ok = false;
    QStringList inBackup;
    for (const kv::Record &r : backup.query(QStringLiteral("SELECT Message FROM Eventlog ORDER BY UID"), {}, &ok))
        inBackup << r.text(QStringLiteral("Message"));
    ASSERT_TRUE(ok) << qPrintable(backup.lastError());
    // All five test events plus the cleanup's start entry are present. The backup was therefore
    // taken after that entry was logged and before any event was removed.
    EXPECT_EQ(inBackup,
              (QStringList{QStringLiteral("monitor old"), QStringLiteral("monitor at cutoff"),
                           QStringLiteral("monitor within the day"), QStringLiteral("system old"),
                           QStringLiteral("system recent"), QStringLiteral("Starting Database Cleanup......")}));
    // The Settings row is in the backup as well.
    EXPECT_EQ(backup.scalar(QStringLiteral("SELECT count(*) FROM Settings")).toInt(), 1);
}

TEST_F(Maintenance, FailedBackupIsReportedAndTheCleanupGoesOn)
{
    // A directory where the backup file belongs cannot be replaced.
    ASSERT_TRUE(QDir().mkpath(home().file(QStringLiteral("Korvane.bck/keep"))));
    // With compression off, the backup and log removal are the only steps this run takes.
    MaintenanceSettings s;
    s.last = "2024-06-14 03:00:00";
    s.backup = true;
    s.compress = false;
    s.removeLog = true;
    configure(s);
    cycleAt("2024-06-15 03:00:00");
    // The failed backup is logged as type 7, and the run still removes log entries and ends
    // normally.
    EXPECT_EQ(maintenanceEvents(),
              (QStringList{
                  QStringLiteral("8 Starting Database Cleanup......"),
                  QStringLiteral("7 Failed to create backupfile!"),
                  QStringLiteral("8 Log entries cleaned up!"),
                  QStringLiteral("8 Database Cleanup Ended!"),
              }));
    // A failed backup does not stop the run from recording its time.
    EXPECT_EQ(storedLastCleanUp(), At("2024-06-15 03:00:00"));
    // No partial file is left behind after the failure.
    EXPECT_FALSE(QFileInfo::exists(home().file(QStringLiteral("Korvane.bck.part"))));
}

TEST_F(Maintenance, FailingDeleteEndsTheRunAndTheNextCycleTriesAgain)
{
    addEvent(5, "2024-01-01 00:00:00", QStringLiteral("monitor old"));
    // Aborts every delete from Eventlog, so the log removal fails inside the run.
    exec(QStringLiteral("CREATE TRIGGER RefuseDelete BEFORE DELETE ON Eventlog BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    MaintenanceSettings s;
    s.last = "2024-06-14 03:00:00";
    s.compress = false;
    s.removeLog = true;
    configure(s);

    // Runs the cycle by hand instead of through cycleAt, so that the exception from RunMaintenance
    // can be expected.
    clock = At("2024-06-15 03:00:00");
    data->LoadSettings();
    EXPECT_THROW(data->RunMaintenance(), kv::DatabaseError);
    // LastCleanUp keeps the previous run, so the next cycle still finds the cleanup due.
    EXPECT_EQ(storedLastCleanUp(), At("2024-06-14 03:00:00"));
    // The run stopped after logging its start; no end entry was written.
    EXPECT_EQ(maintenanceEvents(), QStringList{QStringLiteral("8 Starting Database Cleanup......")});

    // With the trigger gone, a cycle one minute later starts a second cleanup, removes the old
    // event and stores the new time.
    exec(QStringLiteral("DROP TRIGGER RefuseDelete"));
    cycleAt("2024-06-15 03:01:00");
    EXPECT_EQ(cleanupsStarted(), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM Eventlog WHERE Message='monitor old'")), 0);
    EXPECT_EQ(storedLastCleanUp(), At("2024-06-15 03:01:00"));
}
