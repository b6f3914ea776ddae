/*
 * Carries out each group and monitor operation against the database behind KorvaneData, with no
 * dialog involved. Each public operation first makes sure the connection is up. It then checks
 * that its target exists or that its values fit together, and only after that looks at EditMode.
 * In Check mode it returns Done at that point, so a check runs the same reads and checks as a
 * write and stops just before SaveGroup, SaveMonitor, a delete or a switch. Add, edit and copy of
 * a monitor all build their values through MergeMonitorValues, and ImportedValues, when given, are
 * laid over the merged values last.
 */
#include "ConfigEdits.h"
#include "ConsoleData.h"
#include "GroupEditing.h"
#include "GroupMonitorsData.h"
#include "KorvaneData.h"
#include "MonitorEditing.h"

namespace kv {

namespace {

// Warnings stay empty, and uid is 0 where no row is concerned yet, as for an add in Check mode.
EditResult Result(EditResult::Outcome outcome, const QString &message, qint64 uid = 0)
{
    EditResult r;
    r.outcome = outcome;
    r.message = message;
    r.uid = uid;
    return r;
}

EditResult Unreadable(KorvaneData &data)
{
    // The text is the database's lastError at the time of the call, so it describes the connection
    // attempt that just failed.
    return Result(EditResult::Failed, QStringLiteral("the database cannot be used: ") + data.db().lastError());
}

bool GroupExists(KorvaneData &data, qint64 uid)
{
    // Counts rows of Groups itself, not staged edits; the UID is bound as a double, as the other
    // queries here bind it.
    return data.db().scalar(QStringLiteral("SELECT Count(*) FROM Groups WHERE UID=?"), {double(uid)}).toInt() > 0;
}

bool MonitorExists(KorvaneData &data, qint64 uid)
{
    return data.db().scalar(QStringLiteral("SELECT Count(*) FROM Monitors WHERE UID=?"), {double(uid)}).toInt() > 0;
}

EditResult NoMonitor(qint64 uid)
{
    return Result(EditResult::NotFound, QStringLiteral("no monitor with UID %1").arg(uid), uid);
}

EditResult NoGroup(qint64 uid)
{
    return Result(EditResult::NotFound, QStringLiteral("no group with UID %1").arg(uid), uid);
}

SecretForm FormOf(const ImportedValues *imported)
{
    // The import hands over accounts and passwords already encoded, so its rows are read and saved
    // with secrets as stored; command-line calls pass no ImportedValues and work with plain
    // secrets.
    return imported ? SecretForm::Stored : SecretForm::Plain;
}

// The imported values over the others; the UID only for a new row.
void ApplyImported(const ImportedValues *imported, Record *values, bool newRow)
{
    // A null pointer, as every command-line call passes, leaves the merged values as they are.
    if (!imported)
        return;
    // Each stored field overwrites whatever the field rules produced for it, so an imported
    // Dependency or secret wins over a field of the same name.
    for (const QString &field : imported->asStored.fieldNames())
        values->set(field, imported->asStored.value(field));
    // An edit never touches UID. A new row takes the document's UID only when it is above 0, so
    // the -1 the import passes for "none" leaves the choice of UID to the save.
    if (newRow && imported->uid > 0)
        values->set(QStringLiteral("UID"), double(imported->uid));
}

// What the monitor dialog asks about before it saves.
QStringList Warnings(const KorvaneData &data, const Record &values)
{
    // Any one of the three notification flags is enough to need a mail server.
    const bool notify = values.boolean(QStringLiteral("NotifyUP")) || values.boolean(QStringLiteral("NotifyDOWN"))
        || values.boolean(QStringLiteral("NotifyRestart"));
    // One of the two hosts set is enough, and at most one warning comes back.
    if (notify && data.Settings.SMTPHOST1.isEmpty() && data.Settings.SMTPHOST2.isEmpty())
        return {QStringLiteral("mail notifications are switched on, but no SMTP server is set (SMTPHOST1, SMTPHOST2); "
                               "no mail goes out until one is")};
    return {};
}

// Inserts a new monitor; switched off, its history starts with the not-monitored
// mark, as the dialog records it.
EditResult InsertMonitor(KorvaneData &data, const Record &values, SecretForm secrets = SecretForm::Plain)
{
    // SaveMonitor writes the new UID through the pointer; an empty Record is passed where
    // EditMonitor passes the row it started from, since a new row has no earlier version.
    qint64 uid = -1;
    if (SaveMonitor(data, &uid, values, Record(), nullptr, secrets) != SaveResult::Saved)
        return Result(EditResult::Failed, QStringLiteral("the monitor was not stored: ") + data.db().lastError());
    // Recorded only after the save succeeded, against the new UID; a monitor added switched on
    // gets no statistics row here.
    if (!values.boolean(QStringLiteral("Monitor")))
        data.RecordStat(double(uid), int(StateIcon::Unchecked));
    EditResult r = Result(EditResult::Done, QString(), uid);
    // Warnings are attached only to a stored monitor, never to a refusal or a Check-mode result.
    r.warnings = Warnings(data, values);
    return r;
}

} // namespace

bool MergeMonitorValues(const Record &start, const FieldValues &fields, Record *merged, QString *error)
{
    Record values = start;
    // The type in force: the given one, else the start's.
    const int type = fields.has(QStringLiteral("ServiceType")) ? fields.values().integer(QStringLiteral("ServiceType"))
                                                               : start.integer(QStringLiteral("ServiceType"));
    // A type chosen anew fills the boxes as the dialog's type layout does.
    if (fields.has(QStringLiteral("ServiceType")) && type != start.integer(QStringLiteral("ServiceType"))) {
        // A ServiceType equal to the start's applies no preset, so restating the type keeps the
        // monitor's own values. The presets go in before the fields, so fields given along with
        // the new type win: with ServiceType and Port both given, the given Port replaces the
        // preset one.
        const Record preset = TypePresetValues(type);
        for (const QString &field : preset.fieldNames())
            values.set(field, preset.value(field));
    }
    fields.applyTo(&values);
    // Checked on the merged values, so a refusal concerns the combination the row would hold, not
    // each field alone.
    if (!CheckMonitorValues(&values, error))
        return false;
    // Computed from the final name, server, Send and Recieve, so these subjects replace any
    // MailSubjectDOWN or MailSubjectUP given in fields.
    if (values.boolean(QStringLiteral("AutoSubject"))) {
        const QPair<QString, QString> subjects =
            AutomaticSubjects(type, values.text(QStringLiteral("FriendlyName")), values.text(QStringLiteral("Server")),
                              values.text(QStringLiteral("Send")), values.text(QStringLiteral("Recieve")));
        values.set(QStringLiteral("MailSubjectDOWN"), subjects.first);
        values.set(QStringLiteral("MailSubjectUP"), subjects.second);
    }
    *merged = values;
    // merged is written only on success; on false the caller's record is left as it was.
    return true;
}

EditResult AddGroup(KorvaneData &data, const FieldValues &fields, EditMode mode, const ImportedValues *imported)
{
    if (!data.EnsureConnected())
        return Unreadable(data);
    // Defaults first, then the fields, then the imported values, each laid over the one before.
    Record values = NewGroupValues();
    fields.applyTo(&values);
    ApplyImported(imported, &values, true);
    // Nothing was inserted, so Done carries uid 0.
    if (mode == EditMode::Check)
        return Result(EditResult::Done, QString());
    qint64 uid = -1;
    // SaveGroup writes the new group's UID into uid on success.
    if (!SaveGroup(data, &uid, values, FormOf(imported)))
        return Result(EditResult::Failed, QStringLiteral("the group was not stored: ") + data.db().lastError());
    return Result(EditResult::Done, QString(), uid);
}

EditResult EditGroup(KorvaneData &data, qint64 uid, const FieldValues &fields, EditMode mode, const ImportedValues *imported)
{
    if (!data.EnsureConnected())
        return Unreadable(data);
    Record values;
    // A group that exists but whose values cannot be read is reported as not found as well.
    if (!GroupExists(data, uid) || !ReadGroupForEdit(data, uid, &values, FormOf(imported)))
        return NoGroup(uid);
    fields.applyTo(&values);
    // false: an edit keeps its UID whatever the document says.
    ApplyImported(imported, &values, false);
    if (mode == EditMode::Check)
        return Result(EditResult::Done, QString(), uid);
    // An edit is staged for the service's pickup rather than written to Groups, hence the message
    // speaks of staging.
    if (!SaveGroup(data, &uid, values, FormOf(imported)))
        return Result(EditResult::Failed, QStringLiteral("the edit was not staged: ") + data.db().lastError(), uid);
    return Result(EditResult::Done, QString(), uid);
}

EditResult RemoveGroup(KorvaneData &data, qint64 uid, EditMode mode)
{
    if (!data.EnsureConnected())
        return Unreadable(data);
    if (!GroupExists(data, uid))
        return NoGroup(uid);
    if (mode == EditMode::Check)
        return Result(EditResult::Done, QString(), uid);
    QString error;
    // DeleteGroup reports its own error text, unlike the saves, which take lastError.
    if (!DeleteGroup(data.db(), uid, &error))
        return Result(EditResult::Failed, QStringLiteral("the group was not deleted completely: ") + error, uid);
    return Result(EditResult::Done, QString(), uid);
}

EditResult AddMonitor(KorvaneData &data, const FieldValues &fields, EditMode mode, const ImportedValues *imported)
{
    if (!data.EnsureConnected())
        return Unreadable(data);
    // Only GroupUID is looked at; a new monitor without it is refused before anything is read.
    if (!fields.has(QStringLiteral("GroupUID")))
        return Result(EditResult::Refused, QStringLiteral("a new monitor needs its group: Group=NAME or GroupUID=UID"));
    // Read as a real and truncated to a UID.
    const qint64 group = qint64(fields.values().real(QStringLiteral("GroupUID")));
    Record values;
    QString error;
    // The group's defaults form the start, so the fields and any new type's presets go over them.
    if (!MergeMonitorValues(NewMonitorValues(data, group, FormOf(imported)), fields, &values, &error))
        return Result(EditResult::Refused, error);
    ApplyImported(imported, &values, true);
    if (mode == EditMode::Check)
        return Result(EditResult::Done, QString());
    // The same secret form as the read, so imported secrets are stored as given.
    return InsertMonitor(data, values, FormOf(imported));
}

EditResult EditMonitor(KorvaneData &data, qint64 uid, const FieldValues &fields, EditMode mode, const ImportedValues *imported)
{
    if (!data.EnsureConnected())
        return Unreadable(data);
    Record base;
    // base is kept because SaveMonitor uses it to see another session's change, and the switch-off
    // check below compares against it.
    if (!MonitorExists(data, uid) || !ReadMonitorForEdit(data, uid, &base, FormOf(imported)))
        return NoMonitor(uid);
    // Refused for imports too, before any merge.
    if (fields.has(QStringLiteral("Dependency")) && qint64(fields.values().real(QStringLiteral("Dependency"))) == uid)
        return Result(EditResult::Refused, QStringLiteral("monitor %1 cannot depend on itself").arg(uid), uid);
    // The import checks the loops of the whole document itself, before it writes.
    if (fields.has(QStringLiteral("Dependency")) && !imported) {
        // An empty text means the new dependency closes no loop.
        const QString loop = DependencyLoopProblem(data.db(), uid, qint64(fields.values().real(QStringLiteral("Dependency"))));
        if (!loop.isEmpty())
            return Result(EditResult::Refused, loop, uid);
    }
    Record values;
    QString error;
    if (!MergeMonitorValues(base, fields, &values, &error))
        return Result(EditResult::Refused, error, uid);
    ApplyImported(imported, &values, false);
    if (mode == EditMode::Check)
        return Result(EditResult::Done, QString(), uid);
    // A copy, so the results keep naming the monitor asked for, whatever SaveMonitor writes into
    // staged.
    qint64 staged = uid;
    switch (SaveMonitor(data, &staged, values, base, nullptr, FormOf(imported))) {
    case SaveResult::Saved: break;
    case SaveResult::Changed:
        return Result(EditResult::Failed,
                      QStringLiteral("another session changed the monitor meanwhile; nothing was staged"), uid);
    case SaveResult::Failed:
        return Result(EditResult::Failed, QStringLiteral("the edit was not staged: ") + data.db().lastError(), uid);
    }
    // Switched off: the history gets its not-monitored mark.
    if (base.boolean(QStringLiteral("Monitor")) && !values.boolean(QStringLiteral("Monitor")))
        data.RecordStat(double(uid), int(StateIcon::Unchecked));
    EditResult r = Result(EditResult::Done, QString(), uid);
    r.warnings = Warnings(data, values);
    return r;
}

EditResult CopyMonitor(KorvaneData &data, qint64 uid, const FieldValues &fields, EditMode mode)
{
    if (!data.EnsureConnected())
        return Unreadable(data);
    Record original;
    if (!MonitorExists(data, uid) || !ReadMonitorForEdit(data, uid, &original))
        return NoMonitor(uid);
    // The prefix goes on before the merge, so a FriendlyName in fields replaces it, and
    // AutoSubject builds the subjects from whichever name wins.
    original.set(QStringLiteral("FriendlyName"), QStringLiteral("Copy of ") + original.text(QStringLiteral("FriendlyName")));
    Record values;
    QString error;
    if (!MergeMonitorValues(original, fields, &values, &error))
        return Result(EditResult::Refused, error, uid);
    if (mode == EditMode::Check)
        return Result(EditResult::Done, QString(), uid);
    // No ImportedValues reach a copy, so InsertMonitor's default SecretForm::Plain applies.
    return InsertMonitor(data, values);
}

EditResult RemoveMonitor(KorvaneData &data, qint64 uid, EditMode mode)
{
    if (!data.EnsureConnected())
        return Unreadable(data);
    if (!MonitorExists(data, uid))
        return NoMonitor(uid);
    if (mode == EditMode::Check)
        return Result(EditResult::Done, QString(), uid);
    QString error;
    if (!DeleteMonitor(data, uid, &error))
        return Result(EditResult::Failed, QStringLiteral("the monitor was not deleted completely: ") + error, uid);
    return Result(EditResult::Done, QString(), uid);
}

EditResult EnableMonitor(KorvaneData &data, qint64 uid, bool on, EditMode mode)
{
    if (!data.EnsureConnected())
        return Unreadable(data);
    // Reads the Monitor flag of the Monitors row itself, not of a staged edit.
    const QList<Record> rows = data.db().query(QStringLiteral("SELECT Monitor FROM Monitors WHERE UID=?"), {double(uid)});
    if (rows.isEmpty())
        return NoMonitor(uid);
    // A monitor already in the asked state gives Unchanged, which ok() counts as success, so a
    // repeated enable does not fail a script.
    if (rows.first().boolean(QStringLiteral("Monitor")) == on)
        return Result(
            EditResult::Unchanged,
            QStringLiteral("monitor %1 is already %2").arg(uid).arg(on ? QStringLiteral("enabled") : QStringLiteral("disabled")),
            uid);
    if (mode == EditMode::Check)
        return Result(EditResult::Done, QString(), uid);
    // SwitchMonitor is given no target state; it is reached only once the stored state is known to
    // differ from on.
    if (!SwitchMonitor(data, uid))
        return Result(EditResult::Failed,
                      QStringLiteral("another session changed the monitor meanwhile; nothing was switched"), uid);
    return Result(EditResult::Done, QString(), uid);
}

EditResult SetPending(KorvaneData &data, qint64 uid, EditMode mode)
{
    if (!data.EnsureConnected())
        return Unreadable(data);
    if (!MonitorExists(data, uid))
        return NoMonitor(uid);
    if (mode == EditMode::Check)
        return Result(EditResult::Done, QString(), uid);
    // Reached only for an existing UID; the message reads a false result as a change made by
    // another session.
    if (!SetMonitorPending(data, uid))
        return Result(EditResult::Failed, QStringLiteral("another session changed the monitor meanwhile; it is not pending"),
                      uid);
    return Result(EditResult::Done, QString(), uid);
}

qint64 FindGroup(KorvaneData &data, const QString &uidOrName, QString *error)
{
    if (!data.EnsureConnected()) {
        *error = QStringLiteral("the database cannot be used: ") + data.db().lastError();
        return 0;
    }
    bool number = false;
    // Leading and trailing blanks are dropped for the number, so " 12 " finds group 12.
    const qint64 uid = uidOrName.trimmed().toLongLong(&number);
    if (number && GroupExists(data, uid))
        return uid;
    // A number that is no group's UID falls through to the names, so a group named "12" is still
    // found; GroupUidByName gets the text untrimmed, and its 0 means none.
    if (const qint64 byName = GroupUidByName(data, uidOrName))
        return byName;
    *error = QStringLiteral("unknown group \"%1\"").arg(uidOrName);
    return 0;
}

qint64 FindMonitor(KorvaneData &data, const QString &uid, QString *error)
{
    if (!data.EnsureConnected()) {
        *error = QStringLiteral("the database cannot be used: ") + data.db().lastError();
        return 0;
    }
    bool number = false;
    // There is no lookup by name: a monitor is named only by its UID.
    const qint64 n = uid.trimmed().toLongLong(&number);
    if (!number) {
        *error = QStringLiteral("monitor UID \"%1\" is not a number").arg(uid);
        return 0;
    }
    // 0 and negative numbers are refused without a query.
    if (n <= 0 || !MonitorExists(data, n)) {
        *error = QStringLiteral("no monitor with UID %1").arg(n);
        return 0;
    }
    return n;
}

} // namespace kv
