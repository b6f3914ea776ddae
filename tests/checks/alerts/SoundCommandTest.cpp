// Sounds through a player program and commands opened on their own, with fake
// player and opener programs on PATH.
#include "AlertTestEnv.h"
#include "CheckSkeleton.h"
#include "CommandLauncher.h"
#include "SoundPlayer.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace kvtest;

namespace {

// The result of open is not checked; the path is returned either way. The default content is four
// bytes.
QString makeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content = "RIFF")
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

bool alive(qint64 pid)
{
    // Signal 0 sends nothing and only probes whether the pid exists and can be signalled.
    return ::kill(pid_t(pid), 0) == 0;
}

// A player that notes "<name> <pid> <file>" and plays for a long time.
QString fakePlayer(const TestPath &path, const QString &name, const QString &log)
{
    // The shell's pid ($$) survives the exec, so the logged pid is the sleeping "player" itself;
    // the 30-second sleep keeps it alive long enough to see whether it gets ended.
    return path.addScript(name, QStringLiteral("echo \"%1 $$ $1\" >> '%2'\nexec /bin/sleep 30").arg(name, log));
}

} // namespace

// Only existing regular files reach the player: a missing file, an empty path and a directory are
// all dropped before the player is asked.
TEST(AlertSound, PlayerIsAskedForExistingFilesOnly)
{
    AlertDb db;
    RecordingPlayer player;
    kv::SystemAlerts alerts(db.data, player);
    QTemporaryDir dir;
    const QString wave = makeFile(dir, QStringLiteral("fail.wav"));
    alerts.PlayAlertSound(wave);
    alerts.PlayAlertSound(dir.filePath(QStringLiteral("missing.wav")));
    alerts.PlayAlertSound(QString());
    alerts.PlayAlertSound(dir.path()); // a directory is no sound
    EXPECT_EQ(player.files, QStringList{wave});
}

struct PlayerChoiceCase {
    const char *name;
    QStringList present;
    const char *chosen;
};

class PlayerChoiceTest : public ::testing::TestWithParam<PlayerChoiceCase> {};

// Whatever subset of players is on PATH, the cases expect the preference pw-play, then paplay,
// then aplay.
TEST_P(PlayerChoiceTest, FirstPlayerFoundOnPath)
{
    TestPath path(true);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("played.log"));
    for (const QString &name : GetParam().present)
        fakePlayer(path, name, log);
    const QString wave = makeFile(dir, QStringLiteral("a.wav"));
    {
        kv::ProcessSoundPlayer player;
        kv::PlayAlertSound(player, wave);
        const QStringList lines = waitForLines(log, 1);
        ASSERT_EQ(lines.size(), 1);
        // The first space-separated field is the player's name and the third onward is the file,
        // so a path with spaces still compares whole.
        EXPECT_EQ(lines[0].section(QLatin1Char(' '), 0, 0), QString::fromLatin1(GetParam().chosen));
        EXPECT_EQ(lines[0].section(QLatin1Char(' '), 2), wave);
    }
}

INSTANTIATE_TEST_SUITE_P(Sound, PlayerChoiceTest,
                         ::testing::Values(PlayerChoiceCase{"PipeWire", {"aplay", "paplay", "pw-play"}, "pw-play"},
                                           PlayerChoiceCase{"PulseAudio", {"aplay", "paplay"}, "paplay"},
                                           PlayerChoiceCase{"Alsa", {"aplay"}, "aplay"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Starting a second sound ends the first player's process, and destroying the ProcessSoundPlayer
// ends the second.
TEST(AlertSound, NewSoundEndsTheOneStillPlaying)
{
    TestPath path(true);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("played.log"));
    fakePlayer(path, QStringLiteral("pw-play"), log);
    const QString first = makeFile(dir, QStringLiteral("warn.wav"));
    const QString second = makeFile(dir, QStringLiteral("fail.wav"));
    qint64 firstPid = 0, secondPid = 0;
    {
        kv::ProcessSoundPlayer player;
        kv::PlayAlertSound(player, first);
        ASSERT_EQ(waitForLines(log, 1).size(), 1);
        kv::PlayAlertSound(player, second);
        const QStringList lines = waitForLines(log, 2);
        ASSERT_EQ(lines.size(), 2);
        // The second field of each logged line is the player's pid.
        firstPid = lines[0].section(QLatin1Char(' '), 1, 1).toLongLong();
        secondPid = lines[1].section(QLatin1Char(' '), 1, 1).toLongLong();
        EXPECT_EQ(lines[1].section(QLatin1Char(' '), 2), second);
        EXPECT_FALSE(alive(firstPid));
        EXPECT_TRUE(alive(secondPid));
    }
    EXPECT_FALSE(alive(secondPid));
}

// With no player program on PATH, nothing is started and lastStarted reports false.
TEST(AlertSound, NoPlayerProgramDoesNothing)
{
    TestPath path(true);
    QTemporaryDir dir;
    kv::ProcessSoundPlayer player;
    kv::PlayAlertSound(player, makeFile(dir, QStringLiteral("a.wav")));
    EXPECT_FALSE(player.lastStarted());
}

// ---------------------------------------------------------------- commands

TEST(AlertCommand, ExecutableRunsOnItsOwnWithoutAShell)
{
    QTemporaryDir dir;
    const QString go = dir.filePath(QStringLiteral("go"));
    const QString mark = dir.filePath(QStringLiteral("mark"));
    // The script waits for a file that the test makes only after the launch has
    // returned: a launch that waited for the program would never see it ran.
    const QString script = dir.filePath(QStringLiteral("on down; touch injected"));
    QFile f(script);
    f.open(QIODevice::WriteOnly);
    // The script polls for "go" up to 100 times at 0.1 s intervals and then records how many
    // arguments it got; "ran 0" means none were added.
    f.write(QStringLiteral("#!/bin/sh\nfor i in $(seq 100); do [ -e '%1' ] && { echo \"ran $#\" > '%2'; exit 0; }; sleep 0.1; done\n"
                           "echo timeout > '%2'\n")
                .arg(go, mark)
                .toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // This must return while the script is still waiting, since the "go" file only appears
    // afterwards.
    ASSERT_TRUE(kv::RunAlertCommand(script));
    QFile(go).open(QIODevice::WriteOnly);
    EXPECT_EQ(waitForLines(mark, 1), QStringList{"ran 0"});
    // Neither the current directory nor the script's directory may hold "injected".
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("injected"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("injected"))));
}

TEST(AlertCommand, OtherFilesGoToTheOpener)
{
    TestPath path(true);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("opened.log"));
    path.addScript(QStringLiteral("xdg-open"), QStringLiteral("echo \"$#:$1\" >> '%1'").arg(log));
    // The file name starts with '-', so an opener that received it bare could read it as an
    // option.
    const QString document = makeFile(dir, QStringLiteral("-report.txt"), "text");
    const QString before = QDir::currentPath();
    // The relative name resolves against the current directory, which is restored before the
    // ASSERT so that a failure cannot leave it changed.
    QDir::setCurrent(dir.path());
    const bool started = kv::RunAlertCommand(QStringLiteral("-report.txt"));
    QDir::setCurrent(before);
    ASSERT_TRUE(started);
    // The opener gets exactly one argument, the absolute path, so the leading dash never reaches
    // it at the start of an argument.
    EXPECT_EQ(waitForLines(log, 1), QStringList{"1:" + document});
}

// A missing file, a non-executable file with no opener on PATH, and an executable whose content
// cannot run all report false.
TEST(AlertCommand, WhatCannotBeStartedReportsFailure)
{
    TestPath path(true); // no opener on PATH
    QTemporaryDir dir;
    EXPECT_FALSE(kv::RunAlertCommand(dir.filePath(QStringLiteral("missing.sh"))));
    EXPECT_FALSE(kv::RunAlertCommand(makeFile(dir, QStringLiteral("notes.txt"), "text")));
    const QString broken = makeFile(dir, QStringLiteral("broken"), QByteArray("\x7f\x45\x4c\x46garbage", 11));
    QFile::setPermissions(broken, QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_FALSE(kv::RunAlertCommand(broken));
}

TEST(AlertCommand, SkeletonLogsACommandThatCannotBeStartedAndSkipsAMissingOne)
{
    AlertDb db;
    TestPath path(true);
    QTemporaryDir dir;
    const QString broken = makeFile(dir, QStringLiteral("down.cmd"), QByteArray("\x7f\x45\x4c\x46garbage", 11));
    QFile::setPermissions(broken, QFile::ReadOwner | QFile::ExeOwner);
    // With both counts at zero, the first bad outcome already counts as a failure, as the expected
    // CheckFailure shows, and the down command is run.
    kv::Record failing = db.addMonitor({{"ErrorCount", 0}, {"ErrorCountLeft", 0}, {"ServerDOWNcmd", broken}});
    kv::Record missing =
        db.addMonitor({{"ErrorCount", 0}, {"ErrorCountLeft", 0}, {"ServerDOWNcmd", dir.filePath(QStringLiteral("gone.sh"))}});
    RecordingPlayer player;
    kv::SystemAlerts alerts(db.data, player);
    kv::CheckOutcome bad;
    bad.failureDetail = QStringLiteral("Failed after 0 attempts!");
    bad.failureText = QStringLiteral("Connection went down!");
    for (kv::Record *row : {&failing, &missing}) {
        kv::CheckContext ctx{db.data, *row, alerts, 1, 1};
        EXPECT_EQ(kv::ApplyOutcome(ctx, bad), kv::CheckFailure);
    }
    using Events = QList<QPair<int, QString>>;
    // A command that cannot be started adds a second row "Failed to launch <path>" with the same
    // code and becomes LastErrStatus.
    EXPECT_EQ(db.events(failing.real(QStringLiteral("UID"))),
              Events({{3, "Failed after 0 attempts!"}, {3, "Failed to launch " + broken}}));
    EXPECT_EQ(failing.text(QStringLiteral("LastErrStatus")), "Failed to launch " + broken);
    // A missing command is skipped silently: only the failure detail is logged.
    EXPECT_EQ(db.events(missing.real(QStringLiteral("UID"))), Events({{3, "Failed after 0 attempts!"}}));
}
