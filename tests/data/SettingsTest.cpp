#include "KorvaneData.h"
#include "TestHome.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

class SettingsLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        data.SetClock([this] { return now; });
        data.PrepareDatabase();
        ASSERT_TRUE(data.EnsureConnected());
    }
    void insertRow(const QVariantMap &fields)
    {
        Record r;
        for (auto it = fields.begin(); it != fields.end(); ++it)
            r.set(it.key(), it.value());
        ASSERT_GE(data.db().insert("Settings", r), 0);
    }
    kvtest::TestHome home;
    QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30));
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

INSTANTIATE_TEST_SUITE_P(Days, CleanupDayLoad,
                         ::testing::Values(CleanupDayCase{0, 1}, CleanupDayCase{2, 3}, CleanupDayCase{6, 7},
                                           CleanupDayCase{9, 7}));

TEST_F(SettingsLoad, TimeoutIsIndependentOfThePassword)
{
    insertRow({{"SMTPTIMEOUT1", 3000}, {"SMTPUSERPASSWORD1", data.EncodeSecret("s3cret")}, {"SMTPUSERPASSWORD2", "not-hex!"},
               {"CleanupAt", "2026-01-01 03:00:00"}, {"SECONDWAIT", 0}, {"ALLPAUSED", -1}});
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
    data.db().exec("DROP TABLE Settings");
    data.LoadSettings();
    EXPECT_EQ(data.Settings.SECONDWAIT, 5);
}

} // namespace
