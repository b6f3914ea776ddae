#pragma once
// The console's configuration operations, headless: what the group and monitor
// dialogs and the group monitors window do when their "&Ok" or menu item is
// chosen, over values given as FieldValues. kvctl's commands and the import
// use these and nothing else to change groups and monitors.
//
// Rules kept from the console:
//  - a new group or monitor is inserted into Groups / Monitors at once, a new
//    group with the group dialog's defaults, a new monitor with its group's
//    defaults (NewMonitorValues) and "New Server" as name and server;
//  - an edit of an existing group or monitor is staged as a Groups_ / Monitors_
//    row for the service's pickup, starting from the newest staged edit;
//  - a type given anew fills Send, Recieve and Port as choosing it in the
//    dialog does, except the ones given with it; AutoSubject rewrites the subjects;
//  - switching a monitor off (enable/disable, or Monitor=no on add, copy or edit)
//    records a state-0 statistics row; set pending sets MonitorCount 0;
//  - deleting a monitor removes its statistics and events and records the system
//    event naming it; deleting a group removes its monitors with theirs;
//  - a dependency that would close a loop (DependencyLoopProblem) is refused,
//    naming the loop; the import checks the loops of its whole document itself;
//  - account names and passwords are encoded by the data layer when stored;
//  - mail notifications switched on without an SMTP server are kept (the console
//    asks, a headless caller cannot) and named in EditResult::warnings.
// With EditMode::Check an operation checks everything and writes nothing.
#include "FieldValues.h"

#include <QString>

namespace kv {

class KorvaneData;

enum class EditMode { Write, Check };

struct EditResult {
    enum Outcome {
        Done,      // written (or, in Check mode, would be)
        Unchanged, // nothing to do: the monitor already is as asked
        Refused,   // the values do not fit together; nothing written
        NotFound,  // no such group or monitor; nothing written
        Failed,    // the database refused; nothing written, or what the message says
    };
    Outcome outcome = Done;
    QString message; // why, for Refused, NotFound, Failed and Unchanged
    qint64 uid = 0;  // the group or monitor concerned (the new one for add and copy)
    // Done, but worth saying: where the console would ask before saving (mail
    // notifications switched on while no SMTP server is set), it is said here.
    QStringList warnings;
    bool ok() const { return outcome == Done || outcome == Unchanged; }
};

// What the import hands over beside the fields, checked by the import itself and
// written as it stands: the accounts and passwords in their stored (encoded)
// form (the rows are then read and saved with secrets as stored) and Dependency
// (it may name a monitor that the same document adds after this one); and the
// UID a new group or monitor keeps when no other has it.
struct ImportedValues {
    Record asStored;
    qint64 uid = 0;
};

// Groups.
EditResult AddGroup(KorvaneData &data, const FieldValues &fields, EditMode mode = EditMode::Write,
                    const ImportedValues *imported = nullptr);
EditResult EditGroup(KorvaneData &data, qint64 uid, const FieldValues &fields, EditMode mode = EditMode::Write,
                     const ImportedValues *imported = nullptr);
EditResult RemoveGroup(KorvaneData &data, qint64 uid, EditMode mode = EditMode::Write);

// Monitors. A new monitor needs its group (GroupUID or Group).
EditResult AddMonitor(KorvaneData &data, const FieldValues &fields, EditMode mode = EditMode::Write,
                      const ImportedValues *imported = nullptr);
EditResult EditMonitor(KorvaneData &data, qint64 uid, const FieldValues &fields, EditMode mode = EditMode::Write,
                       const ImportedValues *imported = nullptr);
// A new monitor from the newest configuration of uid, named "Copy of " + its
// name, with fields over it.
EditResult CopyMonitor(KorvaneData &data, qint64 uid, const FieldValues &fields, EditMode mode = EditMode::Write);
EditResult RemoveMonitor(KorvaneData &data, qint64 uid, EditMode mode = EditMode::Write);
EditResult EnableMonitor(KorvaneData &data, qint64 uid, bool on, EditMode mode = EditMode::Write);
EditResult SetPending(KorvaneData &data, qint64 uid, EditMode mode = EditMode::Write);

// A group named by its UID or, when that is not a number of a group, its name
// (the first group of that name); 0 with *error when there is none.
qint64 FindGroup(KorvaneData &data, const QString &uidOrName, QString *error);
// A monitor by its UID; 0 with *error when there is none.
qint64 FindMonitor(KorvaneData &data, const QString &uid, QString *error);

// The values a new monitor or an edit would store: start (NewMonitorValues,
// ReadMonitorForEdit's row) with the fields over it, the type's presets for a
// type given anew, the automatic subjects and the checks of CheckMonitorValues.
// False with *error when they do not fit together.
bool MergeMonitorValues(const Record &start, const FieldValues &fields, Record *merged, QString *error);

} // namespace kv
