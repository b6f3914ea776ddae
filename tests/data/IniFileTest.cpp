/*
 * Checks that IniFile reads sections and keys without regard to case, turns numbers and booleans
 * into values with a fallback default, and rewrites only the one line a write touches, keeping
 * comments, blank lines, line ends and foreign bytes. Each test writes the text through a fresh
 * TestHome, opens an IniFile on that path, and checks the result by reading the file's bytes back.
 * The last cases check the mode of a newly created file, and ProtectIniSecrets, which takes the
 * other-users bits off a file holding a secret and returns a warning line when it does so or
 * cannot.
 */
#include "IniFile.h"
#include "SmallDisk.h"
#include "StartupChecks.h"
#include "TestHome.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

using kv::IniFile;

namespace {

TEST(IniFile, ReadsSectionsAndKeysWithoutRegardToCase)
{
    kvtest::TestHome home;
    // The later [database] section repeats MDBFile with another value, yet the first section's
    // value is the one read; the space before the line end is trimmed and the quotes around SRV01
    // are dropped.
    home.writeIni("; comment\n[Database]\nMDBFile = /srv/k/Korvane.mdb \n[Monitor]\nKorvane Server=\"SRV01\"\n"
                  "Path=C:\\Korvane\\x.mdb\nCount=0x1F\nBad=12a\n[database]\nMDBFile=second\n");
    IniFile ini(home.file("Korvane.ini"));
    EXPECT_EQ(ini.readString("DATABASE", "mdbfile"), "/srv/k/Korvane.mdb");
    EXPECT_EQ(ini.readString("monitor", "KORVANE SERVER"), "SRV01");
    EXPECT_EQ(ini.readString("Monitor", "Path"), "C:\\Korvane\\x.mdb"); // backslashes stay
    // 0x1F is read as hexadecimal: 1*16 + 15 = 31.
    EXPECT_EQ(ini.readInteger("Monitor", "Count", 0), 31);
    // 12a is not a whole number, so the given default 7 comes back rather than 12.
    EXPECT_EQ(ini.readInteger("Monitor", "Bad", 7), 7);
    EXPECT_EQ(ini.readString("Monitor", "Missing", "def"), "def");
    // A key that exists only under another section is not found, so the default is returned.
    EXPECT_EQ(ini.readString("Nowhere", "MDBFile", "def"), "def");
}

TEST(IniFile, BooleansAreNumbers)
{
    kvtest::TestHome home;
    home.writeIni("[Service]\nA=1\nB=0\nC=-1\nD=yes\n");
    IniFile ini(home.file("Korvane.ini"));
    // Booleans are read as integers: any non-zero value, -1 included, is true, and text such as
    // yes is no integer at all.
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
    // The key keeps the spelling given to the write, MDBFILE, not the spelling it had in the file;
    // the comment lines and blank lines around it stay byte for byte.
    ASSERT_TRUE(ini.writeString("database", "MDBFILE", "/data/new.mdb"));
    QString expected = before;
    expected.replace("MDBFile=old.mdb", "MDBFILE=/data/new.mdb");
    EXPECT_EQ(home.readFile("Korvane.ini"), expected);

    // A new key goes at the end of its section; a new section at the end of the file.
    ASSERT_TRUE(ini.writeString("Database", "Extra", "1"));
    // A section that does not exist yet is appended after a blank line, and the value is stored
    // exactly as given, spaces and backslash included.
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
    // Opening a path that does not exist is not an error; exists() just reports false.
    EXPECT_FALSE(ini.exists());
    EXPECT_EQ(ini.readString("Database", "MDBFile", "Korvane.mdb"), "Korvane.mdb");
    ASSERT_TRUE(ini.writeString("Database", "MDBFile", "x"));
    // The first write creates the file holding only the one section and key, with no blank line in
    // front.
    EXPECT_EQ(home.readFile("Korvane.ini"), "[Database]\nMDBFile=x\n");
}

TEST(IniFile, UnwritableLocationReportsFailure)
{
    // New files or directories cannot be made under /proc, so the write has to report false
    // instead of throwing, and reads still fall back to the default.
    IniFile ini("/proc/korvane-no-such-dir/Korvane.ini");
    EXPECT_FALSE(ini.writeString("Database", "MDBFile", "x"));
    EXPECT_EQ(ini.readString("Database", "MDBFile", "d"), "d");
}

TEST(IniFile, DeleteKeyAndEraseSection)
{
    kvtest::TestHome home;
    home.writeIni("[A]\nx=1\ny=2\n[B]\nz=3\n");
    IniFile ini(home.file("Korvane.ini"));
    // Both calls match names without regard to case; erasing [B] removes its header and every key
    // under it, so only the remaining line of [A] is left.
    ASSERT_TRUE(ini.deleteKey("a", "X"));
    ASSERT_TRUE(ini.eraseSection("b"));
    EXPECT_EQ(home.readFile("Korvane.ini"), "[A]\ny=2\n");
    EXPECT_EQ(ini.keys("A"), QStringList{"y"});
}

// Reads raw bytes with no text decoding, so encodings and line ends compare exactly; a file that
// cannot be opened gives an empty array.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes raw bytes, truncating anything there before. A failing ASSERT returns only from this
// helper, so the calling test goes on after it.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Writing one key keeps every other byte of the file: foreign code pages, line
// ends, a last line without a line end.
struct ByteCase {
    // Suffix of the generated test name.
    const char *name;
    // Exact file content before the write.
    QByteArray before;
    const char *section;
    const char *key;
    QString value;
    // Exact file content expected once value has been written under section and key.
    QByteArray after;
};

class IniFileBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(IniFileBytes, WritingOneKeyKeepsEveryOtherByte)
{
    const ByteCase &c = GetParam();
    kvtest::TestHome home;
    const QString path = home.file("Korvane.ini");
    writeBytes(path, c.before);
    IniFile ini(path);
    // Only this one key is written; every byte outside its line must come back unchanged.
    ASSERT_TRUE(ini.writeString(c.section, c.key, c.value));
    EXPECT_EQ(readBytes(path), c.after);
}

// In each case before and after differ only in the touched or appended line: other lines keep
// their bytes and CRLF endings, a last line without a line end gets one before the new key follows
// it, and a new value is stored as UTF-8 whatever the file's other lines use.
INSTANTIATE_TEST_SUITE_P(
    IniFile, IniFileBytes,
    ::testing::Values(
        ByteCase{"Latin1ValueOfAnotherKeyStays", "[Monitor]\nName=Caf\xe9\n[Database]\nMDBFile=a.mdb\n", "Database",
                 "MDBFile", "/srv/b.mdb", "[Monitor]\nName=Caf\xe9\n[Database]\nMDBFile=/srv/b.mdb\n"},
        ByteCase{"Latin1CommentAndNewKey", "; \xc4nderungen\n[Database]\nMDBFile=a.mdb\n", "Database", "Verbose", "1",
                 "; \xc4nderungen\n[Database]\nMDBFile=a.mdb\nVerbose=1\n"},
        ByteCase{"CrLfLinesStayCrLf", "[A]\r\nx=1\r\n[B]\r\ny=\xff\r\n", "A", "x", "2", "[A]\r\nx=2\r\n[B]\r\ny=\xff\r\n"},
        ByteCase{"LastLineWithoutLineEnd", "[A]\nx=Caf\xe9", "A", "y", "2", "[A]\nx=Caf\xe9\ny=2\n"},
        ByteCase{"NewSectionAfterForeignBytes", "[A]\nx=\xe9\n", "B", "k", QStringLiteral("Stra\u00dfe"),
                 "[A]\nx=\xe9\n\n[B]\nk=Stra\xc3\x9f"
                 "e\n"},
        ByteCase{"ValueWrittenAsUtf8", "[A]\nx=1\n", "A", "x", QStringLiteral("\u0421\u0435\u0440\u0432\u0435\u0440"),
                 "[A]\nx=\xd0\xa1\xd0\xb5\xd1\x80\xd0\xb2\xd0\xb5\xd1\x80\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// Each value is decoded alone: as UTF-8 when its bytes form valid UTF-8, otherwise one character
// per byte as Latin-1, so a lone lead byte comes back as that single Latin-1 character.
TEST(IniFile, ValuesReadAsUtf8WhenValidElseLatin1)
{
    kvtest::TestHome home;
    const QString path = home.file("Korvane.ini");
    writeBytes(path, "[A]\nlatin=Caf\xe9\nutf8=Caf\xc3\xa9\ncyr=\xd0\xa1\xd0\xb5\xd1\x80\nbroken=\xd0\n");
    IniFile ini(path);
    EXPECT_EQ(ini.readString("A", "latin"), QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(ini.readString("A", "utf8"), QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(ini.readString("A", "cyr"), QStringLiteral("\u0421\u0435\u0440"));
    EXPECT_EQ(ini.readString("A", "broken"), QStringLiteral("\u00d0"));
}

TEST(IniFile, NewFileIsForOwnerAndGroupOnly)
{
    kvtest::TestHome home;
    const QString path = home.file("Korvane.ini");
    // Under umask 0022 a normal create would lose group write; expecting 0660 shows the writer
    // sets the mode itself. The old mask is restored before any ASSERT can end the test early.
    const mode_t old = ::umask(0022);
    IniFile ini(path);
    const bool written = ini.writeString("Database", "MDBFile", "x");
    ::umask(old);
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u); // the desktop programs of the group write it too
}

// ---- secrets in a file every user may read

struct SecretModeCase {
    const char *name;
    const char *text;
    // Mode set on the file before the check.
    mode_t before;
    // Mode expected afterwards: only the bits of other users go, so 0666 becomes 0660 and 0604
    // becomes 0600.
    mode_t after;
    const char *warning; // part of the one warning line; nullptr: nothing is said
};

class IniSecrets : public ::testing::TestWithParam<SecretModeCase> {};

// The file is given a foreign owner and group and a mode; ProtectIniSecrets may change only the
// mode, never owner, group or text, and the warning names the file and the keys but never their
// values.
TEST_P(IniSecrets, ReadableByAllLosesTheBitsOfOthersAndSaysSo)
{
    const SecretModeCase &c = GetParam();
    kvtest::TestHome home;
    home.writeIni(QString::fromLatin1(c.text));
    const QByteArray path = QFile::encodeName(home.file("Korvane.ini"));
    // An owner and group of the administrator's choosing, which the change keeps.
    ASSERT_EQ(::chown(path.constData(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(path.constData(), c.before), 0);
    // Kept to prove afterwards that the text was not rewritten.
    const QByteArray bytes = home.readFile("Korvane.ini").toUtf8();

    const QStringList said = kv::ProtectIniSecrets(home.file("Korvane.ini"));
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(home.readFile("Korvane.ini").toUtf8(), bytes) << "the text stays as it was";
    if (!c.warning) {
        EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
        return;
    }
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].contains(QLatin1String(c.warning))) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains(home.file("Korvane.ini"))) << said[0].toStdString();
    EXPECT_FALSE(said[0].contains("s3cr3t-k3y") || said[0].contains("$6$salt$")) << "the secret itself is never said";
}

// Only SecretKey under [Security] and PasswordHash under [Web] count, matched without case; the
// warning spells section and key names as the schema does and lists SecretKey first whatever order
// the file has. Keys in the wrong sections, a mode already private, or no secret at all leave the
// mode alone and say nothing.
INSTANTIATE_TEST_SUITE_P(
    IniFile, IniSecrets,
    ::testing::Values(
        SecretModeCase{"SecretKeyReadableByAll", "[Security]\nSecretKey=s3cr3t-k3y\n", 0644, 0640,
                       "SecretKey of [Security] and every user may read it (mode 0644); mode changed to 0640"},
        SecretModeCase{"PasswordHashReadableByAll", "[web]\nUser=admin\npasswordhash=$6$salt$abc\n", 0604, 0600,
                       "PasswordHash of [Web] and every user may read it (mode 0604); mode changed to 0600"},
        SecretModeCase{
            "BothNamedGroupKeepsWriting", "[Web]\nPasswordHash=$6$salt$abc\n[Security]\nSecretKey=s3cr3t-k3y\n", 0666, 0660,
            "SecretKey of [Security] and PasswordHash of [Web] and every user may read it (mode 0666); mode changed to 0660"},
        SecretModeCase{"AlreadyPrivate", "[Security]\nSecretKey=s3cr3t-k3y\n", 0640, 0640, nullptr},
        SecretModeCase{"NoSecret", "[Mail]\nAllowPlainAuth=0\n", 0644, 0644, nullptr},
        SecretModeCase{"KeyInAnotherSection", "[Web]\nSecretKey=s3cr3t-k3y\n[Security]\nPasswordHash=$6$salt$abc\n", 0644,
                       0644, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// Once the disk is made read-only the mode cannot change, so the warning must carry the present
// mode and the system's error text while the file keeps 0644.
TEST(IniSecretsOnAReadOnlyDisk, ModeThatCannotBeChangedIsSaid)
{
    kvtest::SmallDisk disk("1m");
    ASSERT_TRUE(disk.mounted);
    const QString path = disk.file("Korvane.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Security]\nSecretKey=s3cr3t-k3y\n");
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ASSERT_TRUE(disk.makeReadOnly());

    const QStringList said = kv::ProtectIniSecrets(path);
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].contains("mode 0644")) << said[0].toStdString();
    EXPECT_TRUE(said[0].contains("its mode cannot be changed (Read-only file system)")) << said[0].toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // A file that does not exist gives no warning at all.
    EXPECT_TRUE(kv::ProtectIniSecrets(disk.file("Missing.ini")).isEmpty());
}

} // namespace
