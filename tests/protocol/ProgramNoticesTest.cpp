/*
 * Checks that the program notice helpers (SendToConsole, ShowStatus and SendToService) each put
 * one record with the expected fields on the console slot or the service slot. Each case opens the
 * target slot, calls its sender, and compares all six fields of the record that arrives.
 * ServiceRequests also checks that SendToService reports whether an owner of the service slot
 * received the request.
 */
#include "ProgramNotices.h"
#include "SlotTestEnv.h"

#include <gtest/gtest.h>

#include <functional>

using kvtest::Collector;

namespace {

// One datagram to the console or the service, and the record it must be on the wire.
struct NoticeCase {
    const char *name;
    std::function<void()> send;
    QLatin1String slot;
    int code, value;
    QString text1, text2;
    int param1, param2;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const NoticeCase &c, std::ostream *os)
{
    *os << c.name;
}

class ProgramNotices : public kvtest::SlotTest, public testing::WithParamInterface<NoticeCase> {};

// The slot is opened before send() runs, because sending to a slot without an owner fails.
TEST_P(ProgramNotices, SendTheRecordOfTheirCode)
{
    const NoticeCase &c = GetParam();
    kv::Mailslot slot;
    ASSERT_EQ(slot.open(c.slot), QString());
    Collector got(slot);
    c.send();
    ASSERT_TRUE(got.waitFor(1));
    const kv::SlotMessage &m = got.messages.front().msg;
    EXPECT_EQ(m.Code, c.code);
    EXPECT_EQ(m.Value, c.value);
    EXPECT_EQ(m.Text1, c.text1);
    EXPECT_EQ(m.Text2, c.text2);
    EXPECT_EQ(m.Param1, c.param1);
    EXPECT_EQ(m.Param2, c.param2);
}

// Longer than both status fields, so the StatusCutToFit case can show the cut.
const QString LongText = QString(300, QLatin1Char('x'));

// In StatusCutToFit, ShowStatus keeps the first 50 characters of the first text and the first 200
// of the second.
INSTANTIATE_TEST_SUITE_P(
    Wire, ProgramNotices,
    testing::Values(
        NoticeCase{
            "GroupsChanged", [] { kv::SendToConsole(kv::ConsoleNotice::GroupsChanged); }, kv::ConsoleSlotName, 513, 598, {}, {}, 0, 0},
        NoticeCase{
            "Paused", [] { kv::SendToConsole(kv::ConsoleNotice::Paused, {}, {}, 1); }, kv::ConsoleSlotName, 513, 515, {}, {}, 1, 0},
        NoticeCase{"ServiceDatabase",
                   [] { kv::SendToConsole(kv::ConsoleNotice::ServiceDatabase, "Korvane.mdb", "/var/lib/korvane/"); },
                   kv::ConsoleSlotName, 513, 85, "Korvane.mdb", "/var/lib/korvane/", 0, 0},
        // The status line carries the total first, then the position.
        NoticeCase{"StatusWithProgress", [] { kv::ShowStatus("Running", " Verifying", 3, 10); }, kv::ConsoleSlotName, 513,
                   595, "Running", " Verifying", 10, 3},
        NoticeCase{"StatusCutToFit", [] { kv::ShowStatus(LongText, LongText); }, kv::ConsoleSlotName, 513, 595,
                   LongText.left(50), LongText.left(200), 0, 0},
        NoticeCase{
            "ReportState", [] { kv::SendToService(kv::ServiceRequest::ReportState); }, kv::ServiceSlotName, 3, 84, {}, {}, 0, 0},
        NoticeCase{
            "ApplyStaged", [] { kv::SendToService(kv::ServiceRequest::ApplyStaged); }, kv::ServiceSlotName, 3, 86, {}, {}, 0, 0}),
    [](const testing::TestParamInfo<NoticeCase> &info) { return std::string(info.param.name); });

class ServiceRequests : public kvtest::SlotTest {};

TEST_F(ServiceRequests, SayWhetherTheServiceTookThem)
{
    // With no owner of the service slot, the request is not delivered and SendToService returns
    // false.
    EXPECT_FALSE(kv::SendToService(kv::ServiceRequest::RunCycle)) << "no service listens";
    kv::Mailslot service;
    ASSERT_EQ(service.open(kv::ServiceSlotName), QString());
    Collector got(service);
    EXPECT_TRUE(kv::SendToService(kv::ServiceRequest::RunCycle));
    ASSERT_TRUE(got.waitFor(1));
    // RunCycle arrives with its value in Value.
    EXPECT_EQ(got.messages.front().msg.Value, 81);
}

} // namespace
