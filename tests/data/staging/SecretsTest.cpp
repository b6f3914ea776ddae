/*
 * Checks how secret settings are stored. The stored text is upper-case hex of a little-endian
 * 32-bit length word, followed by AES-128-ECB blocks holding an 8-byte prefix taken from the clock
 * plus the value, zero-filled to whole blocks. The openssl command serves as a second
 * implementation: it builds stored values by hand and decrypts what EncodeSecret writes.
 * SecretsTest removes the INI key so the fixed key applies. InstallationKey covers how
 * PrepareDatabase creates or keeps a key, and PrivateFiles checks file modes and group under umask
 * 0022. Undecodable input must give empty text without stopping the settings load.
 */
#include "DataFixture.h"

#include "Database.h"
#include "IniFile.h"
#include "KorvaneEnv.h"
#include "Trace.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <grp.h>
#include <ostream>
#include <sys/stat.h>

using namespace kvtest;

namespace {

// The key used while the INI file names none; tests encrypt with it directly and check that
// installation keys differ from it.
const QByteArray kDefaultKey = "QuRbNoSeVaH4kDi!";

// AES-128-ECB by the openssl command, an implementation apart from the data layer's.
QByteArray opensslEcb(bool encrypt, const QByteArray &key, const QByteArray &input)
{
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("enc"), encrypt ? QStringLiteral("-e") : QStringLiteral("-d"), QStringLiteral("-aes-128-ecb"),
             QStringLiteral("-nopad"), QStringLiteral("-K"), QString::fromLatin1(key.toHex())});
    // When openssl cannot start, the test is failed and an empty result returned, so every later
    // comparison on it fails too.
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "the openssl command is needed: " << qPrintable(p.errorString());
        return {};
    }
    p.write(input);
    // Closing the input gives openssl its end of data; without it waitForFinished would only time
    // out.
    p.closeWriteChannel();
    // A nonzero exit prints openssl's error output, such as a block-size complaint under -nopad.
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}

QByteArray littleEndian32(quint32 n)
{
    // Least significant byte first: 18 becomes bytes 12 00 00 00.
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((n >> (8 * i)) & 0xFF);
    return b;
}

// The stored form built by hand: length of P, then P zero-filled to whole blocks and encrypted.
QString storedByOpenssl(const QByteArray &key, const QByteArray &prefix, const QByteArray &value)
{
    const QByteArray plain = prefix + value;
    QByteArray padded = plain;
    // Padding is needed because -nopad accepts only whole 16-byte blocks; 17 plain bytes become
    // 32.
    while (padded.size() % 16)
        padded.append('\0');
    // The length word counts the plain bytes before padding, and the hex is upper-case to match
    // what EncodeSecret writes.
    return QString::fromLatin1((littleEndian32(quint32(plain.size())) + opensslEcb(true, key, padded)).toHex().toUpper());
}

} // namespace

// An installation from before installations had keys of their own: its INI file
// names no key, so its values are stored with the fixed key.
class SecretsTest : public DataFixture {
protected:
    void SetUp() override
    {
        DataFixture::SetUp();
        // Removing the key makes the fixed key apply for every test of this fixture; SetUp stops
        // the test if the INI cannot be changed.
        ASSERT_TRUE(kv::IniFile(kv::KorvaneIniPath()).deleteKey(QStringLiteral("Security"), QStringLiteral("SecretKey")));
    }
};

struct LengthCase {
    const char *value;
    int hexDigits;
};

// Names each instance by its value in gtest's output instead of a byte dump.
void PrintTo(const LengthCase &c, std::ostream *os)
{
    *os << '"' << c.value << '"';
}

class SecretLength : public SecretsTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(SecretLength, StoredFormHasOneLengthWordAndWholeBlocks)
{
    const QString value = QString::fromLatin1(GetParam().value);
    const QString stored = kv::EncodeSecret(value, data->Now());
    // Hex length is 2 × (4 + 16 × blocks) where blocks = ceil((8 + n) / 16). For "x": 9 bytes, one
    // block, 20 bytes, 40 digits. For 25 characters: 33 bytes, three blocks, 104 digits. An empty
    // value is stored as empty text.
    EXPECT_EQ(stored.size(), GetParam().hexDigits);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]*$")).match(stored).hasMatch()) << qPrintable(stored);
    if (!value.isEmpty()) {
        const QByteArray bytes = QByteArray::fromHex(stored.toLatin1());
        // The length word covers the 8-byte prefix plus the value. It is checked only for
        // non-empty values, since an empty one has no bytes.
        EXPECT_EQ(bytes.left(4), littleEndian32(quint32(8 + value.size())));
    }
    EXPECT_EQ(kv::DecodeSecret(stored), value);
}

INSTANTIATE_TEST_SUITE_P(Secrets, SecretLength,
                         testing::Values(LengthCase{"", 0}, LengthCase{"x", 40}, LengthCase{"12345678", 40},
                                         LengthCase{"123456789", 72}, LengthCase{"twenty-four characters!!", 72},
                                         LengthCase{"twenty-five characters!!!", 104}));

TEST_F(SecretsTest, EncodingsInDifferentSecondsDifferAndBothDecode)
{
    // The prefix comes from the clock, so encodings one second apart must differ while both still
    // decode.
    clock = At("2024-06-15 10:00:07");
    const QString first = kv::EncodeSecret(QStringLiteral("s3cret"), data->Now());
    clock = At("2024-06-15 10:00:08");
    const QString second = kv::EncodeSecret(QStringLiteral("s3cret"), data->Now());
    EXPECT_NE(first, second);
    EXPECT_EQ(kv::DecodeSecret(first), QStringLiteral("s3cret"));
    EXPECT_EQ(kv::DecodeSecret(second), QStringLiteral("s3cret"));
}

TEST_F(SecretsTest, DecodesAValueStoredWithTheFixedKeyByAnotherImplementation)
{
    const QString stored = storedByOpenssl(kDefaultKey, "07:07.07", "Pa55word!");
    // 8 + 9 = 17 plain bytes need two blocks: 4 + 32 bytes, 72 hex digits.
    ASSERT_EQ(stored.size(), 72);
    EXPECT_EQ(kv::DecodeSecret(stored), QStringLiteral("Pa55word!"));
}

TEST_F(SecretsTest, StoredFormDecryptsWithAnotherImplementation)
{
    clock = At("2024-06-15 10:00:42");
    const QString stored = kv::EncodeSecret(QStringLiteral("mailbox-pw"), data->Now());
    const QByteArray bytes = QByteArray::fromHex(stored.toLatin1());
    // 8-byte prefix + 10 characters = 18 bytes, padded to 32.
    ASSERT_EQ(bytes.size(), 4 + 32);
    EXPECT_EQ(bytes.left(4), littleEndian32(18));
    const QByteArray plain = opensslEcb(false, kDefaultKey, bytes.mid(4));
    // The prefix for second 42 reads "42:42.42", and the padding adds 32 − 18 = 14 zero bytes.
    EXPECT_EQ(plain, QByteArray("42:42.42mailbox-pw") + QByteArray(14, '\0'));
}

class SecretGarbage : public SecretsTest, public testing::WithParamInterface<const char *> {};

TEST_P(SecretGarbage, DecodesToEmpty)
{
    // Each input must come back as empty text: too short, only a length word, odd digit count,
    // data not a whole number of blocks, a blank, a 0x prefix or non-ASCII.
    EXPECT_EQ(kv::DecodeSecret(QString::fromUtf8(GetParam())), QString());
}

INSTANTIATE_TEST_SUITE_P(Secrets, SecretGarbage,
                         testing::Values("", "12345678", "0A000000", "not hex at all, but long enough to look like a stored value",
                                         "0A0000001234567890ABCDEF1234567890ABCDEF1",  // odd number of digits
                                         "0A0000001234567890ABCDEF1234567890ABCD",     // 4 + 15 bytes
                                         "0A0000001234567890ABCDEF1234567890ABCDEF12", // 4 + 17 bytes
                                         "0A000000 1234567890ABCDEF1234567890ABCDE",   // a blank inside
                                         "0x0A0000001234567890ABCDEF1234567890ABCDEF",
                                         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));

TEST_F(SecretsTest, SettingsLoadSurvivesAnUndecodablePassword)
{
    // One password that cannot be decoded sits beside fields that must still load.
    insertRow(QStringLiteral("Settings"),
              {{QStringLiteral("SMTPUSERPASSWORD1"), QStringLiteral("NOT-HEX-BUT-LONG-ENOUGH-TO-TRY")},
               {QStringLiteral("SMTPUSERPASSWORD2"), kv::EncodeSecret(QStringLiteral("backup-pw"), data->Now())},
               {QStringLiteral("SMTPHOST2"), QStringLiteral("mail.example.test")},
               {QStringLiteral("SECONDWAIT"), 33}});
    data->LoadSettings();
    EXPECT_EQ(data->Settings.SMTPUSERPASSWORD1, QString());
    EXPECT_EQ(data->Settings.SMTPUSERPASSWORD2, QStringLiteral("backup-pw"));
    EXPECT_EQ(data->Settings.SMTPHOST2, QStringLiteral("mail.example.test"));
    EXPECT_EQ(data->Settings.SECONDWAIT, 33);
}

TEST_F(SecretsTest, KeyComesFromTheIniFile)
{
    // SecretKey reads the INI file on each call, so rewriting the file changes the key without a
    // restart.
    EXPECT_EQ(kv::SecretKey(), kDefaultKey);
    home().writeIni(QStringLiteral("[Security]\nSecretKey=Site-Key-A-12345\n"));
    EXPECT_EQ(kv::SecretKey(), QByteArray("Site-Key-A-12345"));
    const QString stored = kv::EncodeSecret(QStringLiteral("remote-admin"), data->Now());
    // Made with key A: the openssl command reads it with A, not with the fixed key.
    const QByteArray bytes = QByteArray::fromHex(stored.toLatin1());
    // Only the plaintext is checked for the value, since its prefix depends on the clock.
    EXPECT_TRUE(opensslEcb(false, "Site-Key-A-12345", bytes.mid(4)).contains("remote-admin"));
    EXPECT_FALSE(opensslEcb(false, kDefaultKey, bytes.mid(4)).contains("remote-admin"));

    // The INI no longer names key A under the same names, so decoding must not give the value
    // back; restoring A brings it back.
    home().writeIni(QStringLiteral("[security]\nsecretkey=Site-Key-B-67890\n"));
    EXPECT_NE(kv::DecodeSecret(stored), QStringLiteral("remote-admin"));
    home().writeIni(QStringLiteral("[Security]\nSecretKey=Site-Key-A-12345\n"));
    EXPECT_EQ(kv::DecodeSecret(stored), QStringLiteral("remote-admin"));
}

// ---- the key of a new and of an existing installation ------------------------------

namespace {

QString iniKey()
{
    return kv::IniFile(kv::KorvaneIniPath()).readString(QStringLiteral("Security"), QStringLiteral("SecretKey"));
}

// Permission bits including set-id and sticky; 0 when stat fails, which fails every mode check.
unsigned modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

gid_t groupOf(const QString &path)
{
    struct stat st {};
    // gid_t(-1) when stat fails, so a missing file never matches a real group.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_gid : gid_t(-1);
}

// Files are made as a daemon started by hand would make them: with the usual umask.
class UsualUmask : public testing::Test {
protected:
    // With umask 0022, group write would be off by default, so 0660 results show that the code
    // sets modes itself. TearDown restores the old mask.
    void SetUp() override { m_old = ::umask(0022); }
    void TearDown() override { ::umask(m_old); }
    mode_t m_old = 0;
};

} // namespace

class InstallationKey : public UsualUmask {};

TEST_F(InstallationKey, NewInstallationGetsARandomKeyOfItsOwn)
{
    // Each pass uses a fresh home, so both keys come from new installations and must differ from
    // each other.
    QByteArray keys[2];
    for (QByteArray &key : keys) {
        TestHome home;
        kv::KorvaneData data;
        data.PrepareDatabase();
        key = iniKey().toLatin1();
        EXPECT_EQ(kv::SecretKey(), key);
        // 0660 here, not the 0644 that umask 0022 would leave.
        EXPECT_EQ(modeOf(kv::KorvaneIniPath()), 0660u) << "the INI file holds the key";
        // Printable, so it stands as text in the INI file.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{16}$")).match(QString::fromLatin1(key)).hasMatch())
            << key.constData();

        // Stored values are made with it: the openssl command reads them with it, not with the fixed key.
        const QByteArray bytes = QByteArray::fromHex(kv::EncodeSecret(QStringLiteral("smtp-secret"), data.Now()).toLatin1());
        EXPECT_TRUE(opensslEcb(false, key, bytes.mid(4)).contains("smtp-secret"));
        EXPECT_FALSE(opensslEcb(false, kDefaultKey, bytes.mid(4)).contains("smtp-secret"));

        // A second start finds the key and keeps it.
        kv::KorvaneData again;
        again.PrepareDatabase();
        EXPECT_EQ(iniKey().toLatin1(), key);
    }
    EXPECT_NE(keys[0], kDefaultKey);
    EXPECT_NE(keys[1], kDefaultKey);
    EXPECT_NE(keys[0], keys[1]);
}

TEST_F(InstallationKey, ExistingDatabaseWithoutKeyKeepsTheFixedKey)
{
    TestHome home;
    // An INI file from before keys, naming an existing database.
    home.writeIni(QStringLiteral("; my settings\n[Database]\nMDBFile=Korvane.mdb\n"));
    const QString stored = storedByOpenssl(kDefaultKey, "07:07.07", "Pa55word!");
    {
        kv::Database db;
        ASSERT_TRUE(db.open(home.file(QStringLiteral("Korvane.mdb")), true));
        ASSERT_TRUE(db.exec(QStringLiteral("CREATE TABLE Kept (Value TEXT)")));
        ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO Kept VALUES (?)"), {stored}));
    }
    kv::KorvaneData data;
    data.PrepareDatabase();
    // No key is added, because values already stored were made with the fixed key and would no
    // longer decode.
    EXPECT_FALSE(kv::IniFile(kv::KorvaneIniPath()).hasKey(QStringLiteral("Security"), QStringLiteral("SecretKey")));
    EXPECT_EQ(kv::SecretKey(), kDefaultKey);
    EXPECT_EQ(kv::DecodeSecret(stored), QStringLiteral("Pa55word!"));
}

TEST_F(InstallationKey, KeyAlreadyInTheIniFileIsKept)
{
    TestHome home;
    home.writeIni(QStringLiteral("[Security]\nSecretKey=Site-Key-A-12345\n"));
    kv::KorvaneData data;
    data.PrepareDatabase();
    EXPECT_EQ(iniKey(), QStringLiteral("Site-Key-A-12345"));
}

// The database, its -wal and -shm files, its backup and the trace files hold or name
// secrets: owner and group only.
class PrivateFiles : public UsualUmask {};

TEST_F(PrivateFiles, DatabaseJournalsAndTracesAreForOwnerAndGroupOnly)
{
    // Group korvane, when it exists for the whole test (another test may add and remove it).
    auto korvaneGid = [] {
        const group *g = ::getgrnam("korvane");
        return g ? qint64(g->gr_gid) : qint64(-1);
    };
    const qint64 korvaneBefore = korvaneGid();
    TestHome home;
    // Verbose is set so that both trace files in the list are expected to exist.
    home.writeIni(QStringLiteral("[Service]\nVerbose=1\n"));
    kv::KorvaneData data;
    data.PrepareDatabase();
    ASSERT_TRUE(data.EnsureConnected());
    // An event write and a cycle trace make the -wal, -shm and trace files appear.
    data.RecordEvent(kv::EventType::System, 0, QStringLiteral("written"));
    kv::TraceCycle(QStringLiteral("cycle line"), true);
    const QString db = data.DatabasePath();
    const QStringList files = {db, db + QStringLiteral("-wal"), db + QStringLiteral("-shm"),
                               home.file(QStringLiteral("Korvane-TRACK.log")), home.file(QStringLiteral("Korvane-Cycle.log"))};
    // The group is checked only if it existed before and still has the same id now.
    const bool checkGroup = korvaneBefore >= 0 && korvaneGid() == korvaneBefore;
    for (const QString &f : files) {
        ASSERT_TRUE(QFile::exists(f)) << qPrintable(f);
        // The console and the boards of the group's members write the database too.
        EXPECT_EQ(modeOf(f), f.startsWith(db) ? 0660u : 0640u) << qPrintable(f);
        if (checkGroup) {
            EXPECT_EQ(qint64(groupOf(f)), korvaneBefore) << qPrintable(f);
        }
    }
}
