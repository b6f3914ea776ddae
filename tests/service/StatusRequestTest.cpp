// The status request (84) is answered at once, also while the cycle's walk waits
// and while UDP datagrams flood the service's port.
#include "KvctlRun.h"
#include "LoopbackServer.h"
#include "ServiceFixture.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

using kvtest::LoopbackServer;

namespace {

bool isConsole(const kv::SlotMessage &m, int sub)
{
    return m.Code == 513 && m.Value == sub;
}

// Well above kvctl's reading time, well below the walk's hold (5 s per monitor).
constexpr int AnswerBoundMs = 3000;

// A service whose cycle holds its walk: monitors whose server accepts and never
// answers, checked one after another, 5 s each.
class HeldWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        home.writeIni(QString("[Service]\nMaxParallelChecks=1\n[Network]\nSlotPort=%1\n").arg(slotPort));
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
        for (int i = 0; i < 3; ++i)
            seed.addMonitor({{"Port", silent.port()}, {"Recieve", "never"}});
    }

    void TearDown() override
    {
        service.terminate();
        EXPECT_TRUE(service.waitForExit(15000));
    }

    QStringList idleAnswer() const
    {
        const QString dbDir = QFileInfo(home.file("Korvane.mdb")).absolutePath() + "/";
        return {"595:0:Communication:Waiting for service to respond.", "515:0::", "514:0::", "85:0:Korvane.mdb:" + dbDir};
    }

    kvtest::TestHome home;
    LoopbackServer silent{LoopbackServer::Mode::Silent};
    const int slotPort = LoopbackServer::closedPort();
    ServiceProcess service;
};

struct FloodCase {
    const char *name;
    int datagrams; // sent just before the request
};

class StatusDuringAHeldWalk : public HeldWalk, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(StatusDuringAHeldWalk, IsAnsweredAtOnceAndSaysWhatItSaysWhenIdle)
{
    SlotRecorder console("QRL_GUI");
    ASSERT_TRUE(service.start());
    ASSERT_EQ(AskServiceStatus(console).join('\n').toStdString(), idleAnswer().join('\n').toStdString());

    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(console.waitFor([](const auto &m) {
        return isConsole(m, 595) && m.Text2.startsWith(" Verifying response from");
    })) << "the walk did not reach the silent server";
    const quint64 datagrams = quint64(GetParam().datagrams);
    FloodFromLoopback(slotPort, 84, [&](quint64 i) { return i < datagrams; });
    double ms = -1;
    const QStringList during = AskServiceStatus(console, AnswerBoundMs, &ms);
    EXPECT_TRUE(console.having(513, 599).isEmpty()) << "the walk ended before the answer came";
    QStringList expected = idleAnswer();
    expected.replaceInStrings("514:0::", "514:1::");
    EXPECT_EQ(during.join('\n').toStdString(), expected.join('\n').toStdString()) << "answered after " << ms << " ms";
    // The requests among the datagrams came over the network: none of them is answered.
    pump(300);
    EXPECT_EQ(console.having(513, 85).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Floods, StatusDuringAHeldWalk, ::testing::Values(FloodCase{"Quiet", 0}, FloodCase{"UdpFlood", 20000}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HeldWalk, KvctlStatusAnswersWhileTheCycleRuns)
{
    SlotRecorder tray("Tray1");
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(1, 0, "Tray1"));
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(tray.waitFor([](const auto &m) { return m.Code == 257 && m.Text1 == "Running cycle"; }));
    tray.messages.clear();
    const kvtest::KvctlRun r = kvtest::RunKvctl({"status"});
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    EXPECT_TRUE(r.out.startsWith("Service: answering, monitors released, cycle running\n")) << qPrintable(r.out);
    // The walk holds the tick; the summary after the cycle would be the next status.
    pump(50);
    EXPECT_TRUE(tray.having(257).isEmpty()) << "the cycle ended before kvctl had its answer";
}

} // namespace
