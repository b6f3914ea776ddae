#pragma once
#include "DependencyLoops.h"
#include "Record.h"
#include "Secrets.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

class Database;
class KorvaneData;
struct EventListRow;

// ---- the history of a monitor

// Time spent in each state (0 not monitored, 1 success, 2 warning, 3 failure), in days.
struct MonitorHistory {
    double days[4] = {0, 0, 0, 0};
};
struct StateChange {
    QDateTime at;
    int state = 0;
};
// Each change counts until the next one; the last one until lastPass.
MonitorHistory MeasureHistory(const QList<StateChange> &changes, const QDateTime &lastPass);
MonitorHistory ReadMonitorHistory(Database &db, qint64 uid, const QDateTime &lastPass);
// "1 Days / 12:00:00"
QString FormatDays(double days);
// part of total as "75.00%", zero as "0.00%" (the system's decimal separator for both).
QString GetFloat(double total, double part);

// ---- texts that follow the boxes

// The automatic mail subjects of a monitor type: {down, up}.
QPair<QString, QString> AutomaticSubjects(int type, const QString &name, const QString &server, const QString &send,
                                          const QString &recieve);

// ---- reading and saving a monitor

// The fields the monitor dialog edits, in the order it writes them; UserName and
// UserPassword in plain text in the dialog, encoded when stored.
const QStringList &MonitorDialogFields();

// A typed copy of those fields, as the monitor dialog edits them.
struct MonitorFields {
    QString server;
    qint64 groupUid = 0;
    QString friendlyName;
    qint64 dependency = 0;
    bool monitor = false;
    int monitorInterval = 0, errorCount = 0, errorInterval = 0;
    int serviceType = 0;
    std::optional<int> port; // none: the row has none, the type's default stays
    QString recieve, send;
    bool restartService = false, notifyUp = false, notifyDown = false, notifyRestart = false;
    QString mailtoPrimary, mailtoSecondary, mailSubjectUp, mailSubjectDown;
    bool autoSubject = false;
    QString serverDownCmd, serverUpCmd;
    QString userName, userPassword;
    QString netSendPri, netSendSec;
    bool netSendWarn = false, netSendFail = false, netSendSuccess = false;
    QString waveFail, waveSuccess, waveWarn;
    bool soundFail = false, soundSuccess = false, soundWarn = false;
    QString notes1, notes2;

    // A row's MonitorDialogFields; absent or null ones give the defaults above.
    static MonitorFields FromRecord(const Record &row);
    // MonitorDialogFields in their order, with the types the Monitors table keeps
    // (UIDs as doubles, flags as -1/0, no port as 0).
    Record toRecord() const;
};

// What choosing a type puts into the dialog's boxes (Send, Recieve, Port and,
// for EventLog[Error], ErrorCount); DiskFree's drive is "/", the first mount
// point of every computer.
Record TypePresetValues(int type);

// A new monitor as the dialog starts it in the group: "New Server" as name and
// server, type Connection on port 80, tick interval 2, and the group's defaults
// (recipients, flags, ticks, alerts, account decoded, dependency) with
// AutoSubject on. GroupUID 0 when the group does not exist. The account as
// stored with SecretForm::Stored.
Record NewMonitorValues(KorvaneData &data, qint64 groupUid, SecretForm secrets = SecretForm::Plain);

// The monitor as the dialog shows it: the newest staged edit when one waits, else
// the live row, with GroupName; the state the cycle keeps (LastCheck, StatusIcon,
// LastStatus, LastPass) always from the live row, as staged rows carry none.
// Secrets decoded, or as stored with SecretForm::Stored. False when neither row exists.
bool ReadMonitorForEdit(KorvaneData &data, qint64 uid, Record *row, SecretForm secrets = SecretForm::Plain);
// The name a dependency box shows: FriendlyName, else Server, else "[None]".
QString MonitorDisplayName(Database &db, qint64 uid);

// The dependencies as the configuration stands: each monitor's newest staged
// edit, else its row. False in *ok when the database cannot be read.
DependencyMap ReadDependencies(Database &db, bool *ok = nullptr);
// The loop that giving monitor uid the dependency would close, as
// "Dependency loop: web1 -> db1 -> web1" (monitors by MonitorDisplayName);
// empty when it closes none. Where it is set, a dependency is refused with it.
QString DependencyLoopProblem(Database &db, qint64 uid, qint64 dependency);
// The same over dependencies that the caller has read and changed already.
QString DependencyLoopProblem(Database &db, const DependencyMap &dependencies, qint64 uid);

// True when both hold the same value for the field (null and empty alike).
bool SameFieldValue(const Record &a, const Record &b, const QString &field);

enum class SaveResult {
    Saved,
    Changed, // another session changed the monitor since it was read; nothing written
    Failed,  // the database refused the write; nothing written
};

// Saves the dialog's values (MonitorDialogFields, secrets in plain text).
// A new monitor (uid -1) is inserted into Monitors and *uid becomes its UID. An
// existing one is staged: a Monitors_ row with its UID is appended, but only while
// its configuration is still `base`, the values the edit started from; otherwise
// *current receives the configuration as it is now. Port is kept for the types
// that use it (Connection, EventLog[Item]) only; a GroupUID whose group is gone
// is stored as 0. With SecretForm::Stored the secrets in values (and base) are
// in their stored form and written as they are; a new monitor then also keeps
// the UID that values carries, when it has one and no monitor has that UID.
SaveResult SaveMonitor(KorvaneData &data, qint64 *uid, const Record &values, const Record &base, Record *current,
                       SecretForm secrets = SecretForm::Plain);

// ---- the monitor's events and history

// Removes the monitor's events and records that it did so.
bool ClearMonitorEvents(KorvaneData &data, qint64 uid, QString *error);
// Removes the monitor's history and starts it again now, in its current state.
bool ClearMonitorStatistics(KorvaneData &data, qint64 uid, QString *error);
// Writes the monitor's events, newest first, as the log export text file.
bool WriteMonitorLog(KorvaneData &data, qint64 uid, const QString &name, const QString &server, const QString &path,
                     QString *error);
// The monitor's newest events, at most limit, newest first (type, date and message).
QList<EventListRow> ReadMonitorEvents(Database &db, qint64 uid, int limit);
// The monitor's newest event of errorType (of any type for -1); false when it has none.
bool ReadLatestEvent(Database &db, qint64 uid, int errorType, QDateTime *at, QString *message);

// ---- what the monitor dialog offers beside the monitor

// The servers of the group's monitors, each once, in descending order.
QStringList ReadGroupServers(Database &db, qint64 groupUid);
// Every group as {UID, name}, by UID.
QList<QPair<qint64, QString>> ReadGroupNames(Database &db);
// True when the settings name a primary or a backup mail server.
bool MailServerConfigured(Database &db);
// The group's default account, decoded; false when there is no such group.
bool ReadGroupAccount(KorvaneData &data, qint64 groupUid, QString *user, QString *password);

} // namespace kv
