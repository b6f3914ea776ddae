#pragma once
#include "Record.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

class Database;
class KorvaneData;

// ---- texts that follow the boxes

// The automatic mail subjects of a monitor type: {down, up}.
QPair<QString, QString> AutomaticSubjects(int type, const QString &name, const QString &server,
                                          const QString &send, const QString &recieve);

// ---- reading and saving a monitor

// The fields the monitor dialog edits, in the order it writes them; UserName and
// UserPassword in plain text in the dialog, encoded when stored.
const QStringList &MonitorDialogFields();

// The monitor as the dialog shows it: the newest staged edit when one waits, else
// the live row, with GroupName; the state the cycle keeps (LastCheck, StatusIcon,
// LastStatus, LastPass) always from the live row, as staged rows carry none.
// Secrets decoded. False when neither row exists.
bool ReadMonitorForEdit(KorvaneData &data, qint64 uid, Record *row);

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
// that use it (Connection, EventLog[Item]) only.
SaveResult SaveMonitor(KorvaneData &data, qint64 *uid, const Record &values, const Record &base, Record *current);

// ---- the monitor's events and history

// Writes the monitor's events, newest first, as the log export text file.
bool WriteMonitorLog(KorvaneData &data, qint64 uid, const QString &name, const QString &server, const QString &path,
                     QString *error);

} // namespace kv
