// Version texts from the markers compiled into the program files.
#include "ProgramVersion.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

struct VersionCase {
    const char *version;
    const char *text;
};

class VersionTexts : public testing::TestWithParam<VersionCase> {};

TEST_P(VersionTexts, BuildBelowTenHasALeadingZero)
{
    // The fourth number becomes a two-digit build. Anything other than four numeric parts gives
    // "N/A".
    EXPECT_EQ(kv::VersionText(QLatin1String(GetParam().version)), QLatin1String(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionTexts,
                         testing::Values(VersionCase{"1.0.0.7", "1.0.0 (Build 07)"}, VersionCase{"2.3.4.12", "2.3.4 (Build 12)"},
                                         VersionCase{"1.0.0.10", "1.0.0 (Build 10)"}, VersionCase{"1.0.0.0", "1.0.0 (Build 00)"},
                                         VersionCase{"1.0.0", "N/A"}, VersionCase{"", "N/A"}, VersionCase{"1.a.0.1", "N/A"}),
                         [](const auto &info) {
                             // Builds names such as Version0_1_0_0_7 by replacing non-alphanumeric
                             // characters with underscores. The index keeps names apart.
                             std::string name = "Version" + std::to_string(info.index) + "_";
                             for (const char *c = info.param.version; *c; ++c)
                                 name += std::isalnum(uchar(*c)) ? *c : '_';
                             return name;
                         });

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // An ASSERT in a void helper ends only this helper; the test goes on with whatever the file
    // holds.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(ProgramVersion, ComesFromTheMarkerInTheFile)
{
    QTemporaryDir dir;
    const QString marked = dir.filePath(QStringLiteral("marked"));
    // The marker lies after 5000 bytes and is followed by 300 more. Its 24 bytes include the
    // terminating zero after the 23 characters.
    WriteFile(marked, QByteArray(5000, '\x7f') + QByteArray("KORVANE_VERSION=3.1.0.7", 24) + QByteArray(300, 'x'));
    EXPECT_EQ(kv::ProgramVersionText(marked), QStringLiteral("3.1.0 (Build 07)"));
    const QString plain = dir.filePath(QStringLiteral("plain"));
    // Many 'K' bytes alone are no marker.
    WriteFile(plain, QByteArray(5000, 'K'));
    EXPECT_EQ(kv::ProgramVersionText(plain), QStringLiteral("N/A"));
    EXPECT_EQ(kv::ProgramVersionText(dir.filePath(QStringLiteral("missing"))), QStringLiteral("N/A"));
    // The programs of this build carry the marker.
    EXPECT_EQ(kv::ProgramVersionText(QStringLiteral(KV_CONSOLE_EXE)), kv::VersionText(QStringLiteral(KORVANE_VERSION_STRING)));
}

} // namespace
