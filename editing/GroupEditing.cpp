/*
 * Reads and saves group rows for the group dialog. An edit to an existing group is not written to
 * Groups but staged as a new Groups_ row with the same UID. Reads prefer the newest staged row by
 * LastEdit and fall back to the live row. A new group is inserted straight into Groups. The
 * GroupColumns table drives both the dialog's field list and the typed GroupFields copy, through
 * ReadColumns and WriteColumns. UserName, UserServer and UserPassword pass through DecodeSecret
 * and EncodeSecret unless SecretForm::Stored is asked for.
 */
#include "GroupEditing.h"
#include "FieldColumns.h"
#include "KorvaneData.h"
#include "RemoteSession.h"

namespace kv {

namespace {

const char *const SecretFields[] = {"UserName", "UserServer", "UserPassword"};

// Returns at most one row: the staged edit with the latest LastEdit, or else the live Groups row,
// or an empty list when neither exists.
QList<Record> NewestGroupRow(Database &db, qint64 uid)
{
    QList<Record> rows =
        db.query(QStringLiteral("SELECT * FROM Groups_ WHERE UID=? ORDER BY LastEdit DESC LIMIT 1"), {double(uid)});
    if (rows.isEmpty())
        rows = db.query(QStringLiteral("SELECT * FROM Groups WHERE UID=?"), {double(uid)});
    return rows;
}

} // namespace

namespace {

// Every field of GroupFields, in the dialog's order.
const FieldColumn<GroupFields> GroupColumns[] = {
    {"GroupName", &GroupFields::groupName},
    {"Description", &GroupFields::description},
    {"MailtoPrimary", &GroupFields::mailtoPrimary},
    {"MailtoSecondary", &GroupFields::mailtoSecondary},
    {"MonitorInterval", &GroupFields::monitorInterval},
    {"ErrorCount", &GroupFields::errorCount},
    {"ErrorInterval", &GroupFields::errorInterval},
    {"NotifyRestart", &GroupFields::notifyRestart},
    {"NotifyUP", &GroupFields::notifyUp},
    {"NotifyDOWN", &GroupFields::notifyDown},
    {"Monitor", &GroupFields::monitor},
    {"RestartService", &GroupFields::restartService},
    {"UserName", &GroupFields::userName},
    {"UserServer", &GroupFields::userServer},
    {"UserPassword", &GroupFields::userPassword},
    {"NetSendPri", &GroupFields::netSendPri},
    {"NetSendSec", &GroupFields::netSendSec},
    {"NetSendWarn", &GroupFields::netSendWarn},
    {"NetSendFail", &GroupFields::netSendFail},
    {"NetSendSuccess", &GroupFields::netSendSuccess},
    {"WaveFail", &GroupFields::waveFail},
    {"WaveSuccess", &GroupFields::waveSuccess},
    {"WaveWarn", &GroupFields::waveWarn},
    {"SoundFail", &GroupFields::soundFail},
    {"SoundSuccess", &GroupFields::soundSuccess},
    {"SoundWarn", &GroupFields::soundWarn},
    {"Dependency", &GroupFields::dependency},
    {"Notes1", &GroupFields::notes1},
    {"Notes2", &GroupFields::notes2},
};

} // namespace

// Built once from GroupColumns, so the dialog's field list and the typed copy share one order.
const QStringList &GroupDialogFields()
{
    static const QStringList fields = [] {
        QStringList names;
        for (const FieldColumn<GroupFields> &c : GroupColumns)
            names << QLatin1String(c.field);
        return names;
    }();
    return fields;
}

// Only the three tick fields are set. The other optionals stay null, and toRecord writes them as
// 0.
GroupFields GroupFields::NewGroup()
{
    GroupFields f;
    f.monitorInterval = 5;
    f.errorCount = 3;
    f.errorInterval = 2;
    return f;
}

GroupFields GroupFields::FromRecord(const Record &row)
{
    return ReadColumns(GroupColumns, row);
}

Record GroupFields::toRecord() const
{
    return WriteColumns(GroupColumns, *this);
}

// Every dialog field starts as an empty string. The numbers, flags and Dependency are then
// overwritten, so only the text fields stay empty. Dependency is a double, as UIDs are stored.
Record NewGroupValues()
{
    Record r;
    for (const QString &field : GroupDialogFields())
        r.set(field, QString());
    r.set(QStringLiteral("MonitorInterval"), 5);
    r.set(QStringLiteral("ErrorCount"), 3);
    r.set(QStringLiteral("ErrorInterval"), 2);
    for (const char *f : {"NotifyRestart", "NotifyUP", "NotifyDOWN", "Monitor", "RestartService", "NetSendWarn",
                          "NetSendFail", "NetSendSuccess", "SoundFail", "SoundSuccess", "SoundWarn"})
        r.setBool(QLatin1String(f), false);
    r.set(QStringLiteral("Dependency"), 0.0);
    return r;
}

bool ReadGroupForEdit(KorvaneData &data, qint64 uid, Record *row, SecretForm secrets)
{
    if (!data.EnsureConnected())
        return false;
    const QList<Record> rows = NewestGroupRow(data.db(), uid);
    if (rows.isEmpty())
        return false;
    *row = rows.first();
    // Each secret column is replaced in place by its decoded text. With SecretForm::Stored the row
    // is returned as read.
    if (secrets == SecretForm::Plain)
        for (const char *f : SecretFields)
            row->set(QLatin1String(f), DecodeSecret(row->text(QLatin1String(f))));
    return true;
}

bool SaveGroup(KorvaneData &data, qint64 *uid, const Record &values, SecretForm secrets)
{
    if (!data.EnsureConnected())
        return false;
    Database &db = data.db();
    Record row;
    // Only the dialog's fields are taken from values. A UID in values matters only in the
    // new-group branch below.
    for (const QString &field : GroupDialogFields())
        row.set(field, values.value(field));
    // UserServer is normalised before encoding. Each secret is encoded with its own call to
    // data.Now().
    if (secrets == SecretForm::Plain) {
        row.set(QStringLiteral("UserName"), EncodeSecret(values.text(QStringLiteral("UserName")), data.Now()));
        row.set(QStringLiteral("UserServer"),
                EncodeSecret(NormalizeUncServer(values.text(QStringLiteral("UserServer"))), data.Now()));
        row.set(QStringLiteral("UserPassword"), EncodeSecret(values.text(QStringLiteral("UserPassword")), data.Now()));
    }
    QDateTime edited = data.Now();
    // Example: the newest staged edit is 10:00:05 and now is 10:00:05.700. Truncated to 10:00:05,
    // now is not later, so the edit is dated 10:00:06.
    if (*uid >= 0) {
        // Times are kept to the second: an edit within the second of the one it
        // replaces is dated a second later.
        const QList<Record> newest = NewestGroupRow(db, *uid);
        const QDateTime replaced = newest.isEmpty() ? QDateTime() : newest.first().dateTime(QStringLiteral("LastEdit"));
        if (replaced.isValid() && edited.addMSecs(-edited.time().msec()) <= replaced)
            edited = replaced.addSecs(1);
    }
    row.setTime(QStringLiteral("LastEdit"), edited);
    if (*uid < 0) {
        const double wanted = values.real(QStringLiteral("UID"));
        // The wanted UID is used only for stored secrets, only when it is positive and only when
        // no group already has it. Otherwise the database assigns one.
        if (secrets == SecretForm::Stored && wanted > 0
            && db.scalar(QStringLiteral("SELECT Count(*) FROM Groups WHERE UID=?"), {wanted}).toInt() == 0)
            row.set(QStringLiteral("UID"), wanted);
        // insert returns the new row's UID, or a negative number when the write failed.
        const qint64 inserted = db.insert(QStringLiteral("Groups"), row);
        if (inserted < 0)
            return false;
        *uid = inserted;
        return true;
    }
    // An existing group's row in Groups is not touched here: the edit is staged in Groups_ under
    // its UID.
    row.set(QStringLiteral("UID"), double(*uid));
    return db.insert(QStringLiteral("Groups_"), row) >= 0;
}

} // namespace kv
