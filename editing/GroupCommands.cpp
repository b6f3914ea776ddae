/*
 * Runs the group pop-up menu's commands over every monitor of one group. A static table pairs each
 * command with its menu object name, text, question and the group columns it copies.
 * RunGroupCommand looks up the command's entry and reads the group row only for propagations. It
 * then changes each monitor row in memory and posts it on its own. A propagated Dependency is
 * checked monitor by monitor against a running dependency map, so a self-dependency or a loop
 * clears the field and records a system event instead. A failed post is cancelled and logged with
 * the command's failure text, and the loop goes on to the next monitor.
 */
#include "GroupCommands.h"
#include "KorvaneData.h"
#include "MonitorEditing.h"
#include "Record.h"

namespace kv {

namespace {

// The columns each propagation command copies from the group row onto its monitors, by the same
// names in Groups and Monitors.
const QStringList AudioFields{QStringLiteral("WaveFail"),  QStringLiteral("WaveSuccess"),  QStringLiteral("WaveWarn"),
                              QStringLiteral("SoundFail"), QStringLiteral("SoundSuccess"), QStringLiteral("SoundWarn")};
const QStringList NetMessageFields{QStringLiteral("NetSendPri"), QStringLiteral("NetSendSec"), QStringLiteral("NetSendWarn"),
                                   QStringLiteral("NetSendFail"), QStringLiteral("NetSendSuccess")};
const QStringList NotifyFields{QStringLiteral("NotifyUP"), QStringLiteral("NotifyRestart"), QStringLiteral("NotifyDOWN")};
const QStringList RecipientFields{QStringLiteral("MailtoPrimary"), QStringLiteral("MailtoSecondary")};
const QStringList TickFields{QStringLiteral("MonitorInterval"), QStringLiteral("ErrorInterval"), QStringLiteral("ErrorCount")};
const QStringList UserFields{QStringLiteral("UserName"), QStringLiteral("UserServer"), QStringLiteral("UserPassword")};
const QString Dependency = QStringLiteral("Dependency");

// Everything PropagateSettings copies. The order of this list is the order in which
// RunGroupCommand sets the fields on each monitor, so Dependency, which may be cleared and logged,
// is handled last.
QStringList SettingsFields()
{
    return RecipientFields + NotifyFields + TickFields + UserFields + NetMessageFields + AudioFields + QStringList{Dependency};
}

// The event text for a monitor row whose post failed. The default branch covers the eight
// propagation commands.
QString FailureText(GroupCommand command)
{
    switch (command) {
    case GroupCommand::SetPending:
        return QStringLiteral("Failed to set pending state on record, another session has updated it!");
    case GroupCommand::EnableAll:
        return QStringLiteral("Failed to enable monitor settings on record, another session has updated it!");
    case GroupCommand::DisableAll:
        return QStringLiteral("Failed to disable monitor settings in record, another session has updated it!");
    default: return QStringLiteral("Failed to propagate settings to record, another session has updated it!");
    }
}

} // namespace

const QList<GroupCommandInfo> &GroupCommands()
{
    // Built once, on the first call. The eight Propagate entries carry their column lists and
    // propagation true. SetPending, EnableAll and DisableAll carry no columns and propagation
    // false. Only DisableAll marks its question as a warning.
    static const QList<GroupCommandInfo> commands{
        {GroupCommand::PropagateSettings, QStringLiteral("PropagateGroupSettings"), QStringLiteral("Group Settings To Monitors"),
         QStringLiteral("Propagate group settings to all Monitors this group?"), false, SettingsFields(), true},
        {GroupCommand::PropagateDependency,
         QStringLiteral("PropagateDependency"),
         QStringLiteral("Dependency Settings To Monitors"),
         QStringLiteral("Propagate Dependency to all Monitors this group?"),
         false,
         {Dependency},
         true},
        {GroupCommand::PropagateAudio, QStringLiteral("PropagateAudio"), QStringLiteral("Audio Alert Settings To Monitors"),
         QStringLiteral("Propagate Audio Alert Settings to all Monitors this group?"), false, AudioFields, true},
        {GroupCommand::PropagateNetMessage, QStringLiteral("PropagateNetMessage"),
         QStringLiteral("Network Message Settings To Monitors"),
         QStringLiteral("Propagate Network message settings to all Monitors this group?"), false, NetMessageFields, true},
        {GroupCommand::PropagateNotify, QStringLiteral("PropagateNotify"), QStringLiteral("Notify Settings To Monitors"),
         QStringLiteral("Propagate Notify settings to all Monitors this group?"), false, NotifyFields, true},
        {GroupCommand::PropagateRecipients, QStringLiteral("PropagateRecipients"),
         QStringLiteral("Recipient Settings To Monitors"),
         QStringLiteral("Propagate recipients to all Monitors this group?"), false, RecipientFields, true},
        {GroupCommand::PropagateTick, QStringLiteral("PropagateTick"), QStringLiteral("Tick Settings To Monitors"),
         QStringLiteral("Propagate Tick settings to all Monitors this group?"), false, TickFields, true},
        {GroupCommand::PropagateUser, QStringLiteral("PropagateUser"), QStringLiteral("User Settings To Monitors"),
         QStringLiteral("Propagate Default user to all Monitors this group?"), false, UserFields, true},
        {GroupCommand::SetPending,
         QStringLiteral("SetGroupPending"),
         QStringLiteral("Set All Monitors In Group Pending"),
         QStringLiteral("Run all monitors this group on next cycle?"),
         false,
         {},
         false},
        {GroupCommand::EnableAll,
         QStringLiteral("EnableGroupMonitors"),
         QStringLiteral("Enable All Monitors In Group"),
         QStringLiteral("Enable all Monitors this group?"),
         false,
         {},
         false},
        {GroupCommand::DisableAll,
         QStringLiteral("DisableGroupMonitors"),
         QStringLiteral("Disable All Monitors In Group "),
         QStringLiteral("Disable all Monitors this group?"),
         true,
         {},
         false},
    };
    return commands;
}

void RunGroupCommand(KorvaneData &data, GroupCommand command, qint64 groupUid)
{
    // Without a connection the command does nothing and records nothing.
    if (!data.EnsureConnected())
        return;
    Database &db = data.db();
    // Linear lookup. Each command appears once in the table, so one entry matches.
    const GroupCommandInfo *info = nullptr;
    for (const GroupCommandInfo &c : GroupCommands())
        if (c.command == command)
            info = &c;
    Record group;
    // Only propagations need the group's values. For the three switches, group stays an empty
    // Record and is never read.
    if (info->propagation) {
        const QList<Record> groups = db.select(QStringLiteral("Groups"), QStringLiteral("WHERE UID=?"), {double(groupUid)});
        if (groups.isEmpty())
            return; // the group is gone: nothing to copy
        group = groups.first();
    }
    // Each monitor is changed and posted separately. A failure on one row leaves the rows posted
    // before it as written.
    QList<Record> monitors = db.select(QStringLiteral("Monitors"), QStringLiteral("WHERE GroupUID=?"), {double(groupUid)});
    // What the propagated dependency would close a loop with, as monitor after monitor takes it.
    DependencyMap dependencies;
    // The map is needed only when Dependency is copied, that is for PropagateSettings and
    // PropagateDependency.
    if (info->fields.contains(Dependency))
        dependencies = ReadDependencies(db);
    for (Record &monitor : monitors) {
        const double uid = monitor.real(QStringLiteral("UID"));
        switch (command) {
        // MonitorCount holds the ticks left before the next check, so 0 makes the monitor due in
        // the service's next cycle.
        case GroupCommand::SetPending: monitor.set(QStringLiteral("MonitorCount"), 0); break;
        case GroupCommand::EnableAll:
            // A monitor that was already on keeps its icon. Only one being switched on starts
            // again as Unchecked.
            if (!monitor.boolean(QStringLiteral("Monitor")))
                monitor.set(QStringLiteral("StatusIcon"), int(StateIcon::Unchecked));
            monitor.setBool(QStringLiteral("Monitor"), true);
            break;
        case GroupCommand::DisableAll:
            monitor.set(QStringLiteral("StatusIcon"), int(StateIcon::Unchecked));
            monitor.setBool(QStringLiteral("Monitor"), false);
            break;
        default:
            for (const QString &field : info->fields) {
                if (field != Dependency) {
                    // Copied as the group row holds it.
                    monitor.set(field, group.value(field));
                } else if (uid == group.real(Dependency)) {
                    // A monitor cannot wait for itself.
                    monitor.set(Dependency, 0.0);
                    data.RecordEvent(EventType::System, uid,
                                     QStringLiteral("Dependency cleared, monitor can not be self dependent!"));
                } else {
                    // The new edge goes into the map before the check, so DependencyLoopProblem
                    // sees this monitor's proposed dependency together with those the earlier
                    // monitors of this run took.
                    dependencies.insert(qint64(uid), qint64(group.real(Dependency)));
                    const QString loop = DependencyLoopProblem(db, dependencies, qint64(uid));
                    if (loop.isEmpty()) {
                        monitor.set(Dependency, group.value(Dependency));
                    } else {
                        // Nor through others: the loop would never let its monitors be checked.
                        dependencies.insert(qint64(uid), 0);
                        monitor.set(Dependency, 0.0);
                        data.RecordEvent(EventType::System, uid, QStringLiteral("Dependency cleared. ") + loop);
                    }
                }
            }
            break;
        }
        // Runs for every command. A row another session changed is cancelled and logged, and the
        // other monitors still go ahead.
        if (!db.post(QStringLiteral("Monitors"), monitor)) {
            monitor.cancel();
            data.RecordEvent(EventType::DatabaseError, uid, FailureText(command));
        }
    }
}

} // namespace kv
