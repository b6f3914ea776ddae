/*
 * Tests ProbePort, which connects to a host and port, may send a request and looks for an expected
 * text in the reply, and CheckConnection, which turns that result into a monitor row's status
 * texts and event-log entries. A LoopbackServer supplies the far side, and its mode decides how it
 * answers. A closed port stands for a service that is down. The cases pin the return code: 1 when
 * the expected text is found or when there is neither request nor expected text, 0 for a mismatch
 * or a silent server, and -1 when no connection is made.
 */
#include "CheckSkeleton.h"
#include "Checks.h"
#include "LoopbackServer.h"
#include "ProbePort.h"
#include "RecordingAlerts.h"
#include "TestHome.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <memory>

using namespace kv;
using kvtest::LoopbackServer;

namespace {

using Mode = LoopbackServer::Mode;

// One row of the probe table: how the server answers, the request and expected text handed to
// ProbePort, whether to aim at a closed port, and the code ProbePort must return.
struct ProbeCase {
    const char *name;
    Mode mode;
    const char *reply;
    const char *request;  // the monitor's Send
    const char *expected; // the monitor's Recieve
    // When true the probe goes to LoopbackServer::closedPort() and never reaches the server that
    // was started, so a refused connection can be checked.
    bool closedPort;
    int rc;
};

// Each parameter gets a fresh fixture, so no database or reply state carries from one case to the
// next.
class ProbePortCases : public ::testing::TestWithParam<ProbeCase> {
protected:
    // Declared before data, so it is constructed first and destroyed last around KorvaneData.
    kvtest::TestHome home;
    KorvaneData data;
};

TEST_P(ProbePortCases, ResultFollowsConnectionAndReply)
{
    const ProbeCase &c = GetParam();
    LoopbackServer server(c.mode, c.reply);
    const int port = c.closedPort ? LoopbackServer::closedPort() : server.port();
    // ProbePort takes the expected text before the request, the reverse of the table's field
    // order. The 400 is the wait in milliseconds, which the silent-server test below measures.
    EXPECT_EQ(ProbePort(data, 1, "127.0.0.1", c.expected, c.request, 400, port), c.rc);
}

// Example: GreetingMatches has no request and the server greets with "220 mail ready", so "220" is
// found and the result is 1. RequestWithoutExpectedNeverMatches shows that a request alone gives
// 0, whatever comes back. Linger shows a match does not need the server to close first.
INSTANTIATE_TEST_SUITE_P(
    Loopback, ProbePortCases,
    ::testing::Values(ProbeCase{"OpenNothingToExchange", Mode::Greet, "", "", "", false, 1},
                      ProbeCase{"ClosedPort", Mode::Greet, "", "", "", true, -1},
                      ProbeCase{"GreetingMatches", Mode::Greet, "220 mail ready\r\n", "", "220", false, 1},
                      ProbeCase{"UpperCaseExpectedMatchesLowerCasedReply", Mode::Echo, "HTTP/1.0 200 OK\r\n",
                                "GET / HTTP/1.0~^~^", "HTTP/1.0 200", false, 1},
                      ProbeCase{"ReplyMismatch", Mode::Echo, "500 error\r\n", "HELP~^", "200", false, 0},
                      ProbeCase{"RequestWithoutExpectedNeverMatches", Mode::Echo, "anything\r\n", "PING~^", "", false, 0},
                      ProbeCase{"SilentServerMismatchAfterTheWait", Mode::Silent, "", "", "ready", false, 0},
                      ProbeCase{"ServerThatKeepsTheConnectionOpen", Mode::Linger, "+OK ready\r\n", "", "+ok", false, 1},
                      // Replies in UTF-8 are compared as UTF-8, folded by Unicode rules on both sides.
                      ProbeCase{"Utf8ReplyMatchesAcrossCase", Mode::Greet, "200 K\xC3\x96LN\r\n", "", "K\xC3\xB6ln", false, 1},
                      ProbeCase{"Utf8ExpectedInCapitals", Mode::Greet, "200 k\xC3\xB6ln\r\n", "", "K\xC3\x96LN", false, 1},
                      ProbeCase{"Utf8GreekFinalSigma", Mode::Greet, "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91\xCE\xA3\r\n",
                                "", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1\xCF\x82", false, 1},
                      ProbeCase{"CyrillicReply", Mode::Greet, "\xD0\xA1\xD0\x95\xD0\xA0\xD0\x92\xD0\x95\xD0\xA0 ok\r\n", "",
                                "\xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80", false, 1},
                      // A reply that is not UTF-8 is the single-byte text of an older server.
                      ProbeCase{"Latin1ReplyStillMatches", Mode::Greet, "200 K\xD6LN\r\n", "", "K\xC3\xB6ln", false, 1},
                      ProbeCase{"Latin1ReplyWrongWord", Mode::Greet, "200 K\xD6LN\r\n", "", "Koln", false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ProbePort, TranslatesLineMarksAndFillsResponseLinesForTheConsoleTest)
{
    kvtest::TestHome home;
    KorvaneData data;
    LoopbackServer server(Mode::Echo, "Line ONE\r\nLine Two\n\xC9tat\r\n", "\r\n\r\n");
    // The mode argument 0 makes ProbePort keep the reply lines. "line two" is found in the
    // lower-cased reply even though the server sent "Line Two".
    EXPECT_EQ(ProbePort(data, 0, "127.0.0.1", "line two", "HEAD / HTTP/1.0~^~^", 2000, server.port()), 1);
    // Each "~^" in the request is sent as CRLF, so two marks end an HTTP header block.
    EXPECT_EQ(server.lastRequest(), QByteArray("HEAD / HTTP/1.0\r\n\r\n"));
    // The reply is read byte for byte (Latin-1) and lower-cased, accented capitals included.
    ASSERT_EQ(data.ResponseLines.size(), 3);
    // A CRLF and a bare LF both end a line, and neither is kept in the stored entries.
    EXPECT_EQ(data.ResponseLines.mid(0, 2), QStringList({"line one", "line two"}));
    EXPECT_EQ(data.ResponseLines[2], QString::fromLatin1("\xe9tat"));
}

TEST(ProbePort, RequestGoesOutAsUtf8)
{
    kvtest::TestHome home;
    KorvaneData data;
    LoopbackServer server(Mode::Echo, "200 ok\r\n");
    EXPECT_EQ(ProbePort(data, 0, "127.0.0.1", "200", QStringLiteral("GET /K\u00f6ln/\u0421~^"), 2000, server.port()), 1);
    // The expected bytes are the UTF-8 form of the request text, followed by the CRLF from its
    // single "~^".
    EXPECT_EQ(server.lastRequest(), QByteArray("GET /K\xC3\xB6ln/\xD0\xA1\r\n"));
}

TEST(ProbePort, MonitorProbeLeavesResponseLinesEmpty)
{
    kvtest::TestHome home;
    KorvaneData data;
    // A stale entry is seeded to prove that a non-zero mode clears ResponseLines rather than
    // leaving them alone.
    data.ResponseLines = QStringList{"stale"};
    LoopbackServer server(Mode::Greet, "220 hi\r\n");
    EXPECT_EQ(ProbePort(data, 5, "127.0.0.1", "220", "", 2000, server.port()), 1);
    EXPECT_TRUE(data.ResponseLines.isEmpty());
}

TEST(ProbePort, UnusableTargetsFailWithoutAnError)
{
    kvtest::TestHome home;
    KorvaneData data;
    // An empty host, port 0 and a name under .invalid, which never resolves, all give -1 without
    // touching the network.
    EXPECT_EQ(ProbePort(data, 1, "", "", "", 400, 80), -1);
    EXPECT_EQ(ProbePort(data, 1, "127.0.0.1", "", "", 400, 0), -1);
    EXPECT_EQ(ProbePort(data, 1, "no-such-host.invalid", "", "", 400, 80), -1);
}

TEST(ProbePort, SilentServerIsGivenUpAfterTheWait)
{
    kvtest::TestHome home;
    KorvaneData data;
    LoopbackServer server(Mode::Silent);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(ProbePort(data, 1, "127.0.0.1", "x", "", 300, server.port()), 0);
    // A silent server is not given up early. The probe waits out the whole 300 ms before it
    // returns 0.
    EXPECT_GE(t.elapsed(), 300);
}

// The connection check on a monitor row: texts and events of each outcome.
class ConnectionCheck : public ::testing::Test {
protected:
    // The database must be prepared and connected before the check runs, because CheckConnection
    // writes Eventlog rows that the test reads back.
    void SetUp() override
    {
        data.PrepareDatabase();
        ASSERT_TRUE(data.EnsureConnected());
    }
    // UID 3 ties the row to the ServerUID=3 event query. ErrorCount is the retry budget and
    // ErrorCountLeft is what remains of it.
    Record row(int port, const QString &send, const QString &recieve, int errorCount, int left)
    {
        Record r;
        r.set("UID", 3.0);
        r.set("Server", "127.0.0.1");
        r.set("Port", port);
        r.set("Send", send);
        r.set("Recieve", recieve);
        r.set("ErrorCount", errorCount);
        r.set("ErrorCountLeft", left);
        return r;
    }
    kvtest::TestHome home;
    KorvaneData data;
    RecordingAlerts alerts;
};

TEST_F(ConnectionCheck, TextsOfEachOutcome)
{
    LoopbackServer up(Mode::Greet, "220 ok\r\n");
    struct Step {
        int port;
        const char *send, *recieve;
        int left, result;
        const char *status, *errStatus;
    } steps[] = {
        {up.port(), "", "", 2, 1, "Connection is up", ""},
        {LoopbackServer::closedPort(), "", "", 2, 0, "Connection failure, Retry(s) left 2", "Connection is down!"},
        {up.port(), "", "500", 1, 0, "Response failure, Retry(s) left 1", "Response mismatch!"},
        {LoopbackServer::closedPort(), "", "", 0, -1, "Connection went down!", "Failed after 2 attempts!"},
        {up.port(), "", "220", -1, 1, "Connection went up", "Failed after 2 attempts!"},
    };
    // One record is reused for every step, so each step starts from the ErrorCountLeft that the
    // previous step left behind.
    Record r = row(0, "", "", 2, 2);
    // Trace with budget 2: success, then a refused connection warns with 2 left, then a reply
    // mismatch warns with 1 left. A further refusal fails with "Failed after 2 attempts!", and the
    // final match recovers. LastErrStatus keeps the failure text through the recovery.
    for (const Step &s : steps) {
        r.set("Port", s.port);
        r.set("Send", s.send);
        r.set("Recieve", s.recieve);
        CheckContext ctx{data, r, alerts, 1, 1};
        EXPECT_EQ(CheckConnection(ctx), s.result) << s.status;
        EXPECT_EQ(r.text("LastStatus"), s.status);
        EXPECT_EQ(r.text("LastErrStatus"), s.errStatus);
        EXPECT_FALSE(r.isNull("LastCheck"));
    }
    QStringList messages;
    // Ordering by UID gives the events in the order they were written. The first step is a steady
    // success and writes no event.
    for (const Record &e : data.db().query("SELECT ErrorType, Message FROM Eventlog WHERE ServerUID=3 ORDER BY UID"))
        messages << QString("%1 %2").arg(e.integer("ErrorType")).arg(e.text("Message"));
    EXPECT_EQ(messages,
              QStringList({"2 Connection failure, Retry(s) left 2", "2 Response failure, Retry(s) left 1",
                           "3 Failed after 2 attempts!", "1 Connection went up"}));
}

} // namespace
