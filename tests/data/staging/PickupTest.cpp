/*
 * Tests how the data layer applies staged edits. Rows in a staging table carrying a UID and a
 * LastEdit are copied onto the live row with that UID and then removed from staging. The Pickup
 * suite runs the same cases for monitors and for groups, calling the pickup method through a
 * member pointer in PickupKind. Its cases cover edit order, stale edits, disabled and deleted
 * entries, and a live row locked by another connection. PickupFields checks column by column which
 * fields are copied and which keep the live value, and that staged nulls replace live values.
 */
#include "DataFixture.h"

#include <chrono>
#include <future>
#include <ostream>
#include <thread>

using namespace kvtest;

namespace {

// Describes one kind of pickup: the live table, its staging table, a configuration field the tests
// edit, a state field, and the data layer's method that does the pickup.
struct PickupKind {
    const char *live;
    const char *staging;
    const char *nameField;
    const char *stateField; // kept by the service, never staged
    // Called through pickup(), on the fixture's data object.
    void (kv::KorvaneData::*pickup)();
};

// Prints the live table name in failure messages.
void PrintTo(const PickupKind &kind, std::ostream *os)
{
    *os << kind.live;
}

const PickupKind kMonitors{"Monitors", "Monitors_", "FriendlyName", "LastStatus", &kv::KorvaneData::PickupMonitors};
const PickupKind kGroups{"Groups", "Groups_", "GroupName", "MonitorFails", &kv::KorvaneData::PickupGroups};

class Pickup : public DataFixture, public testing::WithParamInterface<PickupKind> {
protected:
    // These accessors wrap the current parameter's names as QStrings, so SQL and field lookups can
    // be built from them.
    QString live() const { return QLatin1String(GetParam().live); }
    QString staging() const { return QLatin1String(GetParam().staging); }
    QString nameField() const { return QLatin1String(GetParam().nameField); }
    QString stateField() const { return QLatin1String(GetParam().stateField); }
    // Calls this kind's pickup method on the fixture's data object through the member pointer.
    void pickup() { (data.get()->*GetParam().pickup)(); }

    // Inserts a live row with ErrorCount 1 and returns its UID. A null lastEdit leaves LastEdit
    // unset, as for a row never edited.
    qint64 addLive(const QString &name, const char *lastEdit, bool enabled = true)
    {
        QVariantMap f{{nameField(), name}, {QStringLiteral("Monitor"), kv::ToDbBool(enabled)}, {QStringLiteral("ErrorCount"), 1}};
        if (lastEdit)
            f.insert(QStringLiteral("LastEdit"), QLatin1String(lastEdit));
        return insertRow(live(), f);
    }

    // Stages an edit aimed at live row uid, with the given name, ErrorCount, Monitor flag and edit
    // time.
    void stage(qint64 uid, const QString &name, const char *lastEdit, int errorCount = 1, bool enabled = true)
    {
        insertRow(staging(),
                  {{QStringLiteral("UID"), double(uid)},
                   {nameField(), name},
                   {QStringLiteral("Monitor"), kv::ToDbBool(enabled)},
                   {QStringLiteral("ErrorCount"), errorCount},
                   {QStringLiteral("LastEdit"), QLatin1String(lastEdit)}});
    }

    // Fetches the one live row with this UID. A count other than one fails the check, and value(0)
    // then yields a default Record.
    kv::Record liveRow(qint64 uid)
    {
        const QList<kv::Record> rows = db().select(live(), QStringLiteral("WHERE UID=?"), {uid});
        EXPECT_EQ(rows.size(), 1);
        return rows.value(0);
    }

    // Names of rows still staged, oldest LastEdit first. The list is empty once every edit was
    // applied or discarded.
    QStringList stagedNames()
    {
        QStringList names;
        for (const kv::Record &r : query(QStringLiteral("SELECT * FROM ") + staging() + QStringLiteral(" ORDER BY LastEdit")))
            names << r.text(nameField());
        return names;
    }
};

} // namespace

TEST_P(Pickup, TwoStagedEditsApplyInTimeOrder)
{
    const qint64 uid = addLive(QStringLiteral("original"), "2024-06-01 08:00:00");
    // Inserted before the other edit but dated later. Edits are applied in LastEdit order, so this
    // 09:10 edit is the one that remains.
    stage(uid, QStringLiteral("second edit"), "2024-06-15 09:10:00", 5); // staged last, made later
    stage(uid, QStringLiteral("first edit"), "2024-06-15 09:00:00", 4);
    pickup();
    const kv::Record row = liveRow(uid);
    EXPECT_EQ(row.text(nameField()), QStringLiteral("second edit"));
    EXPECT_EQ(row.integer(QStringLiteral("ErrorCount")), 5);
    EXPECT_EQ(row.dateTime(QStringLiteral("LastEdit")), At("2024-06-15 09:10:00"));
    // Both edits leave staging once applied.
    EXPECT_TRUE(stagedNames().isEmpty());
}

TEST_P(Pickup, EditNotLaterThanTheLiveRowIsDiscardedAndRemoved)
{
    const qint64 uid = addLive(QStringLiteral("live"), "2024-06-15 10:00:00");
    // One second older than the live row, so it is not applied but is still removed.
    stage(uid, QStringLiteral("older"), "2024-06-15 09:59:59", 7);
    // An equal time counts as not later, so this edit is discarded as well.
    stage(uid, QStringLiteral("same time"), "2024-06-15 10:00:00", 8);
    pickup();
    const kv::Record row = liveRow(uid);
    EXPECT_EQ(row.text(nameField()), QStringLiteral("live"));
    EXPECT_EQ(row.integer(QStringLiteral("ErrorCount")), 1);
    EXPECT_EQ(row.dateTime(QStringLiteral("LastEdit")), At("2024-06-15 10:00:00"));
    EXPECT_TRUE(stagedNames().isEmpty());
}

// Monitor off on both the live and the staged row must not stop the edit from applying, and the
// flag stays off.
TEST_P(Pickup, EditOfADisabledEntryIsApplied)
{
    const qint64 uid = addLive(QStringLiteral("switched off"), "2024-06-01 08:00:00", false);
    stage(uid, QStringLiteral("edited while off"), "2024-06-15 09:00:00", 3, false);
    pickup();
    const kv::Record row = liveRow(uid);
    EXPECT_EQ(row.text(nameField()), QStringLiteral("edited while off"));
    EXPECT_EQ(row.integer(QStringLiteral("ErrorCount")), 3);
    EXPECT_FALSE(row.boolean(QStringLiteral("Monitor")));
    EXPECT_TRUE(stagedNames().isEmpty());
}

TEST_P(Pickup, LiveRowNeverEditedTakesTheEdit)
{
    // A live row with no LastEdit takes even an edit dated 2000-01-01.
    const qint64 uid = addLive(QStringLiteral("new"), nullptr);
    stage(uid, QStringLiteral("first edit"), "2000-01-01 00:00:00");
    pickup();
    EXPECT_EQ(liveRow(uid).text(nameField()), QStringLiteral("first edit"));
    EXPECT_TRUE(stagedNames().isEmpty());
}

TEST_P(Pickup, EditOfADeletedEntryIsDroppedAndThePassGoesOn)
{
    const qint64 gone = addLive(QStringLiteral("deleted later"), "2024-06-01 08:00:00");
    const qint64 kept = addLive(QStringLiteral("kept"), "2024-06-01 08:00:00");
    stage(gone, QStringLiteral("edit of deleted"), "2024-06-15 09:00:00");
    stage(kept, QStringLiteral("edit of kept"), "2024-06-15 09:05:00");
    // Deleting after staging leaves an edit whose live row is gone. The pickup must drop it and
    // still apply the later edit for kept.
    exec(QStringLiteral("DELETE FROM ") + live() + QStringLiteral(" WHERE UID=?"), {gone});
    pickup();
    EXPECT_EQ(liveRow(kept).text(nameField()), QStringLiteral("edit of kept"));
    // The edit of the deleted row does not recreate it; only one live row remains.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM ") + live()), 1);
    EXPECT_TRUE(stagedNames().isEmpty());
}

// Another program changes the live row after the pickup has read it: the post
// fails, the edit stays staged and the next staged edit is still applied.
TEST_P(Pickup, ConflictingChangeByAnotherConnectionKeepsTheEditStaged)
{
    const qint64 contested = addLive(QStringLiteral("contested"), "2024-06-01 08:00:00");
    const qint64 other = addLive(QStringLiteral("other"), "2024-06-01 08:00:00");
    stage(contested, QStringLiteral("edit of contested"), "2024-06-15 09:00:00");
    stage(other, QStringLiteral("edit of other"), "2024-06-15 09:05:00");

    // Another connection (the service's cycle, say) takes the write lock and changes
    // the row without committing.
    // The pickup still reads the committed row, then waits for the lock at its post;
    // the commit lands during that wait, well inside the busy time-out.
    std::promise<void> holding;
    // The thread receives path, table and field by value and opens its own connection to the same
    // database.
    const QString path = databasePath();
    const QString table = live();
    const QString field = QLatin1String(GetParam().stateField);
    // BEGIN IMMEDIATE takes the write lock, and the update touches only the state field of the
    // contested row. holding is set whether or not this worked, so the main thread's wait always
    // ends.
    std::thread service([&holding, path, table, field, contested] {
        kv::Database second;
        const bool ok = second.open(path, false) && second.exec(QStringLiteral("BEGIN IMMEDIATE"))
            && second.exec(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") + field + QStringLiteral("=? WHERE UID=?"),
                           {QStringLiteral("changed elsewhere"), contested});
        holding.set_value();
        if (ok) {
            // Holds the lock for 1000 ms while the pickup waits at its post, then commits.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            second.exec(QStringLiteral("COMMIT"));
        }
    });
    // The pickup starts only after the other connection holds the lock or has failed to get it.
    holding.get_future().wait();
    pickup();
    // Joined before any read, so the other connection's commit has landed.
    service.join();

    const kv::Record row = liveRow(contested);
    // The other connection's change survives; the contested edit was not written over it.
    EXPECT_EQ(row.text(stateField()), QStringLiteral("changed elsewhere"));
    EXPECT_EQ(row.text(nameField()), QStringLiteral("contested"));
    EXPECT_EQ(liveRow(other).text(nameField()), QStringLiteral("edit of other"));
    // Only the contested edit is still staged. The edit of other was applied and removed in the
    // same pass.
    EXPECT_EQ(stagedNames(), QStringList{QStringLiteral("edit of contested")});

    // Nothing stands in the way any more: the next pickup applies the kept edit.
    pickup();
    // The second pickup writes the configuration field while the state field keeps the value from
    // the other connection.
    EXPECT_EQ(liveRow(contested).text(nameField()), QStringLiteral("edit of contested"));
    EXPECT_EQ(liveRow(contested).text(stateField()), QStringLiteral("changed elsewhere"));
    EXPECT_TRUE(stagedNames().isEmpty());
}

// Runs every Pickup test once for monitors and once for groups, naming each run by its live table.
INSTANTIATE_TEST_SUITE_P(Staging, Pickup, testing::Values(kMonitors, kGroups),
                         [](const testing::TestParamInfo<PickupKind> &info) { return std::string(info.param.live); });

// ------------------------------------------------------------------ field lists

namespace {

using FieldValues = QList<QPair<QString, QVariant>>;

// Builds a map from the ordered pairs. A repeated key keeps its last value, since QMap::insert
// replaces.
QVariantMap toMap(const FieldValues &values)
{
    QVariantMap m;
    for (const auto &[k, v] : values)
        m.insert(k, v);
    return m;
}

class PickupFields : public DataFixture {
protected:
    // Stages `copied` + `notCopied` over a live row holding `liveValues`, runs the
    // pickup and checks: copied fields carry the staged value in their stored form
    // (`expected`), every other field keeps the live value.
    void check(const QString &live, const QString &staging, void (kv::KorvaneData::*pickup)(), const FieldValues &liveValues,
               const FieldValues &staged, const QVariantMap &expected)
    {
        // Live values are inserted first. The staged row then carries the same field names plus
        // this UID, so it targets the row just made.
        const qint64 uid = insertRow(live, toMap(liveValues));
        QVariantMap stagedRow = toMap(staged);
        stagedRow.insert(QStringLiteral("UID"), double(uid));
        insertRow(staging, stagedRow);

        (data.get()->*pickup)();

        const QList<kv::Record> rows = db().select(live, QStringLiteral("WHERE UID=?"), {uid});
        ASSERT_EQ(rows.size(), 1);
        const kv::Record &row = rows.first();
        // Each copied field must read back, as text, equal to its expected stored form.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(row.text(it.key()), it.value().toString()) << "copied field " << qPrintable(it.key());
        // Every live field not in expected, including state fields and fields never staged, must
        // still hold its live value.
        for (const auto &[field, value] : liveValues) {
            if (expected.contains(field))
                continue;
            EXPECT_EQ(row.text(field), value.toString()) << "field not to be copied: " << qPrintable(field);
        }
        // Every staged row must be gone after the pickup.
        EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM ") + staging), 0);
    }
};

} // namespace

TEST_F(PickupFields, MonitorConfigurationIsCopiedAndItsStateKept)
{
    // A note of 70000 characters must be copied whole.
    const QString longNotes = QString(70000, QLatin1Char('n'));
    // The user name and password are staged in encoded form. The password is decoded at the end to
    // show it was copied intact.
    const QString encodedUser = kv::EncodeSecret(QStringLiteral("admin"), data->Now());
    const QString encodedPassword = kv::EncodeSecret(QStringLiteral("pw-for-remote"), data->Now());
    // Every field has a live value that differs from the staged one, so a copied field and a kept
    // field can be told apart.
    const FieldValues liveValues = {
        {"Server", "old-host"},
        {"GroupUID", 1},
        {"FriendlyName", "old name"},
        {"Dependency", 0},
        {"Monitor", 0},
        {"MonitorInterval", 0},
        {"ErrorCount", 0},
        {"ErrorInterval", 0},
        {"ServiceType", 0},
        {"Port", 80},
        {"Recieve", "old-recv"},
        {"Send", "old-send"},
        {"RestartService", 0},
        {"NotifyUP", 0},
        {"NotifyDOWN", 0},
        {"NotifyRestart", 0},
        {"MailtoPrimary", "old1"},
        {"MailtoSecondary", "old2"},
        {"MailSubjectUP", "old-up"},
        {"MailSubjectDOWN", "old-down"},
        {"AutoSubject", 0},
        {"ServerDOWNcmd", "old-dcmd"},
        {"ServerUPcmd", "old-ucmd"},
        {"UserName", "old-user"},
        {"UserPassword", "old-pw"},
        {"NetSendPri", "old-pri"},
        {"NetSendSec", "old-sec"},
        {"NetSendWarn", 0},
        {"NetSendFail", 0},
        {"NetSendSuccess", 0},
        {"WaveFail", "old-f"},
        {"WaveSuccess", "old-s"},
        {"WaveWarn", "old-w"},
        {"SoundFail", 0},
        {"SoundSuccess", 0},
        {"SoundWarn", 0},
        {"Notes1", "old notes"},
        {"Notes2", "old notes 2"},
        {"LastEdit", "2024-06-01 08:00:00"},
        // not configuration
        {"UserServer", "live-userserver"},
        {"MonitorCount", 2},
        {"StatusIcon", 3},
        {"LastIcon", 3},
        {"LastCheck", "2024-06-15 09:59:00"},
        {"LastOk", "2024-06-15 08:00:00"},
        {"LastStatus", "Connection failure"},
        {"LastErrStatus", "refused"},
        {"LastError", "2024-06-15 09:59:00"},
        {"LastPass", "2024-06-15 09:59:01"},
        {"ErrorCountLeft", -1},
        {"StateUP", 0},
        {"StateDOWN", -1},
        {"StateFAIL", 0},
    };
    // Staged values differ from the live ones in every field, including the state fields the
    // pickup must leave alone.
    const FieldValues staged = {
        {"Server", "new-host"},
        {"GroupUID", 7.0},
        {"FriendlyName", "new name"},
        {"Dependency", 3.0},
        {"Monitor", -1},
        {"MonitorInterval", 4},
        {"ErrorCount", 5},
        {"ErrorInterval", 6},
        {"ServiceType", 7},
        {"Port", 8080},
        {"Recieve", "220"},
        {"Send", "$10"},
        {"RestartService", 1},
        {"NotifyUP", -1},
        {"NotifyDOWN", -1},
        {"NotifyRestart", -1},
        {"MailtoPrimary", "a@example.test"},
        {"MailtoSecondary", "b@example.test"},
        {"MailSubjectUP", "is up"},
        {"MailSubjectDOWN", "is down"},
        {"AutoSubject", -1},
        {"ServerDOWNcmd", "/bin/down"},
        {"ServerUPcmd", "/bin/up"},
        {"UserName", encodedUser},
        {"UserPassword", encodedPassword},
        {"NetSendPri", "ops"},
        {"NetSendSec", "oncall"},
        {"NetSendWarn", -1},
        {"NetSendFail", -1},
        {"NetSendSuccess", -1},
        {"WaveFail", "f.wav"},
        {"WaveSuccess", "s.wav"},
        {"WaveWarn", "w.wav"},
        {"SoundFail", -1},
        {"SoundSuccess", -1},
        {"SoundWarn", -1},
        {"Notes1", longNotes},
        {"Notes2", "new notes 2"},
        {"LastEdit", "2024-06-15 09:30:00"},
        {"UserServer", "staged-userserver"},
        {"MonitorCount", 0},
        {"StatusIcon", 0},
        {"LastIcon", 0},
        {"LastStatus", "staged status"},
        {"ErrorCountLeft", 5},
        {"StateDOWN", 0},
    };
    // Starts from everything staged and removes the seven state fields that must keep their live
    // values.
    QVariantMap expected = toMap(staged);
    for (const char *notCopied :
         {"UserServer", "MonitorCount", "StatusIcon", "LastIcon", "LastStatus", "ErrorCountLeft", "StateDOWN"})
        expected.remove(QLatin1String(notCopied));
    // Numbers staged as doubles, such as 7.0, are expected back as integers.
    expected[QStringLiteral("GroupUID")] = 7;
    expected[QStringLiteral("Dependency")] = 3;
    expected[QStringLiteral("RestartService")] = -1; // yes/no fields in their stored form
    // 46 staged fields minus the 7 state fields leaves 39 copied.
    ASSERT_EQ(expected.size(), 39);
    check(QStringLiteral("Monitors"), QStringLiteral("Monitors_"), &kv::KorvaneData::PickupMonitors, liveValues, staged,
          expected);
    // The stored password decodes to the original text.
    EXPECT_EQ(kv::DecodeSecret(db().scalar(QStringLiteral("SELECT UserPassword FROM Monitors")).toString()),
              QStringLiteral("pw-for-remote"));
}

TEST_F(PickupFields, GroupConfigurationIsCopiedAndItsCountsKept)
{
    // For groups, UserServer is configuration and is copied, while TotalMonitors and the two
    // counts keep their live values.
    const FieldValues liveValues = {
        {"GroupName", "old group"},
        {"Description", "old text"},
        {"Dependency", 0},
        {"Monitor", 0},
        {"MonitorInterval", 0},
        {"ErrorCount", 0},
        {"ErrorInterval", 0},
        {"RestartService", 0},
        {"NotifyUP", 0},
        {"NotifyDOWN", 0},
        {"NotifyRestart", 0},
        {"MailtoPrimary", "old1"},
        {"MailtoSecondary", "old2"},
        {"UserName", "old-user"},
        {"UserServer", "old-domain"},
        {"UserPassword", "old-pw"},
        {"NetSendPri", "old-pri"},
        {"NetSendSec", "old-sec"},
        {"NetSendWarn", 0},
        {"NetSendFail", 0},
        {"NetSendSuccess", 0},
        {"WaveFail", "old-f"},
        {"WaveSuccess", "old-s"},
        {"WaveWarn", "old-w"},
        {"SoundFail", 0},
        {"SoundSuccess", 0},
        {"SoundWarn", 0},
        {"Notes1", "old notes"},
        {"Notes2", "old notes 2"},
        {"LastEdit", "2024-06-01 08:00:00"},
        // not configuration
        {"TotalMonitors", 12},
        {"MonitorFails", "3"},
        {"MonitorSuccess", "9"},
    };
    const FieldValues staged = {
        {"GroupName", "web farm"},
        {"Description", "front ends"},
        {"Dependency", 2.0},
        {"Monitor", -1},
        {"MonitorInterval", 4},
        {"ErrorCount", 5},
        {"ErrorInterval", 6},
        {"RestartService", -1},
        {"NotifyUP", -1},
        {"NotifyDOWN", -1},
        {"NotifyRestart", 1},
        {"MailtoPrimary", "a@example.test"},
        {"MailtoSecondary", "b@example.test"},
        {"UserName", kv::EncodeSecret(QStringLiteral("svc"), data->Now())},
        {"UserServer", kv::EncodeSecret(QStringLiteral("corp"), data->Now())},
        {"UserPassword", kv::EncodeSecret(QStringLiteral("pw"), data->Now())},
        {"NetSendPri", "ops"},
        {"NetSendSec", "oncall"},
        {"NetSendWarn", -1},
        {"NetSendFail", -1},
        {"NetSendSuccess", -1},
        {"WaveFail", "f.wav"},
        {"WaveSuccess", "s.wav"},
        {"WaveWarn", "w.wav"},
        {"SoundFail", -1},
        {"SoundSuccess", -1},
        {"SoundWarn", -1},
        {"Notes1", "new notes"},
        {"Notes2", "new notes 2"},
        {"LastEdit", "2024-06-15 09:30:00"},
        {"TotalMonitors", 0},
        {"MonitorFails", "0"},
        {"MonitorSuccess", "0"},
    };
    QVariantMap expected = toMap(staged);
    for (const char *notCopied : {"TotalMonitors", "MonitorFails", "MonitorSuccess"})
        expected.remove(QLatin1String(notCopied));
    // Staged as 2.0 and expected back as the integer 2.
    expected[QStringLiteral("Dependency")] = 2;
    // A staged 1 in this yes/no field is expected back as -1, its stored form.
    expected[QStringLiteral("NotifyRestart")] = -1;
    // 33 staged fields minus the 3 counts leaves 30 copied.
    ASSERT_EQ(expected.size(), 30);
    check(QStringLiteral("Groups"), QStringLiteral("Groups_"), &kv::KorvaneData::PickupGroups, liveValues, staged, expected);
}

TEST_F(PickupFields, NullConfigurationValuesStayNull)
{
    // The live row has values in FriendlyName, Dependency and Notes1.
    const qint64 uid = insertRow(QStringLiteral("Monitors"),
                                 {{QStringLiteral("Server"), QStringLiteral("host")},
                                  {QStringLiteral("FriendlyName"), QStringLiteral("named")},
                                  {QStringLiteral("Dependency"), 4},
                                  {QStringLiteral("Notes1"), QStringLiteral("note")}});
    // The staged row leaves those fields null. The pickup must copy the nulls over the live values
    // rather than keep the old ones.
    insertRow(QStringLiteral("Monitors_"),
              {{QStringLiteral("UID"), double(uid)},
               {QStringLiteral("Server"), QStringLiteral("host")},
               {QStringLiteral("LastEdit"), QStringLiteral("2024-06-15 09:00:00")}});
    data->PickupMonitors();
    const kv::Record row = db().select(QStringLiteral("Monitors"), QStringLiteral("WHERE UID=?"), {uid}).value(0);
    // The cycle titles a popup with Server when FriendlyName is null, and reads a null Dependency as none.
    EXPECT_TRUE(row.isNull(QStringLiteral("FriendlyName")));
    EXPECT_TRUE(row.isNull(QStringLiteral("Dependency")));
    EXPECT_TRUE(row.isNull(QStringLiteral("Notes1")));
    // Server, staged with the same value, stays as it is.
    EXPECT_EQ(row.text(QStringLiteral("Server")), QStringLiteral("host"));
}
