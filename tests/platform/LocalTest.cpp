// Checksums, free space and the name rules of the platform layer, on this
// computer only.
#include "DiskFree.h"
#include "FileChecksum.h"
#include "JournalExport.h"
#include "KorvaneEnv.h"
#include "RemoteSession.h"
#include "ServiceControl.h"
#include "TestPeers.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;

// ---- FileChecksum ----------------------------------------------------------

struct ChecksumCase {
    // Tests the platform helpers that run on this computer: file checksums, free space and mount
    // points, normalising of server, unit and remote host names, and which names count as this
    // computer. It also covers shell quoting and the incremental journal export parser. Most cases
    // are tables, either gtest parameters with a name per case or arrays looped over inside one
    // test. Free space is checked against stat -f, and ShellQuote by running the quoted words
    // through /bin/sh. Tests that set KORVANE_SSH_PORT unset it again so later code sees the
    // default port.
    const char *name;
    QByteArray content;
    qint32 expected;
};

class ChecksumOfFile : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(ChecksumOfFile, MatchesTheStoredValue)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.bin"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(GetParam().content);
    f.close();
    // Worked: for "Xabc" the X is skipped, and the register for "abc" is 0x352441C2 = 891568578.
    // That is below 2^31, so adding 1 gives 891568579. For "#123456789" the result is 0xFFFFFFFF -
    // 0xCBF43926 = 873187033. An empty or one-byte file leaves a register of 0, hence 1.
    EXPECT_EQ(FileChecksum(path), GetParam().expected);
}

// "abc" has the CRC-32 register 0x352441C2 (below 2^31: +1); "123456789"
// 0xCBF43926 (above: 0xFFFFFFFF - r). The first byte never counts.
INSTANTIATE_TEST_SUITE_P(Vectors, ChecksumOfFile,
                         ::testing::Values(ChecksumCase{"Empty", QByteArray(), 1}, ChecksumCase{"OneByte", QByteArray("Z"), 1},
                                           ChecksumCase{"NulByte", QByteArray(1, '\0'), 1},
                                           ChecksumCase{"XAbc", QByteArray("Xabc"), 891568579},
                                           ChecksumCase{"NulAbc", QByteArray("\0abc", 4), 891568579},
                                           ChecksumCase{"HighByteAbc",
                                                        QByteArray("\xff"
                                                                   "abc"),
                                                        891568579},
                                           ChecksumCase{"Check123456789", QByteArray("#123456789"), 873187033}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FileChecksum, MissingFileAndUnreadableEntry)
{
    QTemporaryDir dir;
    EXPECT_EQ(FileChecksum(dir.filePath(QStringLiteral("missing"))), -1);
    EXPECT_EQ(FileChecksum(dir.filePath(QStringLiteral("no/such/dir/file"))), -1);
    EXPECT_EQ(FileChecksum(QString()), -1);
    // Exists but cannot be read as a file.
    EXPECT_EQ(FileChecksum(dir.path()), 0);
}

TEST(FileChecksum, LargeFileReadWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big"));
    // Three MiB of "q" put the final "abc" far from the start. Dropping the last byte must change
    // the result, which shows the whole file was read.
    QByteArray content(3 << 20, 'q');
    content.append("abc");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    const qint32 whole = FileChecksum(path);
    EXPECT_EQ(whole, ChecksumOfBytes(content));
    EXPECT_NE(whole, ChecksumOfBytes(content.left(content.size() - 1)));
}

// ---- Free space ------------------------------------------------------------

TEST(DiskFree, AllFreeBlocksOfTheFileSystem)
{
    QTemporaryDir dir;
    // stat -f: %f free blocks, %S fundamental block size
    QByteArray out;
    ASSERT_TRUE(kvtest::Run(
        {QStringLiteral("/usr/bin/stat"), QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("%f %S"), dir.path()},
        &out));
    const QList<QByteArray> parts = out.trimmed().split(' ');
    ASSERT_EQ(parts.size(), 2);
    // Expected bytes are all free blocks times the fundamental block size. %f counts every free
    // block, including any kept back from ordinary users, unlike %a.
    const double expected = parts[0].toDouble() * parts[1].toDouble();
    const double got = GetDiskFreeBytes(dir.path());
    EXPECT_NEAR(got, expected, 64.0 * 1024 * 1024); // other writers may run meanwhile
    // An empty server and "." both mean this computer, so both give the same number for the path.
    EXPECT_EQ(GetDiskFreeBytes(QString(), dir.path()), GetDiskFreeBytes(QStringLiteral("."), dir.path()));
}

TEST(DiskFree, MissingPathIsMinusOne)
{
    EXPECT_EQ(GetDiskFreeBytes(QStringLiteral("/no/such/korvane/path")), -1);
    // With only an empty path there is nothing to measure, and the result is -1, as for a missing
    // path.
    EXPECT_EQ(GetDiskFreeBytes(QString()), -1);
}

TEST(DiskFree, MountPointsLeaveOutPseudoFileSystems)
{
    const QStringList points = ListMountPoints(QString());
    EXPECT_TRUE(points.contains(QStringLiteral("/")));
    EXPECT_FALSE(points.contains(QStringLiteral("/proc")));
    EXPECT_FALSE(points.contains(QStringLiteral("/sys")));
}

// ---- Names -----------------------------------------------------------------

struct StringCase {
    const char *name;
    QString in;
    QString out;
};

class NormalizeUnc : public ::testing::TestWithParam<StringCase> {};
TEST_P(NormalizeUnc, Rule)
{
    EXPECT_EQ(NormalizeUncServer(GetParam().in), GetParam().out);
}
// Leading backslashes become exactly two and trailing ones are dropped. "." and the two-character
// "ab" come back unchanged, and a string of only backslashes becomes empty.
INSTANTIATE_TEST_SUITE_P(Names, NormalizeUnc,
                         ::testing::Values(StringCase{"Bare", "srv", "\\\\srv"}, StringCase{"OneBackslash", "\\srv", "\\\\srv"},
                                           StringCase{"TwoAndTrailing", "\\\\srv\\", "\\\\srv"},
                                           StringCase{"TrailingOnly", "srv\\\\", "\\\\srv"}, StringCase{"Dot", ".", "."},
                                           StringCase{"TwoChars", "ab", "ab"}, StringCase{"Empty", "", ""},
                                           StringCase{"OnlyBackslashes", "\\\\\\", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

class UnitNames : public ::testing::TestWithParam<StringCase> {};
TEST_P(UnitNames, Rule)
{
    EXPECT_EQ(SystemdUnitName(GetParam().in), GetParam().out);
}
// A name gets ".service" unless it already ends in a unit suffix, and "my.app" shows that any dot
// is not enough. Blanks, quotes, semicolons, dollars, slashes, more than one "@", or a bare suffix
// give an empty string. A backslash escape is kept.
INSTANTIATE_TEST_SUITE_P(Names, UnitNames,
                         ::testing::Values(StringCase{"Bare", "cron", "cron.service"},
                                           StringCase{"Full", "cron.service", "cron.service"},
                                           StringCase{"Instance", "getty@tty1", "getty@tty1.service"},
                                           StringCase{"Timer", "apt-daily.timer", "apt-daily.timer"},
                                           StringCase{"DottedName", "my.app", "my.app.service"},
                                           StringCase{"Escaped", "dev-x\\x2dy", "dev-x\\x2dy.service"},
                                           StringCase{"Blank", "a b", ""}, StringCase{"Quote", "a'b", ""},
                                           StringCase{"Semicolon", "x;reboot", ""}, StringCase{"Dollar", "$(id)", ""},
                                           StringCase{"Slash", "../x", ""}, StringCase{"Empty", "", ""},
                                           StringCase{"SuffixOnly", ".service", ""}, StringCase{"TwoAts", "a@b@c", ""}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RemoteNames, HostAndPort)
{
    // The variable is cleared first so the default port 22 applies to the table below.
    qunsetenv("KORVANE_SSH_PORT");
    // A bracketed IPv6 address may carry a port, and a bare one is not split at its colons. A port
    // that is not a number gives 0.
    struct Case {
        QString in, host;
        int port;
    } cases[] = {{"srv", "srv", 22},          {"\\\\srv\\", "srv", 22},   {"srv:2222", "srv", 2222}, {"//srv", "srv", 22},
                 {"[::1]:2200", "::1", 2200}, {"fe80::1", "fe80::1", 22}, {"srv:notaport", "srv", 0}};
    for (const Case &c : cases) {
        const RemoteHost h = ParseRemoteHost(c.in);
        EXPECT_EQ(h.host, c.host) << qPrintable(c.in);
        EXPECT_EQ(h.port, c.port) << qPrintable(c.in);
    }
    // KORVANE_SSH_PORT changes only the default; a port written in the name still wins.
    qputenv("KORVANE_SSH_PORT", "2022");
    EXPECT_EQ(ParseRemoteHost(QStringLiteral("srv")).port, 2022);
    EXPECT_EQ(ParseRemoteHost(QStringLiteral("srv:23")).port, 23);
    qunsetenv("KORVANE_SSH_PORT");
    // The unparsable port that gave 0 above also leaves the host invalid.
    EXPECT_FALSE(ParseRemoteHost(QStringLiteral("srv:notaport")).valid());
}

TEST(RemoteNames, UncPaths)
{
    // The host keeps its port, and backslashes become slashes with a doubled separator collapsed.
    // A bare //web1 maps to "/". A path without a double-separator prefix, including one with a
    // single backslash, has no host and stays as given.
    struct Case {
        QString in, host, path;
    } cases[] = {{"//web1/etc/hosts", "web1", "/etc/hosts"},
                 {"\\\\web1\\etc\\hosts", "web1", "/etc/hosts"},
                 {"\\\\web1\\/var", "web1", "/var"},
                 {"//web1:2200/srv/x", "web1:2200", "/srv/x"},
                 {"//web1", "web1", "/"},
                 {"/etc/hosts", "", "/etc/hosts"},
                 {"\\single", "", "\\single"}};
    for (const Case &c : cases) {
        const RemotePath p = SplitRemotePath(c.in);
        EXPECT_EQ(p.host, c.host) << qPrintable(c.in);
        EXPECT_EQ(p.path, c.path) << qPrintable(c.in);
    }
}

TEST(RemoteNames, LocalServers)
{
    EXPECT_TRUE(IsLocalServer(QString()));
    EXPECT_TRUE(IsLocalServer(QStringLiteral(".")));
    EXPECT_TRUE(IsLocalServer(QStringLiteral("\\\\.")));
    // A written port means SSH, so even the loopback address with :22 is not local.
    EXPECT_FALSE(IsLocalServer(QStringLiteral("127.0.0.1:22")));
}

// This computer under every name it answers to; a port written out asks for SSH.
TEST(RemoteNames, ThisComputerUnderAnyOfItsNames)
{
    QStringList local = {"localhost", "LocalHost",     "localhost.", "\\\\localhost\\", "//localhost",     "127.0.0.1",
                         "127.0.1.1", "\\\\127.0.0.1", "::1",        "[::1]",           "0:0:0:0:0:0:0:1", "ComputerName"};
    // The uppercased computer name checks that names match without regard to case.
    local.replaceInStrings("ComputerName", ComputerName().toUpper());
    local << QSysInfo::machineHostName();
    // Addresses with a scope id, such as link-local IPv6 ones, are left out.
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.scopeId().isEmpty())
            local << a.toString();
    for (const QString &name : local)
        EXPECT_TRUE(IsLocalServer(name)) << qPrintable(name);
    // Names that merely contain "localhost", addresses from the documentation ranges and a
    // .invalid name must not count as local.
    for (const char *name : {"localhost:22", "[::1]:22", "127.0.0.1:2222", "kv-no-such-host.invalid", "192.0.2.7",
                             "2001:db8::7", "localhostx", "notlocalhost"})
        EXPECT_FALSE(IsLocalServer(QString::fromLatin1(name))) << name;
}

// What runs on this computer never logs on, whatever the account says.
TEST(RemoteNames, ThisComputerNeedsNoLogon)
{
    for (const char *name : {"localhost", "127.0.0.1", "::1"}) {
        // The account and password are made up. Success with them, and no session afterwards,
        // shows no logon took place.
        const IpcResult r = ConnectIpcShare(QStringLiteral("nobody-here"), QStringLiteral("wrong"), QString::fromLatin1(name));
        EXPECT_TRUE(r.ok) << name << ": " << qPrintable(r.detail);
        EXPECT_FALSE(HasRemoteSession(QString::fromLatin1(name))) << name;
        EXPECT_GT(GetDiskFreeBytes(QString::fromLatin1(name), QDir::tempPath()), 0) << name;
        EXPECT_TRUE(ListMountPoints(QString::fromLatin1(name)).contains(QStringLiteral("/"))) << name;
    }
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("vector")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("Xabc") == 4);
    f.close();
    // A //localhost prefix on a local path is read locally: the "Xabc" file gives the same
    // 891568579 as the vector above.
    EXPECT_EQ(FileChecksum(QStringLiteral("//localhost") + f.fileName()), 891568579);
    EXPECT_EQ(GetDiskFreeBytes(QStringLiteral("//127.0.0.1") + dir.path()), GetDiskFreeBytes(dir.path()));
}

TEST(RemoteNames, ShellQuoteSurvivesTheShell)
{
    const QStringList args = {QStringLiteral("plain"),
                              QStringLiteral("it's"),
                              QStringLiteral("$(id) `id` ;&|"),
                              QStringLiteral("a\\b \"c\""),
                              QString(),
                              QStringLiteral("''")};
    QStringList quoted;
    // The quoted words become a for-list, and printf writes each one followed by "|". A word that
    // splits, expands or vanishes, including the empty one, would change the output.
    for (const QString &a : args)
        quoted << ShellQuote(a);
    QByteArray out;
    ASSERT_TRUE(kvtest::Run({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                             QStringLiteral("for a in ") + quoted.join(' ') + QStringLiteral("; do printf '%s|' \"$a\"; done")},
                            &out));
    EXPECT_EQ(QString::fromUtf8(out), args.join('|') + '|');
}

// ---- Journal export format -------------------------------------------------

TEST(JournalExportParser, TextAndBinaryFieldsInAnyChunking)
{
    const QByteArray binaryValue("two\nlines\n\nand a blank one", 27);
    const QByteArray input = kvtest::ExportEntry(100).field("MESSAGE", "one").field("PRIORITY", "3").text()
        + kvtest::ExportEntry(200).binary("MESSAGE", binaryValue).field("MESSAGE", "again").text()
        + "__REALTIME_TIMESTAMP=300000000\nMESSAGE=unterminated";
    // Chunk sizes from 1 byte up to the whole input make field names, values and the 8-byte binary
    // length fall across feed boundaries.
    for (int chunk : {1, 2, 7, 64, 4096}) {
        JournalExportParser parser;
        QList<JournalFields> entries;
        JournalFields f;
        for (qsizetype i = 0; i < input.size(); i += chunk) {
            parser.feed(input.mid(i, chunk));
            // next is drained after every feed, so each entry is taken as soon as it is complete.
            while (parser.next(&f))
                entries << f;
        }
        // The last entry has no closing blank line, so only finish hands it out.
        while (parser.finish(&f))
            entries << f;
        ASSERT_EQ(entries.size(), 3) << chunk;
        EXPECT_FALSE(parser.malformed());
        EXPECT_EQ(entries[0].value("MESSAGE"), QByteArray("one"));
        EXPECT_EQ(entries[0].value("PRIORITY"), QByteArray("3"));
        // A field may repeat within an entry, and values keeps both in order, the binary one
        // first.
        EXPECT_EQ(entries[1].values("MESSAGE"), (QList<QByteArray>{binaryValue, "again"}));
        EXPECT_EQ(entries[1].value("__REALTIME_TIMESTAMP"), QByteArray("200000000"));
        EXPECT_EQ(entries[2].value("MESSAGE"), QByteArray("unterminated"));
    }
}

TEST(JournalExportParser, AbsurdBinaryLengthIsMalformed)
{
    JournalExportParser parser;
    // A binary field is its name, a newline, a 64-bit little-endian length and the data. An
    // all-ones length is reported as malformed, and next returns no entry.
    parser.feed(QByteArray("MESSAGE\n") + QByteArray(8, '\xff') + "x\n\n");
    JournalFields f;
    EXPECT_FALSE(parser.next(&f));
    EXPECT_TRUE(parser.malformed());
}
