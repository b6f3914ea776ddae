/*
 * Checks how KorvaneData loads and saves its settings row: program defaults when there is no row,
 * each field's own default for nulls in an existing row, CleanupDay shifted by one on load and
 * back on save, secrets stored encoded, and saves that touch only the first row. A parameterised
 * pass over the settings table gives each editable field a value that is no default and checks it
 * round-trips without disturbing the others. SettingsLoad's SetUp fixes the clock, prepares the
 * database and connects, so every test starts from an empty Settings table.
 */
#include "KorvaneData.h"
#include "Settings.h"
#include "TestHome.h"

#include <gtest/gtest.h>

using namespace kv;

namespace kv {
// Lets GoogleTest print a SettingField parameter by its name in failure messages instead of as raw
// bytes.
void PrintTo(const SettingField &f, std::ostream *os)
{
    *os << f.name().toStdString();
}
} // namespace kv

namespace {

class SettingsLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads the member now each time, so stamps written by a load or save equal now
        // exactly.
        data.SetClock([this] { return now; });
        data.PrepareDatabase();
        ASSERT_TRUE(data.EnsureConnected());
    }
    // Builds a row holding only the given fields; every other column stays null, which the
    // null-default test depends on.
    void insertRow(const QVariantMap &fields)
    {
        Record r;
        for (auto it = fields.begin(); it != fields.end(); ++it)
            r.set(it.key(), it.value());
        ASSERT_GE(data.db().insert("Settings", r), 0);
    }
    kvtest::TestHome home;
    QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30));
    // Declared after home, so the test home is built before data and destroyed after it.
    KorvaneData data;
};

TEST_F(SettingsLoad, NoRowGivesTheDefaults)
{
    data.LoadSettings();
    const KorvaneSettings &s = data.Settings;
    EXPECT_EQ(s.SECONDWAIT, 60);
    EXPECT_TRUE(s.LOGDB);
    EXPECT_TRUE(s.LOGMESS);
    EXPECT_EQ(s.SMTPNAME1, "Primary serverresponse");
    EXPECT_EQ(s.SMTPNAME2, "Backup serverresponse");
    EXPECT_EQ(s.SMTPPORT1, 25);
    EXPECT_EQ(s.SMTPPORT2, 25);
    EXPECT_EQ(s.SMTPTIMEOUT1, 1500);
    EXPECT_FALSE(s.SMTPFROM1.isEmpty());
    EXPECT_EQ(s.LOGENTRIES, 7);
    EXPECT_EQ(s.MONITORENTRIES, 20);
    EXPECT_FALSE(s.RUNALL);
    EXPECT_FALSE(s.ALLPAUSED);
}

// A row that exists but holds nulls loads differently from no row: numbers become 0, texts empty
// and flags false, while SMTPTIMEOUT1, SECONDWAIT and the cleanup fields keep their own defaults.
TEST_F(SettingsLoad, NullFieldsOfAnExistingRowGetTheirOwnDefaults)
{
    insertRow({{"SMTPHOST1", "mail.example.test"}});
    data.LoadSettings();
    const KorvaneSettings &s = data.Settings;
    EXPECT_EQ(s.SMTPHOST1, "mail.example.test");
    EXPECT_EQ(s.SMTPPORT1, 0);
    EXPECT_EQ(s.SMTPTIMEOUT1, 1500);
    EXPECT_EQ(s.SMTPNAME1, "");
    EXPECT_FALSE(s.LOGDB);
    EXPECT_FALSE(s.LOGMESS);
    EXPECT_EQ(s.SECONDWAIT, 60);
    EXPECT_EQ(s.CleanupDay, 7);
    EXPECT_EQ(s.RemoveLogDays, 90);
    EXPECT_EQ(s.RemoveSystemDays, 90);
    EXPECT_EQ(s.CleanupAt, QTime(0, 0));
    // A missing LastCleanUp becomes now, in memory and in the row.
    EXPECT_EQ(s.LastCleanUp, now);
    // The row is written too, in the database's yyyy-MM-dd HH:mm:ss text form.
    EXPECT_EQ(data.db().scalar("SELECT LastCleanup FROM Settings").toString(), "2026-03-04 10:20:30");
}

struct CleanupDayCase {
    int stored;
    int loaded;
};
class CleanupDayLoad : public SettingsLoad, public ::testing::WithParamInterface<CleanupDayCase> {};

TEST_P(CleanupDayLoad, IsStoredPlusOneAtMostSeven)
{
    insertRow({{"CleanupDay", GetParam().stored}});
    data.LoadSettings();
    EXPECT_EQ(data.Settings.CleanupDay, GetParam().loaded);
}

// Stored 0 to 6 load as 1 to 7, and anything above clamps to 7: 0 gives 1, 6 gives 7, 9 gives
// min(10, 7) = 7.
INSTANTIATE_TEST_SUITE_P(Days, CleanupDayLoad,
                         ::testing::Values(CleanupDayCase{0, 1}, CleanupDayCase{2, 3}, CleanupDayCase{6, 7},
                                           CleanupDayCase{9, 7}));

TEST_F(SettingsLoad, TimeoutIsIndependentOfThePassword)
{
    // The first password is encoded as a save would store it, the second cannot be decoded;
    // CleanupAt keeps only its time of day, SECONDWAIT 0 stays 0 instead of taking 60, and
    // ALLPAUSED -1 reads as true.
    insertRow({{"SMTPTIMEOUT1", 3000},
               {"SMTPUSERPASSWORD1", kv::EncodeSecret("s3cret", data.Now())},
               {"SMTPUSERPASSWORD2", "not-hex!"},
               {"CleanupAt", "2026-01-01 03:00:00"},
               {"SECONDWAIT", 0},
               {"ALLPAUSED", -1}});
    data.LoadSettings();
    EXPECT_EQ(data.Settings.SMTPTIMEOUT1, 3000);
    EXPECT_EQ(data.Settings.SMTPUSERPASSWORD1, "s3cret");
    EXPECT_EQ(data.Settings.SMTPUSERPASSWORD2, ""); // undecodable, and the load goes on
    EXPECT_EQ(data.Settings.CleanupAt, QTime(3, 0));
    EXPECT_EQ(data.Settings.SECONDWAIT, 0);
    EXPECT_TRUE(data.Settings.ALLPAUSED);
}

TEST_F(SettingsLoad, OnlyTheFirstRowCountsAndUnreachableKeepsValues)
{
    insertRow({{"SECONDWAIT", 5}});
    insertRow({{"SECONDWAIT", 99}});
    data.LoadSettings();
    EXPECT_EQ(data.Settings.SECONDWAIT, 5);
    // With the table gone the load fails and leaves the values of the previous load in place.
    data.db().exec("DROP TABLE Settings");
    data.LoadSettings();
    EXPECT_EQ(data.Settings.SECONDWAIT, 5);
}

TEST_F(SettingsLoad, SavedSettingsLoadAsTheyWereGivenAndOnlyTheFirstRowChanges)
{
    insertRow({{"SECONDWAIT", 5}, {"LastCleanUp", "2026-01-02 03:04:05"}});
    insertRow({{"SECONDWAIT", 99}});
    data.LoadSettings();
    KorvaneSettings s = data.Settings;
    s.SMTPHOST2 = "backup.example.test";
    s.SMTPUSERPASSWORD1 = "s3cret pass";
    s.SECONDWAIT = 30;
    s.CleanupDay = 7;
    s.CleanupAt = QTime(4, 45);
    s.RemoveSystem = true;
    s.LastCleanUp = QDateTime(QDate(2030, 1, 1), QTime(0, 0)); // never written by a save
    ASSERT_TRUE(data.SaveSettings(s));
    const QList<Record> rows = data.db().query("SELECT * FROM Settings ORDER BY rowid");
    ASSERT_EQ(rows.size(), 2);
    // CleanupDay 7 in memory is stored as 6, the reverse of the load's plus one.
    EXPECT_EQ(rows[0].integer("CleanupDay"), 6);
    // A time of day is stored as a date-time on a fixed base date.
    EXPECT_EQ(rows[0].text("CleanupAt"), "1899-12-30 04:45:00");
    // Flags are stored as -1 for true.
    EXPECT_EQ(rows[0].integer("RemoveSystem"), -1);
    EXPECT_NE(rows[0].text("SMTPUSERPASSWORD1"), "s3cret pass");
    // The save leaves the stored LastCleanUp as it was, whatever the member holds.
    EXPECT_EQ(rows[0].text("LastCleanUp"), "2026-01-02 03:04:05");
    // LastEdit takes the fixture's clock.
    EXPECT_EQ(rows[0].dateTime("LastEdit"), now);
    // The second row keeps its own value: only the first row is updated.
    EXPECT_EQ(rows[1].integer("SECONDWAIT"), 99);

    data.LoadSettings();
    EXPECT_EQ(data.Settings.SMTPHOST2, "backup.example.test");
    EXPECT_EQ(data.Settings.SMTPUSERPASSWORD1, "s3cret pass");
    EXPECT_EQ(data.Settings.SECONDWAIT, 30);
    EXPECT_EQ(data.Settings.CleanupDay, 7);
    EXPECT_EQ(data.Settings.CleanupAt, QTime(4, 45));
}

TEST_F(SettingsLoad, SavingIntoAnEmptyTableAddsTheRowAndABusyTableWritesNothing)
{
    data.LoadSettings();
    KorvaneSettings s = data.Settings;
    s.SECONDWAIT = 42;
    ASSERT_TRUE(data.SaveSettings(s));
    EXPECT_EQ(data.db().scalar("SELECT Count(*) FROM Settings").toInt(), 1);
    EXPECT_EQ(data.db().scalar("SELECT SECONDWAIT FROM Settings").toInt(), 42);

    Database other;
    ASSERT_TRUE(other.open(data.DatabasePath(), false));
    ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
    s.SECONDWAIT = 43;
    QString error;
    // The other connection holds the write lock from BEGIN IMMEDIATE, so the save fails with an
    // error text and the value 42 of the first save stays.
    EXPECT_FALSE(data.SaveSettings(s, &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(other.exec("ROLLBACK"));
    EXPECT_EQ(data.db().scalar("SELECT SECONDWAIT FROM Settings").toInt(), 42);
}

// Every field of the settings table, given a value that is no default, is saved
// into its own column and loaded back into its own member.
QVariant NonDefaultValue(const SettingField &f)
{
    // Gives each kind a value unlike its default; Stamp fields get a null QVariant, and
    // EditableFields leaves them out anyway.
    switch (f.kind) {
    case SettingKind::Text:
    case SettingKind::Secret: return QStringLiteral("value of ") + f.name();
    case SettingKind::Integer: return 4321;
    case SettingKind::Schedule: return 2;
    case SettingKind::Weekday: return 3;
    case SettingKind::Flag: return true;
    case SettingKind::TimeOfDay: return QTime(5, 6);
    case SettingKind::Stamp: break;
    }
    return QVariant();
}

// Every field except the Stamp ones, which a save does not write.
QList<SettingField> EditableFields()
{
    QList<SettingField> out;
    for (const SettingField &f : SettingFields())
        if (f.kind != SettingKind::Stamp)
            out << f;
    return out;
}

class SettingsField : public SettingsLoad, public ::testing::WithParamInterface<SettingField> {};

TEST_P(SettingsField, IsSavedIntoItsColumnAndLoadedIntoItsMember)
{
    const SettingField &f = GetParam();
    data.LoadSettings();
    ASSERT_TRUE(data.SaveSettings(data.Settings)); // a row of the defaults, as a new installation saves it
    data.LoadSettings();
    KorvaneSettings s = data.Settings;
    const QVariant given = NonDefaultValue(f);
    // Changes exactly one field in a copy of the loaded settings; every other field keeps its
    // loaded value to compare against.
    SetSettingValue(s, f, given);
    ASSERT_TRUE(data.SaveSettings(s));
    const QVariant stored = data.db().scalar("SELECT " + f.name() + " FROM Settings");
    if (f.kind == SettingKind::Secret) {
        // A Secret column holds the encoded text; decoding it with the program's key gives back
        // the value given.
        EXPECT_EQ(DecodeSecret(stored.toString(), kv::SecretKey()), given.toString());
    } else if (f.kind == SettingKind::Text) {
        EXPECT_EQ(stored.toString(), given.toString());
    }
    // Clears the in-memory settings, so the checks below see only what the load put there.
    data.Settings = KorvaneSettings();
    data.LoadSettings();
    EXPECT_EQ(SettingValue(data.Settings, f), given);
    // Nothing else changed: every other field loads as it was before.
    for (const SettingField &other : EditableFields()) {
        if (other.name() != f.name()) {
            EXPECT_EQ(SettingValue(data.Settings, other), SettingValue(s, other)) << qPrintable(other.name());
        }
    }
}

// One test per editable field, named after its column.
INSTANTIATE_TEST_SUITE_P(Table, SettingsField, ::testing::ValuesIn(EditableFields()),
                         [](const ::testing::TestParamInfo<SettingField> &info) { return info.param.name().toStdString(); });

// Names must be unique without case, and each field bound to a member binds a different one; Stamp
// fields other than LastCleanUp have no member. FindSettingField matches without case and returns
// the table's own entry, so the pointers compare equal.
TEST(SettingsTable, NamesEveryMemberOnceAndEveryColumnOfTheTable)
{
    QStringList names;
    QList<SettingMember> members;
    for (const SettingField &f : SettingFields()) {
        EXPECT_FALSE(names.contains(f.name(), Qt::CaseInsensitive)) << qPrintable(f.name());
        names << f.name();
        if (f.kind != SettingKind::Stamp || f.name() == "LastCleanUp") {
            EXPECT_FALSE(std::holds_alternative<std::monostate>(f.member)) << qPrintable(f.name());
            EXPECT_FALSE(members.contains(f.member)) << qPrintable(f.name());
            members << f.member;
        }
        EXPECT_EQ(FindSettingField(f.name().toLower()), &f);
    }
    // 34 counts every column of the table, Stamp ones included.
    EXPECT_EQ(names.size(), 34);
    EXPECT_EQ(FindSettingField("NoSuchField"), nullptr);
}

} // namespace
