#include "IniFile.h"
#include "TestHome.h"

#include <gtest/gtest.h>

using kv::IniFile;

namespace {

TEST(IniFile, ReadsSectionsAndKeysWithoutRegardToCase)
{
    kvtest::TestHome home;
    home.writeIni("; comment\n[Database]\nMDBFile = /srv/k/Korvane.mdb \n[Monitor]\nKorvane Server=\"SRV01\"\n"
                  "Path=C:\\Korvane\\x.mdb\nCount=0x1F\nBad=12a\n[database]\nMDBFile=second\n");
    IniFile ini(home.file("Korvane.ini"));
    EXPECT_EQ(ini.readString("DATABASE", "mdbfile"), "/srv/k/Korvane.mdb");
    EXPECT_EQ(ini.readString("monitor", "KORVANE SERVER"), "SRV01");
    EXPECT_EQ(ini.readString("Monitor", "Path"), "C:\\Korvane\\x.mdb"); // backslashes stay
    EXPECT_EQ(ini.readInteger("Monitor", "Count", 0), 31);
    EXPECT_EQ(ini.readInteger("Monitor", "Bad", 7), 7);
    EXPECT_EQ(ini.readString("Monitor", "Missing", "def"), "def");
    EXPECT_EQ(ini.readString("Nowhere", "MDBFile", "def"), "def");
}

TEST(IniFile, BooleansAreNumbers)
{
    kvtest::TestHome home;
    home.writeIni("[Service]\nA=1\nB=0\nC=-1\nD=yes\n");
    IniFile ini(home.file("Korvane.ini"));
    EXPECT_TRUE(ini.readBool("Service", "A", false));
    EXPECT_FALSE(ini.readBool("Service", "B", true));
    EXPECT_TRUE(ini.readBool("Service", "C", false));
    EXPECT_TRUE(ini.readBool("Service", "D", true)); // unreadable: default
    EXPECT_FALSE(ini.readBool("Service", "Missing", false));
}

TEST(IniFile, WritingOneKeyLeavesEveryOtherLineAsItWas)
{
    kvtest::TestHome home;
    const QString before = "; Korvane settings\n\n[Database]\n# where the data lives\nMDBFile=old.mdb\n\n"
                           "[Monitor Layout]\nKorvane Server=*\n";
    home.writeIni(before);
    IniFile ini(home.file("Korvane.ini"));
    ASSERT_TRUE(ini.writeString("database", "MDBFILE", "/data/new.mdb"));
    QString expected = before;
    expected.replace("MDBFile=old.mdb", "MDBFILE=/data/new.mdb");
    EXPECT_EQ(home.readFile("Korvane.ini"), expected);

    // A new key goes at the end of its section; a new section at the end of the file.
    ASSERT_TRUE(ini.writeString("Database", "Extra", "1"));
    ASSERT_TRUE(ini.writeString("Monitor Alert", "Pop Up", "C:\\x y"));
    EXPECT_EQ(home.readFile("Korvane.ini"),
              "; Korvane settings\n\n[Database]\n# where the data lives\nMDBFILE=/data/new.mdb\nExtra=1\n\n"
              "[Monitor Layout]\nKorvane Server=*\n\n[Monitor Alert]\nPop Up=C:\\x y\n");
    EXPECT_EQ(ini.readString("Monitor Alert", "pop up"), "C:\\x y");
}

TEST(IniFile, MissingFileReadsDefaultsAndIsCreatedOnWrite)
{
    kvtest::TestHome home;
    IniFile ini(home.file("Korvane.ini"));
    EXPECT_FALSE(ini.exists());
    EXPECT_EQ(ini.readString("Database", "MDBFile", "Korvane.mdb"), "Korvane.mdb");
    ASSERT_TRUE(ini.writeString("Database", "MDBFile", "x"));
    EXPECT_EQ(home.readFile("Korvane.ini"), "[Database]\nMDBFile=x\n");
}

TEST(IniFile, UnwritableLocationReportsFailure)
{
    IniFile ini("/proc/korvane-no-such-dir/Korvane.ini");
    EXPECT_FALSE(ini.writeString("Database", "MDBFile", "x"));
    EXPECT_EQ(ini.readString("Database", "MDBFile", "d"), "d");
}

TEST(IniFile, DeleteKeyAndEraseSection)
{
    kvtest::TestHome home;
    home.writeIni("[A]\nx=1\ny=2\n[B]\nz=3\n");
    IniFile ini(home.file("Korvane.ini"));
    ASSERT_TRUE(ini.deleteKey("a", "X"));
    ASSERT_TRUE(ini.eraseSection("b"));
    EXPECT_EQ(home.readFile("Korvane.ini"), "[A]\ny=2\n");
    EXPECT_EQ(ini.keys("A"), QStringList{"y"});
}

} // namespace
