// The free space check on tmpfs volumes of a known size, and the file
// integrity check on files of a temporary directory.
#include "CheckRig.h"
#include "Checks.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::CheckRig;
using kvtest::Expected;
using kvtest::kFailAlerts;
using kvtest::kWarnAlerts;

namespace {

// Expectations name the place under test as PATH.
Expected At(Expected e, const QString &path)
{
    // Takes the Expected by value, so each case gets its own copy with PATH filled in its status,
    // error status and events.
    e.status.replace("PATH", path);
    e.errStatus.replace("PATH", path);
    for (QString &ev : e.events)
        ev.replace("PATH", path);
    return e;
}

// ---- CheckDiskFree ------------------------------------------------------------

struct DiskCase {
    const char *name;
    const char *size;  // of the tmpfs; "" : no volume, PATH is a directory that does not exist
    const char *limit; // Recieve
    int errorCount, left;
    Expected expected;
};

class DiskFree : public ::testing::TestWithParam<DiskCase> {
protected:
    CheckRig rig;
};

// The volume lives until the end of the test, so its path stays valid through the run. Without a
// size, the path names a directory that does not exist.
TEST_P(DiskFree, LimitAgainstFreeSpace)
{
    const DiskCase &c = GetParam();
    std::unique_ptr<kvtest::SizedVolume> volume;
    QString path = rig.home.file("no/such/volume");
    if (*c.size) {
        volume = std::make_unique<kvtest::SizedVolume>(c.size);
        ASSERT_TRUE(volume->ok()) << "cannot mount a tmpfs";
        path = volume->path();
    }
    rig.load(rig.addMonitor({{"Send", path}, {"Recieve", c.limit}, {"ErrorCount", c.errorCount}, {"ErrorCountLeft", c.left}}));
    kvtest::ExpectOutcome(rig, rig.run(CheckDiskFree), At(c.expected, path));
}

// tmpfs sizes are in binary units, so 2560m reads as 2560/1024 = 2.50GB and 10g as 10.00GB. Free
// space equal to the limit already warns. "after N checks" shows ErrorCount, not the remaining
// budget. An unreadable path is bad whatever the limit and warns without a retry count.
INSTANTIATE_TEST_SUITE_P(
    Local, DiskFree,
    ::testing::Values(
        DiskCase{"MoreThanTheLimit", "10g", "9", 1, 1, {1, "Disk within limits", "", {}, {}, 1}},
        DiskCase{"NoLimit", "10g", "", 1, 1, {1, "Disk within limits", "", {}, {}, 1}},
        DiskCase{"ExactlyTheLimitWarns",
                 "10g",
                 "10",
                 1,
                 1,
                 {0,
                  "PATH has only 10.00GB left, Retry(s) left 1",
                  "Disk limit exceeded!",
                  {"2 PATH has only 10.00GB left, Retry(s) left 1"},
                  kWarnAlerts,
                  0}},
        DiskCase{"FractionsOfAGigabyte",
                 "2560m",
                 "5",
                 3,
                 3,
                 {0,
                  "PATH has only 2.50GB left, Retry(s) left 3",
                  "Disk limit exceeded!",
                  {"2 PATH has only 2.50GB left, Retry(s) left 3"},
                  kWarnAlerts,
                  2}},
        DiskCase{"LimitExceededFails",
                 "10g",
                 "10",
                 0,
                 0,
                 {-1,
                  "Disk limit exceeded!",
                  "Disk limit still exceeded after 0 checks!",
                  {"3 Disk limit still exceeded after 0 checks!"},
                  kFailAlerts,
                  -1}},
        DiskCase{"BackWithinLimits", "10g", "9", 2, 0, {1, "Disk within limits", "", {"1 Disk within limits"}, {}, 2}},
        DiskCase{"UnreadableWarnsWithoutCount",
                 "",
                 "0",
                 1,
                 1,
                 {0, "Unable to check disk at: PATH", "Disk check failed!", {"2 Unable to check disk at: PATH"}, kWarnAlerts, 0}},
        DiskCase{"UnreadableFails",
                 "",
                 "0",
                 1,
                 0,
                 {-1,
                  "Disk limit check failed!",
                  "Unable to check disk limit after 1 checks!",
                  {"3 Unable to check disk limit after 1 checks!"},
                  kFailAlerts,
                  -1}},
        DiskCase{"UnreadableIsBadWhateverTheLimit",
                 "",
                 "-5",
                 1,
                 1,
                 {0, "Unable to check disk at: PATH", "Disk check failed!", {"2 Unable to check disk at: PATH"}, kWarnAlerts, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// The 64k volume is filled until a write or flush fails. Zero free space then warns even though no
// limit is set.
TEST(DiskFreeVolume, FullVolumeIsBadWithoutLimit)
{
    CheckRig rig;
    kvtest::SizedVolume volume("64k");
    ASSERT_TRUE(volume.ok()) << "cannot mount a tmpfs";
    QFile filler(volume.path() + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    // Flushing each block makes the out-of-space failure show during the loop instead of being
    // held in QFile's buffer.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    rig.load(rig.addMonitor({{"Send", volume.path()}, {"Recieve", ""}, {"ErrorCount", 1}}));
    EXPECT_EQ(rig.run(CheckDiskFree), CheckWarning);
    EXPECT_EQ(rig.row.text("LastStatus"), volume.path() + " has only 0.00GB left, Retry(s) left 1");
}

TEST(DiskFreeVolume, SystemDecimalSeparator)
{
    CheckRig rig;
    kvtest::SizedVolume volume("2560m");
    ASSERT_TRUE(volume.ok()) << "cannot mount a tmpfs";
    // The status is formatted with the default locale during the run, so German gives a decimal
    // comma. The C locale is restored before checking so that later tests format with a point.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    rig.load(rig.addMonitor({{"Send", volume.path()}, {"Recieve", "5"}, {"ErrorCount", 1}}));
    EXPECT_EQ(rig.run(CheckDiskFree), CheckWarning);
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(rig.row.text("LastStatus"), volume.path() + " has only 2,50GB left, Retry(s) left 1");
}

TEST(DiskFreeVolume, ThousandsWithoutGroupSeparator)
{
    CheckRig rig;
    kvtest::SizedVolume volume("1200g");
    ASSERT_TRUE(volume.ok()) << "cannot mount a tmpfs";
    // en_US would normally group thousands as "1,200". The expected "1200.00" shows no grouping.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    rig.load(rig.addMonitor({{"Send", volume.path()}, {"Recieve", "2000"}, {"ErrorCount", 1}}));
    EXPECT_EQ(rig.run(CheckDiskFree), CheckWarning);
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(rig.row.text("LastStatus"), volume.path() + " has only 1200.00GB left, Retry(s) left 1");
}

// ---- CheckFileIntegrity -------------------------------------------------------

// "X" + "abc" has the checksum 891568579, "X" + "abd" 1421814686.
struct FileCase {
    const char *name;
    const char *file; // name in the directory; "adir" is a directory
    const char *recieve;
    int errorCount, left;
    Expected expected;
};

class FileIntegrity : public ::testing::TestWithParam<FileCase> {
protected:
    // gtest runs SetUp after the fixture is constructed, so rig already exists when the files are
    // made. firstbyte differs from vector only in its first byte, and changed only in its last.
    void SetUp() override
    {
        const QString dir = rig.home.file("files");
        ASSERT_TRUE(QDir().mkpath(dir + "/adir"));
        for (auto [name, content] :
             {std::pair{"vector", "Xabc"}, {"firstbyte", "Yabc"}, {"changed", "Xabd"}, {"empty", ""}, {"onebyte", "Z"}}) {
            QFile f(dir + '/' + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
    }
    CheckRig rig;
};

TEST_P(FileIntegrity, ChecksumAgainstTheStoredValue)
{
    const FileCase &c = GetParam();
    const QString path = rig.home.file("files/") + c.file;
    rig.load(rig.addMonitor({{"Send", path}, {"Recieve", c.recieve}, {"ErrorCount", c.errorCount}, {"ErrorCountLeft", c.left}}));
    kvtest::ExpectOutcome(rig, rig.run(CheckFileIntegrity), At(c.expected, path));
}

// Leading blanks in the stored value are ignored. Since the first byte is not counted, the empty
// file and the one-byte file both give 1. A directory reads as checksum 0. A missing file warns
// without a retry count and fails with "no such file" when the budget is 0.
INSTANTIATE_TEST_SUITE_P(
    Local, FileIntegrity,
    ::testing::Values(
        FileCase{"Unchanged", "vector", "891568579", 1, 1, {1, "File checksum is correct.", "", {}, {}, 1}},
        FileCase{"StoredWithLeadingBlanks", "vector", "  891568579", 1, 1, {1, "File checksum is correct.", "", {}, {}, 1}},
        FileCase{"FirstByteIsNotCounted", "firstbyte", "891568579", 1, 1, {1, "File checksum is correct.", "", {}, {}, 1}},
        FileCase{"EmptyFile", "empty", "1", 1, 1, {1, "File checksum is correct.", "", {}, {}, 1}},
        FileCase{"OneByteFile", "onebyte", "1", 1, 1, {1, "File checksum is correct.", "", {}, {}, 1}},
        FileCase{"ChangedWarnsWithTheNewValue",
                 "changed",
                 "891568579",
                 2,
                 2,
                 {0,
                  "PATH checksum has changed to: 1421814686, Retry(s) left 2",
                  "File checksum is incorrect!",
                  {"2 PATH checksum has changed to: 1421814686, Retry(s) left 2"},
                  kWarnAlerts,
                  1}},
        FileCase{"ChangedFails",
                 "changed",
                 "891568579",
                 1,
                 0,
                 {-1,
                  "File checksum is incorrect!",
                  "File checksum failed after 1 checks!",
                  {"3 File checksum failed after 1 checks!"},
                  kFailAlerts,
                  -1}},
        FileCase{"UnreadableReadsAsZero",
                 "adir",
                 "5",
                 1,
                 1,
                 {0,
                  "PATH checksum has changed to: 0, Retry(s) left 1",
                  "File checksum is incorrect!",
                  {"2 PATH checksum has changed to: 0, Retry(s) left 1"},
                  kWarnAlerts,
                  0}},
        FileCase{"MissingWarnsWithoutCount",
                 "gone",
                 "891568579",
                 1,
                 1,
                 {0, "Unable to check file : PATH", "File checksum failed!", {"2 Unable to check file : PATH"}, kWarnAlerts, 0}},
        FileCase{"MissingFails",
                 "gone",
                 "891568579",
                 0,
                 0,
                 {-1,
                  "File not found!",
                  "File checksum failure after 0 checks, no such file!",
                  {"3 File checksum failure after 0 checks, no such file!"},
                  kFailAlerts,
                  -1}}),
    [](const auto &info) { return std::string(info.param.name); });

// "Qabc" differs from "Xabc" only in the first byte and checks out again. The matching first run
// writes no event, while the warning and the recovery each write one.
TEST_F(FileIntegrity, ChangeAndChangeBack)
{
    const QString path = rig.home.file("files/watched");
    auto write = [&](const char *content) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    };
    write("Xabc");
    rig.load(rig.addMonitor({{"Send", path}, {"Recieve", "891568579"}, {"ErrorCount", 1}}));
    EXPECT_EQ(rig.run(CheckFileIntegrity), CheckSuccess);
    EXPECT_EQ(rig.row.text("LastStatus"), "File checksum is correct.");
    write("Xabd");
    EXPECT_EQ(rig.run(CheckFileIntegrity), CheckWarning);
    write("Qabc");
    EXPECT_EQ(rig.run(CheckFileIntegrity), CheckSuccess);
    EXPECT_EQ(
        rig.events(),
        QStringList({"2 " + path + " checksum has changed to: 1421814686, Retry(s) left 1", "1 File checksum is correct."}));
}

} // namespace
