// The version window: the version of each program file, the service state
// line, and the start-up timer that keeps it open.
#include "EventLoop.h"
#include "ProgramVersion.h"
#include "VersionWindow.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

namespace {

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString Line(kv::VersionWindow &w, const char *name)
{
    auto *label = w.findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

TEST(VersionWindow, ShowsEachProgramAndNAForAMissingOne)
{
    QTemporaryDir dir;
    WriteFile(dir.filePath(QStringLiteral("KVTray")), QByteArray("..KORVANE_VERSION=1.2.3.4\0", 27));
    WriteFile(dir.filePath(QStringLiteral("KVService")), QByteArray("..KORVANE_VERSION=1.2.3.12\0", 28));
    kv::VersionWindow w(dir.path(), [] { return 3; });
    w.setCloseDelay(0);
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Korvane Information"));
    EXPECT_EQ(Line(w, "SystemtrayVersion"), QStringLiteral("1.2.3 (Build 04)"));
    EXPECT_EQ(Line(w, "ServiceVersion"), QStringLiteral("1.2.3 (Build 12)"));
    EXPECT_EQ(Line(w, "MonitorVersion"), QStringLiteral("N/A"));
    EXPECT_EQ(Line(w, "LatestVersion"), QStringLiteral("Check Disabled!"));
    EXPECT_EQ(Line(w, "CurrentVersion"), kv::VersionText(QStringLiteral(KORVANE_VERSION_STRING)));
    EXPECT_EQ(Line(w, "ServiceState"), QStringLiteral("Service is running"));
}

struct StateCase {
    int state;
    const char *text;
    QRgb colour;
};

class ServiceStates : public testing::TestWithParam<StateCase> {};

TEST_P(ServiceStates, HaveTheirTextAndColour)
{
    kv::VersionWindow w(QString(), nullptr);
    w.showServiceState(GetParam().state);
    auto *label = w.findChild<QLabel *>(QStringLiteral("ServiceState"));
    EXPECT_EQ(label->text(), QLatin1String(GetParam().text));
    EXPECT_EQ(label->palette().color(QPalette::WindowText).rgb(), GetParam().colour);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceStates,
                         testing::Values(StateCase{1, "Service is stopped", qRgb(0x66, 0x66, 0)},
                                         StateCase{2, "Service is paused", qRgb(0x66, 0x66, 0)},
                                         StateCase{3, "Service is running", qRgb(0, 0x66, 0)},
                                         StateCase{4, "Service not found!", qRgb(0x66, 0, 0)},
                                         StateCase{0, "Service not found!", qRgb(0x66, 0, 0)}),
                         [](const auto &info) { return "State" + std::to_string(info.param.state); });

TEST(VersionWindow, EscapeIsRefusedWhileTheStartUpTimerRuns)
{
    kv::VersionWindow w(QString(), nullptr);
    w.setProgress(QStringLiteral("Preparing database"));
    w.show();
    ASSERT_TRUE(w.closeTimerRunning());
    QTest::keyClick(&w, Qt::Key_Escape);
    w.close();
    EXPECT_TRUE(w.isVisible());
    w.setCloseDelay(50);
    ASSERT_TRUE(kvtest::PumpUntil([&] { return !w.isVisible(); }));
    EXPECT_EQ(Line(w, "TheMessage"), QString());
    // Opened again later (About), Escape closes it.
    w.show();
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
}

} // namespace
