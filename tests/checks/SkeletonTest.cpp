/*
 * Tests the shared check skeleton. ApplyOutcome moves a monitor row through its retry budget
 * (ErrorCount and ErrorCountLeft) and writes the status texts, events and alerts for each good or
 * bad outcome. Further tests cover RunCheck on types it does not know, ReadLeadingInteger's
 * parsing of text fields, and the setup checks MonitorSetupProblem and RejectMonitorSetup. The
 * Skeleton fixture prepares the database, creates empty up and down command files, and builds a
 * row with UID 7 whose alert switches turn on or off together. Alert calls are compared through
 * the RecordingAlerts calls list, and events are read back by ServerUID 7 in the order they were
 * written.
 */
#include "CheckSkeleton.h"
#include "RecordingAlerts.h"
#include "TestHome.h"

#include <QFile>

#include <climits>

#include <gtest/gtest.h>

using namespace kv;

namespace {

class Skeleton : public ::testing::Test {
protected:
    void SetUp() override
    {
        data.PrepareDatabase();
        ASSERT_TRUE(data.EnsureConnected());
        // The command files must exist: MissingCommandFileIsSkipped shows that a path to no file
        // raises no command call at all.
        cmdUp = home.file("up.sh");
        cmdDown = home.file("down.sh");
        for (const QString &p : {cmdUp, cmdDown}) {
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    // alertsOn sets every sound, net-send and notify switch at once. Command files have no switch
    // and always appear in the row.
    Record monitor(int errorCount, int left, bool alertsOn = true)
    {
        Record r;
        r.set("UID", 7.0);
        r.set("ErrorCount", errorCount);
        r.set("ErrorCountLeft", left);
        for (const char *f : {"SoundSuccess", "SoundWarn", "SoundFail", "NetSendSuccess", "NetSendWarn", "NetSendFail",
                              "NotifyUP", "NotifyDOWN"})
            r.setBool(f, alertsOn);
        r.set("WaveSuccess", "ok.wav");
        r.set("WaveWarn", "warn.wav");
        r.set("WaveFail", "fail.wav");
        r.set("ServerUPcmd", cmdUp);
        r.set("ServerDOWNcmd", cmdDown);
        return r;
    }
    // Short, distinct texts show which one ApplyOutcome picked. retryText gets the remaining count
    // appended unless retryCounted is false, and failureDetail becomes the failure event's
    // message.
    static CheckOutcome outcome(bool good)
    {
        CheckOutcome o;
        o.good = good;
        o.recoveryText = "went up";
        o.steadyText = "is up";
        o.retryText = "retry left ";
        o.retryErrorText = "is down!";
        o.failureDetail = "Failed after 3 attempts!";
        o.failureText = "went down!";
        return o;
    }
    QList<QPair<int, QString>> events()
    {
        QList<QPair<int, QString>> out;
        for (const Record &r : data.db().query("SELECT ErrorType, Message FROM Eventlog WHERE ServerUID=7 ORDER BY UID"))
            out << qMakePair(r.integer("ErrorType"), r.text("Message"));
        return out;
    }
    kvtest::TestHome home;
    KorvaneData data;
    RecordingAlerts alerts;
    QString cmdUp, cmdDown;
};

struct Transition {
    const char *name;
    int errorCount, left;
    bool good;
    int result, leftAfter;
    const char *status; // LastStatus afterwards ("" = untouched)
    int eventType;      // -1 = no event
    // Expected alert calls in order. UPCMD and DOWNCMD are replaced with the fixture's real
    // command paths before comparing.
    QStringList alerts;
};

class BudgetTransitions : public Skeleton, public ::testing::WithParamInterface<Transition> {};

TEST_P(BudgetTransitions, WriteTheRowEventsAndAlerts)
{
    const Transition &t = GetParam();
    Record r = monitor(t.errorCount, t.left);
    CheckContext ctx{data, r, alerts, 1, 1};
    EXPECT_EQ(ApplyOutcome(ctx, outcome(t.good)), t.result);
    EXPECT_EQ(r.integer("ErrorCountLeft"), t.leftAfter);
    EXPECT_EQ(r.text("LastStatus"), QString(t.status));
    const auto ev = events();
    if (t.eventType < 0) {
        EXPECT_TRUE(ev.isEmpty());
    } else {
        ASSERT_EQ(ev.size(), 1);
        EXPECT_EQ(ev[0].first, t.eventType);
        EXPECT_EQ(ev[0].second, t.eventType == 3 ? QString("Failed after 3 attempts!") : QString(t.status));
    }
    QStringList expected = t.alerts;
    for (QString &a : expected)
        a.replace("UPCMD", cmdUp).replace("DOWNCMD", cmdDown);
    EXPECT_EQ(alerts.calls, expected);
    // LastError is written exactly when a warning or failure event is written. A failed row that
    // fails again, with eventType -1, leaves it null.
    EXPECT_EQ(r.isNull("LastError"), !(t.result <= 0 && t.eventType >= 2));
}

// Examples: with 3 of 3 left, a bad outcome returns 0, reports "retry left 3" (the count before
// the decrement) and leaves 2. With 0 left, a bad outcome fails, sets left to -1 and raises all
// four failure alerts. A good outcome after retries recovers quietly, but after a failure (-1) it
// raises the up alerts. Recovery resets left to ErrorCount, while a good outcome on a healthy row
// keeps a left that is higher than the count.
INSTANTIATE_TEST_SUITE_P(
    Budget, BudgetTransitions,
    ::testing::Values(
        Transition{"HealthyGood", 3, 3, true, 1, 3, "is up", -1, {}},
        Transition{"HealthyBadFirstWarning", 3, 3, false, 0, 2, "retry left 3", 2, {"sound warn.wav", "netsend 2"}},
        Transition{"RetryingBadLastWarning", 3, 1, false, 0, 0, "retry left 1", 2, {"sound warn.wav", "netsend 2"}},
        Transition{
            "RetryingBadFailure", 3, 0, false, -1, -1, "went down!", 3, {"sound fail.wav", "netsend 3", "downmail 7", "command DOWNCMD"}},
        Transition{"RetryingGoodRecoversQuietly", 3, 1, true, 1, 3, "went up", 1, {}},
        Transition{
            "FailedGoodRecoversWithAlerts", 3, -1, true, 1, 3, "went up", 1, {"sound ok.wav", "netsend 1", "upmail 7", "command UPCMD"}},
        Transition{"FailedBadWritesNothing", 3, -1, false, -1, -1, "", -1, {}},
        Transition{
            "ZeroBudgetFirstBadFails", 0, 0, false, -1, -1, "went down!", 3, {"sound fail.wav", "netsend 3", "downmail 7", "command DOWNCMD"}},
        Transition{"LoweredBudgetStaysHealthy", 1, 4, true, 1, 4, "is up", -1, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Skeleton, ThreeRetriesThenFailureThenNothing)
{
    // All alert switches are off here, so only the command, which has no switch, can appear in the
    // calls.
    Record r = monitor(3, 3, false);
    CheckContext ctx{data, r, alerts, 1, 1};
    QStringList statuses;
    QList<int> results;
    for (int i = 0; i < 5; ++i) {
        results << ApplyOutcome(ctx, outcome(false));
        statuses << r.text("LastStatus");
    }
    // The fifth outcome finds the row already failed, so it changes neither the status nor the
    // events, which is why there are 4 events and not 5.
    EXPECT_EQ(results, QList<int>({0, 0, 0, -1, -1}));
    EXPECT_EQ(statuses, QStringList({"retry left 3", "retry left 2", "retry left 1", "went down!", "went down!"}));
    EXPECT_EQ(events().size(), 4);
    // Sounds, messages and mails are switched off; the command file runs on the failure alone.
    EXPECT_EQ(alerts.calls, QStringList{"command " + cmdDown});
}

TEST_F(Skeleton, CommandThatCannotStartLeavesASecondFailureEvent)
{
    alerts.commandStarts = false;
    // With a budget of 0 the first bad outcome fails at once and reaches the down command.
    Record r = monitor(0, 0, false);
    CheckContext ctx{data, r, alerts, 1, 1};
    EXPECT_EQ(ApplyOutcome(ctx, outcome(false)), -1);
    // A command that does not start overwrites LastErrStatus and adds a second type-3 event after
    // the failure detail.
    EXPECT_EQ(r.text("LastErrStatus"), "Failed to launch " + cmdDown);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2);
    EXPECT_EQ(ev[0], qMakePair(3, QString("Failed after 3 attempts!")));
    EXPECT_EQ(ev[1], qMakePair(3, "Failed to launch " + cmdDown));
}

TEST_F(Skeleton, MissingCommandFileIsSkipped)
{
    Record r = monitor(0, 0, false);
    r.set("ServerDOWNcmd", home.file("no-such-file"));
    CheckContext ctx{data, r, alerts, 1, 1};
    EXPECT_EQ(ApplyOutcome(ctx, outcome(false)), -1);
    EXPECT_TRUE(alerts.calls.isEmpty());
}

TEST_F(Skeleton, UncountedRetryTextStandsAlone)
{
    Record r = monitor(2, 2, false);
    CheckContext ctx{data, r, alerts, 1, 1};
    CheckOutcome o = outcome(false);
    // With retryCounted off, the remaining count is not appended to retryText.
    o.retryCounted = false;
    ApplyOutcome(ctx, o);
    EXPECT_EQ(r.text("LastStatus"), "retry left ");
}

TEST_F(Skeleton, RunCheckOutsideTheTypesTouchesNothing)
{
    Record r = monitor(3, 3);
    const Record before = r;
    CheckContext ctx{data, r, alerts, 1, 1};
    // Types 8, 9 and -1 lie outside the check types. Each returns -1 without writing status,
    // LastCheck or events.
    for (int type : {8, 9, -1})
        EXPECT_EQ(RunCheck(ctx, 7, type), -1);
    EXPECT_EQ(r.fieldNames(), before.fieldNames());
    EXPECT_FALSE(r.isModified() != before.isModified());
    EXPECT_TRUE(r.isNull("LastCheck"));
}

struct NumberCase {
    const char *text;
    int value;
};
class LeadingInteger : public ::testing::TestWithParam<NumberCase> {};

// Parsing skips leading spaces, takes a sign, treats "$", "x" or "0x" in any case as a hex prefix,
// and stops at the first character that is not a digit. Without digits the result is 0.
TEST_P(LeadingInteger, ReadsLikeTheTextFieldsAreMeant)
{
    EXPECT_EQ(ReadLeadingInteger(QString::fromUtf8(GetParam().text)), GetParam().value) << GetParam().text;
}

// Examples: "$1F" is 31, "1 000" stops at the space and gives 1, and "1e10" gives 1. "$FFFFFFFF"
// saturates to INT_MAX instead of becoming -1.
INSTANTIATE_TEST_SUITE_P(Texts, LeadingInteger,
                         ::testing::Values(NumberCase{"12a", 12}, NumberCase{"", 0}, NumberCase{"   42", 42},
                                           NumberCase{"-17", -17}, NumberCase{"+5", 5}, NumberCase{"$1F", 31},
                                           NumberCase{"0x10", 16}, NumberCase{"x0A", 10}, NumberCase{"0XfF", 255},
                                           NumberCase{"abc", 0}, NumberCase{"1 000", 1}, NumberCase{"-", 0},
                                           NumberCase{"-2147483648", INT_MIN}, NumberCase{"2147483647", INT_MAX},
                                           // Beyond 32 bits the nearest 32-bit value, never a wrapped one.
                                           NumberCase{"4294967297", INT_MAX}, NumberCase{"2147483648", INT_MAX},
                                           NumberCase{"-2147483649", INT_MIN}, NumberCase{"99999999999999999999999", INT_MAX},
                                           NumberCase{"-99999999999999999999999", INT_MIN}, NumberCase{"$FFFFFFFF", INT_MAX},
                                           NumberCase{"1e10", 1}));

struct SetupCase {
    const char *name;
    int serviceType;
    int monitorInterval;
    int errorInterval;
    const char *problem; // "" = the monitor can be checked
};
class MonitorSetup : public Skeleton, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(MonitorSetup, SaysWhyOnceInStatusAndEvent)
{
    const SetupCase &c = GetParam();
    Record r = monitor(2, 2, false);
    r.set("ServiceType", c.serviceType);
    r.set("MonitorInterval", c.monitorInterval);
    r.set("ErrorInterval", c.errorInterval);
    // An empty text means the row can be checked. Otherwise the text is the message to show and
    // log.
    const QString problem = MonitorSetupProblem(r);
    EXPECT_EQ(problem, QString::fromUtf8(c.problem));
    // Rows that pass have nothing to reject, so only the problem text is checked for them.
    if (problem.isEmpty())
        return;
    CheckContext ctx{data, r, alerts, 1, 1};
    // Three cycles: the status says it every time, the event only the first time.
    for (int cycle = 0; cycle < 3; ++cycle) {
        // Every cycle still reports a failure, so the scheduler treats a badly set-up row as down.
        EXPECT_EQ(RejectMonitorSetup(ctx, problem), CheckFailure);
        EXPECT_EQ(r.text("LastStatus"), problem);
        EXPECT_EQ(r.text("LastErrStatus"), problem);
        EXPECT_FALSE(r.isNull("LastCheck"));
    }
    EXPECT_EQ(events(), (QList<QPair<int, QString>>{{3, problem}}));
}

// Types 0 to 7 are accepted and 8 is not. Both intervals are accepted from 0 up to
// kMaxIntervalCycles, and the message names that range.
INSTANTIATE_TEST_SUITE_P(Rows, MonitorSetup,
                         ::testing::Values(SetupCase{"Good", 0, 5, 2, ""}, SetupCase{"LastType", 7, 0, 0, ""},
                                           SetupCase{"LongestRest", 6, kMaxIntervalCycles, kMaxIntervalCycles, ""},
                                           SetupCase{"TypeTooHigh", 99, 0, 0, "Unknown monitor type 99!"},
                                           SetupCase{"TypeNegative", -1, 0, 0, "Unknown monitor type -1!"},
                                           SetupCase{"TypeEight", 8, 0, 0, "Unknown monitor type 8!"},
                                           SetupCase{"NegativeMonitorInterval", 0, -5, 0,
                                                     "MonitorInterval -5 is out of range (0 to 525600 cycles)!"},
                                           SetupCase{"HugeErrorInterval", 0, 0, 2000000000,
                                                     "ErrorInterval 2000000000 is out of range (0 to 525600 cycles)!"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
