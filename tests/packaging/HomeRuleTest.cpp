// The home rule that every Korvane program follows: $KORVANE_HOME; else the program's own
// directory when it holds Korvane.ini; else the installed home; else the program's directory.
#include "KorvaneEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// Checks kv::ChooseKorvaneHome against the home rule by building, in a temporary directory, a
// program directory, an optional installed home and an optional Korvane.ini, then comparing the
// chosen path with the one each case names. Each HomeCase sets which sources exist and which
// should win. The five instantiated cases walk the rule from the variable down to the
// program-directory fallback.
struct HomeCase {
    const char *name;
    const char *what;
    bool variableSet;
    bool iniBesideProgram;
    bool installedHomeExists;
    const char *expected; // "variable", "program" or "installed"
};

void PrintTo(const HomeCase &c, std::ostream *os)
{
    *os << c.name;
}

class HomeRule : public testing::TestWithParam<HomeCase> {};

TEST_P(HomeRule, ChoosesTheHome)
{
    const HomeCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The trailing slash makes a variable win come back cleaned: the expectation for "variable" is
    // QDir::cleanPath of this path, which drops the slash.
    const QString variable = dir.path() + QStringLiteral("/set/by/hand/");
    const QString program = dir.path() + QStringLiteral("/build/bin");
    const QString installed = dir.path() + QStringLiteral("/var/lib/korvane");
    ASSERT_TRUE(QDir().mkpath(program));
    // The installed home is created only when the case says it exists. In FirstRunOfBuildTree it
    // is absent, so the rule falls through to the program directory.
    if (c.installedHomeExists) {
        ASSERT_TRUE(QDir().mkpath(installed));
    }
    if (c.iniBesideProgram) {
        QFile ini(program + QStringLiteral("/Korvane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    }

    // Without a variable the case passes an empty QString, and the expected results require the
    // rule to treat that as unset.
    const QString home = kv::ChooseKorvaneHome(c.variableSet ? variable : QString(), program, installed);

    const QString expected = QLatin1String(c.expected) == QLatin1String("variable") ? QDir::cleanPath(variable)
        : QLatin1String(c.expected) == QLatin1String("program")                     ? program
                                                                                    : installed;
    EXPECT_EQ(home.toStdString(), expected.toStdString()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HomeRule,
    testing::Values(
        HomeCase{"VariableOverIni", "the variable wins over an INI file beside the program", true, true, true, "variable"},
        HomeCase{"VariableOverInstalled", "the variable wins over the installed home", true, false, true, "variable"},
        HomeCase{"IniBesideProgram", "a build tree or unpacked copy with its INI file keeps its own", false, true, true, "program"},
        HomeCase{"InstalledHome", "installed programs without an INI file use the installed home", false, false, true, "installed"},
        HomeCase{"FirstRunOfBuildTree", "a first run of a build tree where nothing is installed stays in the tree", false,
                 false, false, "program"}),
    [](const testing::TestParamInfo<HomeCase> &info) { return std::string(info.param.name); });

TEST(HomeRule, InstalledHomeIsVarLibKorvane)
{
    EXPECT_STREQ(kv::InstalledHome, "/var/lib/korvane");
}

} // namespace
