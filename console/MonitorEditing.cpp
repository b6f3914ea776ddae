/*
 * Loads, stages and exports one monitor's configuration for the monitor dialog. ReadMonitorForEdit
 * gives the dialog the newest pending edit from Monitors_, or else the live Monitors row, with the
 * cycle's state copied from the live row and the secrets decoded. SaveMonitor runs in one of two
 * ways. A new monitor is inserted straight into Monitors. An existing one gets a Monitors_ row
 * appended inside an immediate transaction, and only if a fresh ReadMonitorForEdit still matches
 * the record the edit started from. WriteMonitorLog writes the monitor's Eventlog rows to a text
 * file with a short header.
 */
#include "MonitorEditing.h"
#include "ConsoleData.h"
#include "Database.h"
#include "KorvaneData.h"

#include <QFile>
#include <QTextStream>

namespace kv {

namespace {

// The state the cycle keeps; a staged row carries none of it.
const char *const CycleStateFields[] = {"LastCheck", "StatusIcon", "LastStatus", "LastPass"};

// Only service types 0 and 4 keep a Port value; SaveMonitor leaves Port out of the written row for
// every other type.
bool UsesPort(int type)
{
    return type == 0 || type == 4;
}

// Runs a query bound to the single uid parameter and copies its first row into *row; returns false
// without touching *row when nothing matches.
bool FirstRow(Database &db, const QString &sql, qint64 uid, Record *row)
{
    const QList<Record> rows = db.query(sql, {double(uid)});
    if (rows.isEmpty())
        return false;
    *row = rows.first();
    return true;
}

} // namespace

// The switch picks the subject pair by type, and the pair is always {down, up}. For example, type
// 1 with name "Web" and server "srv1" yields "Web (srv1) Service failed at" and "Web (srv1)
// Service normalized at". Types 3, 4 and 5 build their text from send, recieve or server instead
// of the name prefix, and every type without its own case falls to the default.
QPair<QString, QString> AutomaticSubjects(int type, const QString &name, const QString &server, const QString &send,
                                          const QString &recieve)
{
    const QString who = name + QStringLiteral(" (") + server + QStringLiteral(") ");
    switch (type) {
    case 1:
        return {who + QStringLiteral("Service failed at"), who + QStringLiteral("Service normalized at")};
    case 2:
        return {who + QStringLiteral("Service count failed at"), who + QStringLiteral("Service count normalized at")};
    case 3:
        return {QStringLiteral("File ") + send + QStringLiteral(" checksum at ") + server + QStringLiteral(" changed!"),
                QStringLiteral("File ") + send + QStringLiteral(" checksum at ") + server + QStringLiteral(" restored.")};
    case 4:
        return {QStringLiteral("Event ") + recieve + QStringLiteral(" at ") + server + QStringLiteral(" detected!"),
                QStringLiteral("Event ") + recieve + QStringLiteral(" at ") + server + QStringLiteral(" is clean!")};
    case 5:
        return {QStringLiteral("Emailing eventlist from ") + server, QStringLiteral("Eventlist was empty on ") + server};
    case 7:
        return {who + QStringLiteral("has reached it's disklimits"), who + QStringLiteral("disklimits returned within limits")};
    default: // Connection, Ping
        return {who + QStringLiteral("Went Offline at"), who + QStringLiteral("Went Online at")};
    }
}

const QStringList &MonitorDialogFields()
{
    // Built once on first use. SaveMonitor copies these fields into the stored row in this order
    // and also compares them to detect concurrent edits, so adding a field here changes both.
    static const QStringList fields = {
        QStringLiteral("Server"),        QStringLiteral("GroupUID"),        QStringLiteral("FriendlyName"),
        QStringLiteral("Dependency"),    QStringLiteral("Monitor"),         QStringLiteral("MonitorInterval"),
        QStringLiteral("ErrorCount"),    QStringLiteral("ErrorInterval"),   QStringLiteral("ServiceType"),
        QStringLiteral("Port"),          QStringLiteral("Recieve"),         QStringLiteral("Send"),
        QStringLiteral("RestartService"), QStringLiteral("NotifyUP"),       QStringLiteral("NotifyDOWN"),
        QStringLiteral("NotifyRestart"), QStringLiteral("MailtoPrimary"),   QStringLiteral("MailtoSecondary"),
        QStringLiteral("MailSubjectUP"), QStringLiteral("MailSubjectDOWN"), QStringLiteral("AutoSubject"),
        QStringLiteral("ServerDOWNcmd"), QStringLiteral("ServerUPcmd"),     QStringLiteral("UserName"),
        QStringLiteral("UserPassword"),  QStringLiteral("NetSendPri"),      QStringLiteral("NetSendSec"),
        QStringLiteral("NetSendWarn"),   QStringLiteral("NetSendFail"),     QStringLiteral("NetSendSuccess"),
        QStringLiteral("WaveFail"),      QStringLiteral("WaveSuccess"),     QStringLiteral("WaveWarn"),
        QStringLiteral("SoundFail"),     QStringLiteral("SoundSuccess"),    QStringLiteral("SoundWarn"),
        QStringLiteral("Notes1"),        QStringLiteral("Notes2"),
    };
    return fields;
}

bool ReadMonitorForEdit(KorvaneData &data, qint64 uid, Record *row)
{
    if (!data.EnsureConnected())
        return false;
    Database &db = data.db();
    Record live;
    // The LEFT JOIN keeps the monitor even when its GroupUID matches no group, in which case
    // GroupName is null.
    const bool hasLive = FirstRow(db,
                                  QStringLiteral("SELECT Monitors.*, Groups.GroupName AS GroupName FROM Monitors "
                                                 "LEFT JOIN Groups ON Monitors.GroupUID = Groups.UID WHERE Monitors.UID=?"),
                                  uid, &live);
    Record staged;
    // Several staged rows can exist for one UID. The newest LastEdit wins, and rowid breaks ties
    // between edits stamped in the same second.
    const bool hasStaged = FirstRow(db,
                                    QStringLiteral("SELECT Monitors_.*, Groups.GroupName AS GroupName FROM Monitors_ "
                                                   "LEFT JOIN Groups ON Monitors_.GroupUID = Groups.UID "
                                                   "WHERE Monitors_.UID=? ORDER BY Monitors_.LastEdit DESC, Monitors_.rowid DESC "
                                                   "LIMIT 1"),
                                    uid, &staged);
    if (!hasLive && !hasStaged)
        return false;
    *row = hasStaged ? staged : live;
    // Only when both rows exist: staged rows have no cycle state, so LastCheck, StatusIcon,
    // LastStatus and LastPass are taken from the live row.
    if (hasStaged && hasLive)
        for (const char *field : CycleStateFields)
            row->set(QLatin1String(field), live.value(QLatin1String(field)));
    // Secrets are stored encoded, and the dialog and SaveMonitor's comparison both work on the
    // decoded text.
    for (const QString &secret : {QStringLiteral("UserName"), QStringLiteral("UserPassword")})
        row->set(secret, data.DecodeSecret(row->text(secret)));
    return true;
}

bool SameFieldValue(const Record &a, const Record &b, const QString &field)
{
    // Compares the values as strings, so an integer 5 and the text "5" count as equal, and so do
    // null and empty.
    return a.value(field).toString() == b.value(field).toString();
}

SaveResult SaveMonitor(KorvaneData &data, qint64 *uid, const Record &values, const Record &base, Record *current)
{
    if (!data.EnsureConnected())
        return SaveResult::Failed;
    Database &db = data.db();
    Record row;
    // ServiceType is read from the dialog's values, not from the stored row, so switching a
    // monitor to a type without a port drops Port from this save.
    const bool keepPort = UsesPort(values.integer(QStringLiteral("ServiceType")));
    for (const QString &field : MonitorDialogFields()) {
        if (field == QLatin1String("Port") && !keepPort)
            continue;
        row.set(field, values.value(field));
    }
    for (const QString &secret : {QStringLiteral("UserName"), QStringLiteral("UserPassword")})
        row.set(secret, data.EncodeSecret(values.text(secret)));
    // An edit is always newer than the one it replaces, also within the same
    // second (times are kept to the second), or the pickup would pass it over.
    QDateTime edited = data.Now();
    const QDateTime replaced = base.dateTime(QStringLiteral("LastEdit"));
    // Milliseconds are cut off before comparing. For example, now 12:00:05.300 against a base of
    // 12:00:05 gives 12:00:05 <= 12:00:05, so the edit is stamped 12:00:06. A base ahead of this
    // clock, such as 12:00:07, gives 12:00:08.
    if (replaced.isValid() && edited.addMSecs(-edited.time().msec()) <= replaced)
        edited = replaced.addSecs(1);
    row.setTime(QStringLiteral("LastEdit"), edited);

    // A negative uid marks a new monitor, which gets no staging and no concurrency check.
    if (*uid < 0) {
        row.set(QStringLiteral("LastStatus"), QStringLiteral("N/A"));
        row.set(QStringLiteral("LastErrStatus"), QStringLiteral("N/A"));
        row.set(QStringLiteral("StatusIcon"), 0);
        row.set(QStringLiteral("MonitorCount"), 0);
        // A new monitor starts with its full error allowance left.
        row.set(QStringLiteral("ErrorCountLeft"), values.integer(QStringLiteral("ErrorCount")));
        const qint64 inserted = db.insert(QStringLiteral("Monitors"), row);
        if (inserted < 0)
            return SaveResult::Failed;
        *uid = inserted;
        return SaveResult::Saved;
    }

    // The look at the monitor and the append are one step: no other session can
    // stage or take over an edit in between.
    if (!db.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return SaveResult::Failed;
    Record now;
    // Re-reads inside the transaction, so `now` has decoded secrets just like `base`, and the
    // comparison below is between plain values.
    if (!ReadMonitorForEdit(data, *uid, &now)) {
        db.exec(QStringLiteral("ROLLBACK"));
        return SaveResult::Failed;
    }
    // LastEdit is compared as well, so an edit staged by another session with identical field
    // values still counts as a change.
    QStringList compared = MonitorDialogFields();
    compared << QStringLiteral("LastEdit");
    for (const QString &field : std::as_const(compared)) {
        if (!SameFieldValue(base, now, field)) {
            db.exec(QStringLiteral("ROLLBACK"));
            // The caller can pass a null current when it does not need the fresh configuration.
            if (current)
                *current = now;
            return SaveResult::Changed;
        }
    }
    // The staged row carries the monitor's UID, and the pickup uses that UID to match it with its
    // live row.
    row.set(QStringLiteral("UID"), double(*uid));
    if (db.insert(QStringLiteral("Monitors_"), row) < 0 || !db.exec(QStringLiteral("COMMIT"))) {
        db.exec(QStringLiteral("ROLLBACK"));
        return SaveResult::Failed;
    }
    return SaveResult::Saved;
}

bool WriteMonitorLog(KorvaneData &data, qint64 uid, const QString &name, const QString &server, const QString &path,
                     QString *error)
{
    bool ok = false;
    // When the connection cannot be made, ok stays false and the error text comes from the
    // database's last error.
    const QList<Record> events = data.EnsureConnected()
        ? data.db().query(QStringLiteral("SELECT ErrorType, EntryDate, Message FROM Eventlog WHERE ServerUID=? "
                                         "ORDER BY EntryDate DESC, UID DESC"),
                          {double(uid)}, &ok)
        : QList<Record>();
    if (!ok) {
        *error = data.db().lastError();
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    // The header uses the server alone when the monitor has no name, and otherwise "name
    // (server)".
    out << QStringLiteral("Korvane log export for ")
        << (name.isEmpty() ? server : name + QStringLiteral(" (") + server + QLatin1Char(')')) << '\n';
    out << QStringLiteral("Created on: ") << ConsoleDateTime(data.Now()) << '\n';
    out << '\n';
    out << QStringLiteral("Event,EntryDate,Message") << '\n';
    for (const Record &e : events)
        out << e.integer(QStringLiteral("ErrorType")) << ',' << ConsoleDateTime(e.dateTime(QStringLiteral("EntryDate")))
            << ',' << e.text(QStringLiteral("Message")) << '\n';
    out.flush();
    // Flushing first makes write errors that were held in the stream's buffer show up in
    // file.error().
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace kv
