#include "GroupEditing.h"
#include "KorvaneData.h"
#include "RemoteSession.h"

namespace kv {

namespace {

const char *const SecretFields[] = {"UserName", "UserServer", "UserPassword"};

QList<Record> NewestGroupRow(Database &db, qint64 uid)
{
    QList<Record> rows = db.query(QStringLiteral("SELECT * FROM Groups_ WHERE UID=? ORDER BY LastEdit DESC LIMIT 1"),
                                  {double(uid)});
    if (rows.isEmpty())
        rows = db.query(QStringLiteral("SELECT * FROM Groups WHERE UID=?"), {double(uid)});
    return rows;
}

} // namespace

const QStringList &GroupDialogFields()
{
    static const QStringList fields = {
        QStringLiteral("GroupName"),      QStringLiteral("Description"),   QStringLiteral("MailtoPrimary"),
        QStringLiteral("MailtoSecondary"), QStringLiteral("MonitorInterval"), QStringLiteral("ErrorCount"),
        QStringLiteral("ErrorInterval"),  QStringLiteral("NotifyRestart"), QStringLiteral("NotifyUP"),
        QStringLiteral("NotifyDOWN"),     QStringLiteral("Monitor"),       QStringLiteral("RestartService"),
        QStringLiteral("UserName"),       QStringLiteral("UserServer"),    QStringLiteral("UserPassword"),
        QStringLiteral("NetSendPri"),     QStringLiteral("NetSendSec"),    QStringLiteral("NetSendWarn"),
        QStringLiteral("NetSendFail"),    QStringLiteral("NetSendSuccess"), QStringLiteral("WaveFail"),
        QStringLiteral("WaveSuccess"),    QStringLiteral("WaveWarn"),      QStringLiteral("SoundFail"),
        QStringLiteral("SoundSuccess"),   QStringLiteral("SoundWarn"),     QStringLiteral("Dependency"),
        QStringLiteral("Notes1"),         QStringLiteral("Notes2"),
    };
    return fields;
}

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
    for (const QString &field : GroupDialogFields())
        row.set(field, values.value(field));
    if (secrets == SecretForm::Plain) {
        row.set(QStringLiteral("UserName"), EncodeSecret(values.text(QStringLiteral("UserName")), data.Now()));
        row.set(QStringLiteral("UserServer"), EncodeSecret(NormalizeUncServer(values.text(QStringLiteral("UserServer"))), data.Now()));
        row.set(QStringLiteral("UserPassword"), EncodeSecret(values.text(QStringLiteral("UserPassword")), data.Now()));
    }
    QDateTime edited = data.Now();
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
        if (secrets == SecretForm::Stored && wanted > 0
            && db.scalar(QStringLiteral("SELECT Count(*) FROM Groups WHERE UID=?"), {wanted}).toInt() == 0)
            row.set(QStringLiteral("UID"), wanted);
        const qint64 inserted = db.insert(QStringLiteral("Groups"), row);
        if (inserted < 0)
            return false;
        *uid = inserted;
        return true;
    }
    row.set(QStringLiteral("UID"), double(*uid));
    return db.insert(QStringLiteral("Groups_"), row) >= 0;
}

} // namespace kv
