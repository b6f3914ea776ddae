#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace kv {

class KorvaneData;

// The group-wide commands of the group pop-up menu: eight that copy group
// defaults onto every monitor of the group, three that switch its monitors.
enum class GroupCommand {
    PropagateSettings,
    PropagateDependency,
    PropagateAudio,
    PropagateNetMessage,
    PropagateNotify,
    PropagateRecipients,
    PropagateTick,
    PropagateUser,
    SetPending,
    EnableAll,
    DisableAll,
};

struct GroupCommandInfo {
    GroupCommand command;
    QString objectName;
    QString menuText;
    QString question;
    bool warning;       // the question is a warning rather than a confirmation
    QStringList fields; // copied from the group (propagation)
    bool propagation;
};

const QList<GroupCommandInfo> &GroupCommands();

// Does what the command does to the group's monitors, after its question was
// answered Yes. Rows another session changed meanwhile are left as they are and
// recorded as events of type 7; the rest go on.
void RunGroupCommand(KorvaneData &data, GroupCommand command, qint64 groupUid);

} // namespace kv
