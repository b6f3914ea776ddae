// The field rules and the console's operations behind kvctl's group and monitor
// commands, on a real database file.
#include "ConfigEdits.h"
#include "FieldValues.h"
#include "KorvaneData.h"
#include "TestHome.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// home is declared before data, so it is constructed first and destroyed last around each test's
// KorvaneData.
class FieldRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        data.PrepareDatabase();
        // The Settings table is emptied and given a single row with only LOGDB set. Tests then
        // start from these settings instead of whatever PrepareDatabase wrote.
        data.db().exec("DELETE FROM Settings");
        Record settings;
        settings.setBool("LOGDB", true);
        data.db().insert("Settings", settings);
        // Loaded after the insert, so the in-memory settings match the new row.
        data.LoadSettings();
    }

    // A parse failure is recorded as a test failure, but the FieldValues is still returned, so the
    // test goes on and may fail later with a clearer message.
    FieldValues fields(ConfigTable table, const QStringList &assignments)
    {
        FieldValues f(table);
        QString error;
        EXPECT_TRUE(f.parse(data, assignments, &error)) << qPrintable(error);
        return f;
    }
    qint64 group(const QStringList &assignments)
    {
        // Returns r.uid even when the add is refused. The EXPECT_EQ above is the only thing that
        // flags it.
        const EditResult r = AddGroup(data, fields(ConfigTable::Groups, assignments));
        EXPECT_EQ(r.outcome, EditResult::Done) << qPrintable(r.message);
        return r.uid;
    }
    qint64 monitor(const QStringList &assignments)
    {
        const EditResult r = AddMonitor(data, fields(ConfigTable::Monitors, assignments));
        EXPECT_EQ(r.outcome, EditResult::Done) << qPrintable(r.message);
        return r.uid;
    }
    Record row(const char *table, qint64 uid)
    {
        // UIDs are bound as doubles throughout these tests, matching how GroupUID is read back
        // with real().
        const QList<Record> rows = data.db().query(QString("SELECT * FROM %1 WHERE UID=?").arg(table), {double(uid)});
        // A missing row gives a default Record, not an error, so a deleted UID reads as empty
        // fields.
        return rows.isEmpty() ? Record() : rows.first();
    }
    int count(const QString &sql, const QVariantList &binds = {}) { return data.db().scalar(sql, binds).toInt(); }

    kvtest::TestHome home;
    KorvaneData data;
};

TEST_F(FieldRules, FieldNamesAreTheColumnsInAnyCase)
{
    // Lookup ignores letter case and answers with the column's own spelling, including "Recieve"
    // as the column is spelled.
    EXPECT_EQ(CanonicalFieldName(ConfigTable::Monitors, "friendlyname"), "FriendlyName");
    EXPECT_EQ(CanonicalFieldName(ConfigTable::Monitors, "RECIEVE"), "Recieve");
    EXPECT_EQ(CanonicalFieldName(ConfigTable::Monitors, "group"), "Group");
    EXPECT_EQ(CanonicalFieldName(ConfigTable::Groups, "userserver"), "UserServer");
    // The state the cycle keeps is not configuration.
    EXPECT_EQ(CanonicalFieldName(ConfigTable::Monitors, "StatusIcon"), "");
    EXPECT_EQ(CanonicalFieldName(ConfigTable::Monitors, "UserServer"), "");
    EXPECT_EQ(CanonicalFieldName(ConfigTable::Groups, "ServiceType"), "");
}

TEST_F(FieldRules, TypesByTheirNamesAsTheConsoleShowsThem)
{
    EXPECT_EQ(MonitorTypeOf("Connection"), 0);
    // Type names ignore case and may contain spaces.
    EXPECT_EQ(MonitorTypeOf("service counter"), 2);
    EXPECT_EQ(MonitorTypeOf("EventLog[Error]"), 5);
    EXPECT_EQ(MonitorTypeOf("PING"), 6);
    // A plain number is accepted when it is a known type (7), and refused otherwise (8). Unknown
    // and empty names also give -1.
    EXPECT_EQ(MonitorTypeOf("7"), 7);
    EXPECT_EQ(MonitorTypeOf("8"), -1);
    EXPECT_EQ(MonitorTypeOf("Pong"), -1);
    EXPECT_EQ(MonitorTypeOf(""), -1);
}

TEST_F(FieldRules, BadValuesAreRefusedWithTheirReason)
{
    // With Web present, the Group and GroupUID cases fail because Mail and UID 99 do not exist,
    // not because the table is empty.
    group({"GroupName=Web"});
    struct Case {
        ConfigTable table;
        QString assignment, says;
    } cases[] = {
        {ConfigTable::Monitors, "Colour=red", "unknown monitor field \"Colour\""},
        {ConfigTable::Groups, "ServiceType=Ping", "unknown group field \"ServiceType\""},
        {ConfigTable::Monitors, "ServiceType=Pong", "unknown monitor type \"Pong\""},
        {ConfigTable::Monitors, "Port=eighty", "Port \"eighty\" is not a number"},
        {ConfigTable::Monitors, "Port=70000", "Port 70000 is out of range (0 to 65535)"},
        {ConfigTable::Monitors, "MonitorInterval=-1", "MonitorInterval -1 is out of range"},
        {ConfigTable::Monitors, "MonitorInterval=3x", "MonitorInterval \"3x\" is not a number"},
        {ConfigTable::Monitors, "Monitor=maybe", "Monitor \"maybe\" is neither yes nor no"},
        {ConfigTable::Monitors, "Group=Mail", "unknown group \"Mail\""},
        {ConfigTable::Monitors, "GroupUID=99", "unknown group UID 99"},
        {ConfigTable::Monitors, "Dependency=42", "Dependency: unknown monitor UID 42"},
        {ConfigTable::Monitors, "Server=" + QString(201, 'x'), "Server is 201 characters long; it takes at most 200"},
        {ConfigTable::Monitors, "UserPassword=" + QString(101, 'x'), "UserPassword is 101 characters long; it takes at most 100"},
        {ConfigTable::Monitors, "FriendlyName", "\"FriendlyName\" is not of the form field=value"},
    };
    // Each case holds a single assignment, so the error can only come from that one.
    for (const Case &c : cases) {
        FieldValues f(c.table);
        QString error;
        EXPECT_FALSE(f.parse(data, {c.assignment}, &error)) << qPrintable(c.assignment);
        EXPECT_TRUE(error.contains(c.says)) << qPrintable(c.assignment) << " -> " << qPrintable(error);
        // A failed parse keeps none of the assignments it had read.
        EXPECT_TRUE(f.isEmpty());
    }
}

TEST_F(FieldRules, NewGroupHasTheDialogsDefaultsAndItsAccountEncoded)
{
    const qint64 uid = group({"GroupName=Web \"front\"; DROP TABLE Groups", "UserName=ops", "UserPassword=s3cret"});
    const Record g = row("Groups", uid);
    EXPECT_EQ(g.text("GroupName"), "Web \"front\"; DROP TABLE Groups");
    // Fields the add was not given take their defaults: interval 5, error count 3, error interval
    // 2, and monitoring off.
    EXPECT_EQ(g.integer("MonitorInterval"), 5);
    EXPECT_EQ(g.integer("ErrorCount"), 3);
    EXPECT_EQ(g.integer("ErrorInterval"), 2);
    EXPECT_FALSE(g.boolean("Monitor"));
    // Both the password and the user name are stored encoded. DecodeSecret recovers the plain
    // text.
    EXPECT_NE(g.text("UserPassword"), "s3cret");
    EXPECT_EQ(kv::DecodeSecret(g.text("UserPassword")), "s3cret");
    EXPECT_EQ(kv::DecodeSecret(g.text("UserName")), "ops");
    // Every add stamps LastEdit.
    EXPECT_TRUE(g.dateTime("LastEdit").isValid());
}

TEST_F(FieldRules, NewMonitorTakesItsGroupsDefaultsAndItsTypesPresets)
{
    // Each of these group values should reappear in the new monitor below.
    group({"GroupName=Web", "MonitorInterval=7", "ErrorCount=4", "MailtoPrimary=ops@example.org", "Monitor=yes",
           "UserPassword=pw"});
    // Group names are compared in any letter case, as the console's database did.
    const qint64 uid = monitor({"group=wEB", "ServiceType=ping", "Server=127.0.0.1", "FriendlyName=Loopback"});
    // The monitor copies the group's interval and error count. ErrorCountLeft starts equal to
    // ErrorCount (4).
    const Record m = row("Monitors", uid);
    EXPECT_EQ(m.integer("MonitorInterval"), 7);
    EXPECT_EQ(m.integer("ErrorCount"), 4);
    EXPECT_EQ(m.integer("ErrorCountLeft"), 4);
    EXPECT_EQ(m.text("MailtoPrimary"), "ops@example.org");
    EXPECT_TRUE(m.boolean("Monitor"));
    // "ping" maps to type 6, as in the MonitorTypeOf cases. Send and Recieve were not given, so
    // they hold the presets the add fills in for that type.
    EXPECT_EQ(m.integer("ServiceType"), 6);
    EXPECT_EQ(m.text("Send"), "32");
    EXPECT_EQ(m.text("Recieve"), "4000");
    EXPECT_EQ(m.integer("MonitorCount"), 0);
    EXPECT_EQ(m.text("LastStatus"), "N/A");
    EXPECT_EQ(kv::DecodeSecret(m.text("UserPassword")), "pw");
    // The mail subject is built from FriendlyName and Server.
    EXPECT_EQ(m.text("MailSubjectDOWN"), "Loopback (127.0.0.1) Went Offline at");
    // Switched on: no not-monitored mark.
    EXPECT_EQ(count("SELECT Count(*) FROM Stats WHERE ServerUID=?", {double(uid)}), 0);

    // A group switched off gives monitors switched off, with their mark.
    group({"GroupName=Quiet"});
    // Only a port is given. Server falls back to "New Server", and the monitor inherits the Quiet
    // group's switched-off state.
    const qint64 quiet = monitor({"Group=Quiet", "Port=22"});
    EXPECT_FALSE(row("Monitors", quiet).boolean("Monitor"));
    EXPECT_EQ(row("Monitors", quiet).text("Server"), "New Server");
    EXPECT_EQ(row("Monitors", quiet).integer("Port"), 22);
    // A switched-off monitor gets exactly one Stats row with State 0. The Loopback monitor above,
    // switched on, got none.
    EXPECT_EQ(count("SELECT Count(*) FROM Stats WHERE ServerUID=? AND State=0", {double(quiet)}), 1);
}

TEST_F(FieldRules, NewMonitorWithoutGroupOrWithClashingValuesWritesNothing)
{
    group({"GroupName=Web"});
    const int before = count("SELECT Count(*) FROM Monitors");
    // Without Group or GroupUID the add is refused.
    EXPECT_EQ(AddMonitor(data, fields(ConfigTable::Monitors, {"Server=a"})).outcome, EditResult::Refused);
    // These fields parse cleanly, since fields() asserts success. "Send=lots" is only refused by
    // AddMonitor, once the type is known to be Ping.
    const EditResult r = AddMonitor(data, fields(ConfigTable::Monitors, {"Group=Web", "ServiceType=Ping", "Send=lots"}));
    EXPECT_EQ(r.outcome, EditResult::Refused);
    EXPECT_TRUE(r.message.contains("Send \"lots\" is not a number")) << qPrintable(r.message);
    // A refused add leaves no monitor row and no Stats mark behind.
    EXPECT_EQ(count("SELECT Count(*) FROM Monitors"), before);
    EXPECT_EQ(count("SELECT Count(*) FROM Stats"), 0);
}

TEST_F(FieldRules, EventLogErrorWatchesForANamedOrNumberedEntry)
{
    group({"GroupName=Web"});
    const qint64 uid = monitor({"Group=Web", "ServiceType=EventLog[Error]", "Recieve=warnings", "ErrorCount=3"});
    // The entry given by name is stored as its number.
    EXPECT_EQ(row("Monitors", uid).text("Recieve"), "1");
    // For type 5 a bare number that is not one of the accepted entries is refused.
    EXPECT_EQ(AddMonitor(data, fields(ConfigTable::Monitors, {"Group=Web", "ServiceType=5", "Recieve=7"})).outcome,
              EditResult::Refused);
}

TEST_F(FieldRules, EditIsStagedAndTakenOverByThePickup)
{
    const qint64 g = group({"GroupName=Web"});
    const qint64 uid = monitor({"GroupUID=" + QString::number(g), "Server=old.example", "Monitor=yes"});
    const EditResult r = EditMonitor(data, uid, fields(ConfigTable::Monitors, {"server=new.example", "Port=8080"}));
    ASSERT_EQ(r.outcome, EditResult::Done) << qPrintable(r.message);
    // The edit goes to Monitors_, and the live row keeps its old Server until a pickup.
    EXPECT_EQ(row("Monitors", uid).text("Server"), "old.example");
    // Exactly one staged row. The second edit below updates it instead of adding another.
    EXPECT_EQ(count("SELECT Count(*) FROM Monitors_ WHERE UID=?", {double(uid)}), 1);
    // A second edit starts from the staged one.
    ASSERT_EQ(EditMonitor(data, uid, fields(ConfigTable::Monitors, {"FriendlyName=Front"})).outcome, EditResult::Done);
    // Pickup applies the staged row, carrying both edits, and empties Monitors_.
    data.PickupMonitors();
    const Record m = row("Monitors", uid);
    EXPECT_EQ(m.text("Server"), "new.example");
    EXPECT_EQ(m.integer("Port"), 8080);
    EXPECT_EQ(m.text("FriendlyName"), "Front");
    EXPECT_EQ(count("SELECT Count(*) FROM Monitors_"), 0);
    // A monitor depending on itself is refused before anything is staged, so Monitors_ stays
    // empty.
    EXPECT_EQ(EditMonitor(data, uid, fields(ConfigTable::Monitors, {"Dependency=" + QString::number(uid)})).outcome,
              EditResult::Refused);
    EXPECT_EQ(count("SELECT Count(*) FROM Monitors_"), 0);

    ASSERT_EQ(EditGroup(data, g, fields(ConfigTable::Groups, {"Description=Front ends"})).outcome, EditResult::Done);
    // Group edits are staged the same way, so the live Description is still empty.
    EXPECT_EQ(row("Groups", g).text("Description"), "");
    data.PickupGroups();
    EXPECT_EQ(row("Groups", g).text("Description"), "Front ends");
    // Fields the edit did not name keep their values through the pickup.
    EXPECT_EQ(row("Groups", g).text("GroupName"), "Web");
}

TEST_F(FieldRules, EnableDisableAndPendingAsTheGroupMonitorsWindow)
{
    group({"GroupName=Web", "Monitor=yes"});
    const qint64 uid = monitor({"Group=Web"});
    // StatusIcon and MonitorCount are set directly so that disable and pending can be seen to
    // reset them.
    data.db().exec("UPDATE Monitors SET StatusIcon=1, MonitorCount=3 WHERE UID=?", {double(uid)});
    // Enabling a monitor that is already on reports Unchanged instead of Done.
    EXPECT_EQ(EnableMonitor(data, uid, true).outcome, EditResult::Unchanged);
    ASSERT_EQ(EnableMonitor(data, uid, false).outcome, EditResult::Done);
    EXPECT_FALSE(row("Monitors", uid).boolean("Monitor"));
    // Disabling clears the status icon and adds the State 0 not-monitored mark.
    EXPECT_EQ(row("Monitors", uid).integer("StatusIcon"), 0);
    EXPECT_EQ(count("SELECT Count(*) FROM Stats WHERE ServerUID=? AND State=0", {double(uid)}), 1);
    ASSERT_EQ(EnableMonitor(data, uid, true).outcome, EditResult::Done);
    // After switching back on, the monitor still has exactly one Stats row.
    EXPECT_EQ(count("SELECT Count(*) FROM Stats WHERE ServerUID=?", {double(uid)}), 1);
    ASSERT_EQ(SetPending(data, uid).outcome, EditResult::Done);
    // Pending resets MonitorCount to 0, so the next cycle takes the monitor.
    EXPECT_EQ(row("Monitors", uid).integer("MonitorCount"), 0);
    // A UID with no monitor gives NotFound, not Refused.
    EXPECT_EQ(SetPending(data, uid + 100).outcome, EditResult::NotFound);
}

TEST_F(FieldRules, CopyIsANewMonitorNamedCopyOf)
{
    group({"GroupName=Web"});
    const qint64 uid = monitor({"Group=Web", "FriendlyName=Front", "UserName=ops", "UserPassword=pw"});
    const EditResult r = CopyMonitor(data, uid, fields(ConfigTable::Monitors, {"Port=443"}));
    ASSERT_EQ(r.outcome, EditResult::Done) << qPrintable(r.message);
    // A copy is a new row with its own UID.
    ASSERT_NE(r.uid, uid);
    const Record copy = row("Monitors", r.uid);
    // The name gets "Copy of " in front. The override Port=443 applies, and the encoded password
    // and the group carry over.
    EXPECT_EQ(copy.text("FriendlyName"), "Copy of Front");
    EXPECT_EQ(copy.integer("Port"), 443);
    EXPECT_EQ(kv::DecodeSecret(copy.text("UserPassword")), "pw");
    EXPECT_EQ(copy.real("GroupUID"), row("Monitors", uid).real("GroupUID"));
}

TEST_F(FieldRules, DeleteTakesStatisticsAndEventsAndSaysSo)
{
    const qint64 g = group({"GroupName=Web"});
    const qint64 uid = monitor({"Group=Web", "FriendlyName=Front"});
    const qint64 other = monitor({"Group=Web", "FriendlyName=Back"});
    // One stat and one event for the monitor, so their removal can be checked.
    data.RecordStat(double(uid), 1);
    data.RecordEvent(EventType::Up, double(uid), "Connection went up");
    ASSERT_EQ(RemoveMonitor(data, uid).outcome, EditResult::Done);
    EXPECT_EQ(count("SELECT Count(*) FROM Monitors WHERE UID=?", {double(uid)}), 0);
    EXPECT_EQ(count("SELECT Count(*) FROM Stats WHERE ServerUID=?", {double(uid)}), 0);
    EXPECT_EQ(count("SELECT Count(*) FROM Eventlog WHERE ServerUID=?", {double(uid)}), 0);
    // Deleting leaves a system event (ServerUID 0, ErrorType 8) that names the monitor by UID and
    // FriendlyName.
    EXPECT_EQ(count("SELECT Count(*) FROM Eventlog WHERE ServerUID=0 AND ErrorType=8 AND Message=?",
                    {QString("Monitor UID#%1 \"Front\" deleted!").arg(uid)}),
              1);
    // A second delete of the same UID finds nothing.
    EXPECT_EQ(RemoveMonitor(data, uid).outcome, EditResult::NotFound);

    ASSERT_EQ(RemoveGroup(data, g).outcome, EditResult::Done);
    EXPECT_EQ(count("SELECT Count(*) FROM Groups"), 0);
    // Removing the group also removes the monitor still in it.
    EXPECT_EQ(count("SELECT Count(*) FROM Monitors WHERE UID=?", {double(other)}), 0);
}

TEST_F(FieldRules, CheckModeWritesNothing)
{
    const qint64 g = group({"GroupName=Web", "Monitor=yes"});
    const qint64 uid = monitor({"Group=Web"});
    QFile file(data.DatabasePath());
    // The database is closed before each read, so the bytes compared are those on disk with no
    // connection open.
    data.CloseAll();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const FieldValues m = fields(ConfigTable::Monitors, {"Group=Web", "Server=x"});
    const FieldValues gr = fields(ConfigTable::Groups, {"GroupName=Mail"});
    // Every operation runs in Check mode and reports Done, as a real run would.
    EXPECT_EQ(AddGroup(data, gr, EditMode::Check).outcome, EditResult::Done);
    EXPECT_EQ(EditGroup(data, g, gr, EditMode::Check).outcome, EditResult::Done);
    EXPECT_EQ(AddMonitor(data, m, EditMode::Check).outcome, EditResult::Done);
    EXPECT_EQ(EditMonitor(data, uid, m, EditMode::Check).outcome, EditResult::Done);
    EXPECT_EQ(CopyMonitor(data, uid, m, EditMode::Check).outcome, EditResult::Done);
    EXPECT_EQ(EnableMonitor(data, uid, false, EditMode::Check).outcome, EditResult::Done);
    EXPECT_EQ(SetPending(data, uid, EditMode::Check).outcome, EditResult::Done);
    EXPECT_EQ(RemoveMonitor(data, uid, EditMode::Check).outcome, EditResult::Done);
    EXPECT_EQ(RemoveGroup(data, g, EditMode::Check).outcome, EditResult::Done);
    data.CloseAll();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Nine checked operations later the file is byte-for-byte unchanged.
    EXPECT_EQ(file.readAll(), before);
}

} // namespace
