// Dependency loops: found in a map of dependencies as the service reads it, and
// refused by the rule the console and kvctl share, on a real database file.
#include "ConfigEdits.h"
#include "DependencyLoops.h"
#include "FieldValues.h"
#include "GroupCommands.h"
#include "KorvaneData.h"
#include "MonitorEditing.h"
#include "TestHome.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

TEST(DependencyLoops, EveryMemberOfEveryLoopAndNothingThatOnlyLeadsIntoOne)
{
    const DependencyMap dependencies = {{1, 2}, {2, 1},            // two members
                                        {3, 1},                    // leads into that loop
                                        {4, 5}, {5, 6},  {6, 4},   // three members
                                        {7, 7},                    // on itself
                                        {8, 0}, {9, 99}, {10, 9}}; // chains that end
    const QHash<qint64, QList<qint64>> loops = DependencyLoops(dependencies);
    EXPECT_EQ(loops.size(), 6);
    EXPECT_EQ(loops.value(1), (QList<qint64>{1, 2, 1}));
    EXPECT_EQ(loops.value(2), (QList<qint64>{2, 1, 2}));
    EXPECT_EQ(loops.value(5), (QList<qint64>{5, 6, 4, 5}));
    EXPECT_EQ(loops.value(7), (QList<qint64>{7, 7}));
    for (qint64 outside : {3, 8, 9, 10})
        EXPECT_FALSE(loops.contains(outside)) << outside;
    EXPECT_TRUE(DependencyLoopOf(dependencies, 3).isEmpty());
    EXPECT_EQ(DependencyLoopText(loops.value(4), [](qint64 uid) { return QStringLiteral("m%1").arg(uid); }).toStdString(),
              "Dependency loop: m4 -> m5 -> m6 -> m4");
}

struct LoopCase {
    const char *name;
    QList<QPair<int, int>> live;   // dependencies already in Monitors, as indexes into the monitors a..e
    QList<QPair<int, int>> staged; // dependencies of edits that wait in Monitors_
    int monitor, dependency;       // the dependency set
    const char *loop;              // the refusal, empty when it is no loop
};

// Named by the case, in the test list and in messages.
void PrintTo(const LoopCase &c, std::ostream *os)
{
    *os << c.name;
}

class DependencyRule : public ::testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override
    {
        data.PrepareDatabase();
        FieldValues group(ConfigTable::Groups);
        QString error;
        ASSERT_TRUE(group.parse(data, {"GroupName=Core"}, &error)) << qPrintable(error);
        const EditResult g = AddGroup(data, group);
        for (const char *name : {"a", "b", "c", "d", "e"}) {
            FieldValues m(ConfigTable::Monitors);
            ASSERT_TRUE(m.parse(data, {"GroupUID=" + QString::number(g.uid), QString("FriendlyName=") + name}, &error));
            const EditResult r = AddMonitor(data, m);
            ASSERT_EQ(r.outcome, EditResult::Done) << qPrintable(r.message);
            uids << r.uid;
        }
    }
    int count(const char *table) { return data.db().scalar(QString("SELECT Count(*) FROM %1").arg(table)).toInt(); }

    kvtest::TestHome home;
    KorvaneData data;
    QList<qint64> uids;
};

TEST_P(DependencyRule, LoopIsRefusedWithItsMonitorsNamedAndNothingStaged)
{
    const LoopCase &c = GetParam();
    for (const auto &[from, to] : c.live)
        ASSERT_TRUE(data.db().exec("UPDATE Monitors SET Dependency=? WHERE UID=?", {double(uids[to]), double(uids[from])}));
    for (const auto &[from, to] : c.staged) {
        FieldValues edit(ConfigTable::Monitors);
        QString error;
        ASSERT_TRUE(edit.parse(data, {"Dependency=" + QString::number(uids[to])}, &error)) << qPrintable(error);
        ASSERT_EQ(EditMonitor(data, uids[from], edit).outcome, EditResult::Done);
    }
    const qint64 uid = uids[c.monitor], dependency = uids[c.dependency];
    EXPECT_EQ(DependencyLoopProblem(data.db(), uid, dependency).toStdString(), c.loop);

    const int stagedBefore = count("Monitors_");
    FieldValues edit(ConfigTable::Monitors);
    QString error;
    ASSERT_TRUE(edit.parse(data, {"Dependency=" + QString::number(dependency)}, &error)) << qPrintable(error);
    const EditResult r = EditMonitor(data, uid, edit);
    if (QByteArray(c.loop).isEmpty()) {
        EXPECT_EQ(r.outcome, EditResult::Done) << qPrintable(r.message);
        EXPECT_EQ(count("Monitors_"), stagedBefore + 1);
        return;
    }
    EXPECT_EQ(r.outcome, EditResult::Refused);
    if (uid != dependency) { // on itself kvctl says so in its own words
        EXPECT_EQ(r.message.toStdString(), c.loop);
    }
    EXPECT_EQ(count("Monitors_"), stagedBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DependencyRule,
    ::testing::Values(LoopCase{"OnItself", {}, {}, 0, 0, "Dependency loop: a -> a"},
                      LoopCase{"TwoMonitors", {{0, 1}}, {}, 1, 0, "Dependency loop: b -> a -> b"},
                      LoopCase{"ThreeMonitors", {{0, 1}, {1, 2}}, {}, 2, 0, "Dependency loop: c -> a -> b -> c"},
                      LoopCase{"ThroughAStagedEdit", {{0, 1}}, {{1, 2}}, 2, 0, "Dependency loop: c -> a -> b -> c"},
                      LoopCase{"StagedEditUndoesIt", {{0, 1}}, {{0, 3}}, 1, 0, ""},
                      LoopCase{"ChainThatEnds", {{0, 1}, {1, 2}}, {}, 3, 0, ""},
                      LoopCase{"IntoALoopElsewhere", {{0, 1}, {1, 0}}, {}, 4, 0, ""}),
    [](const ::testing::TestParamInfo<LoopCase> &info) { return std::string(info.param.name); });

// The group monitors window hands the group's dependency to each of its monitors;
// one that would close a loop through a monitor of another group is left without.
TEST_F(DependencyRule, PropagatedDependencyThatClosesALoopIsClearedAndSaid)
{
    ASSERT_TRUE(data.db().exec("UPDATE Settings SET LOGDB=-1"));
    data.LoadSettings(); // events are recorded
    // The group Edge depends on b, which waits for a; a and c are in Edge.
    FieldValues other(ConfigTable::Groups);
    QString error;
    ASSERT_TRUE(other.parse(data, {"GroupName=Edge", "Dependency=" + QString::number(uids[1])}, &error)) << qPrintable(error);
    const qint64 edge = AddGroup(data, other).uid;
    ASSERT_TRUE(data.db().exec("UPDATE Monitors SET Dependency=? WHERE UID=?", {double(uids[0]), double(uids[1])}));
    ASSERT_TRUE(data.db().exec("UPDATE Monitors SET GroupUID=? WHERE UID IN (?,?)",
                               {double(edge), double(uids[0]), double(uids[2])}));
    RunGroupCommand(data, GroupCommand::PropagateDependency, edge);
    const auto dependencyOf = [&](int i) {
        return qint64(data.db().scalar("SELECT Dependency FROM Monitors WHERE UID=?", {double(uids[i])}).toDouble());
    };
    EXPECT_EQ(dependencyOf(0), 0) << "a -> b -> a would be a loop";
    EXPECT_EQ(dependencyOf(2), uids[1]);
    EXPECT_EQ(dependencyOf(1), uids[0]);
    EXPECT_EQ(
        data.db().scalar("SELECT Message FROM Eventlog WHERE ServerUID=? AND ErrorType=8", {double(uids[0])}).toString().toStdString(),
        "Dependency cleared. Dependency loop: a -> b -> a");
}

} // namespace
