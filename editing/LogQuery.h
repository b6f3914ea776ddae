#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace kv {

class Database;
class KorvaneData;

// What the log viewer searches for. The filter texts are data: they reach the
// statement only as bound LIKE patterns (see LikePattern).
struct LogSearch {
    QString serverFilter;  // matched against the monitor's friendly name and server
    QString messageFilter; // matched against the event's message
    bool matchBoth = true; // AND, else OR
    bool showSystemEvents = true;
    int limit = 0; // rows at most; 0 for all
};

// The row limit of the "Maximum shown:" box: its number, or 0 when it holds
// no number above 0 (the box is then set back to DefaultLogLimit).
constexpr int DefaultLogLimit = 500;
int LogLimitOf(const QString &boxText);

// A filter text as a LIKE pattern that finds it anywhere: "&", "(" and ")"
// stand for any run of characters, a double quote for a single quote; every
// other character, "%" and "_" included, searches for itself.
QString LikePattern(const QString &filter);

// One event as the log viewer lists and exports it.
struct LogEntry {
    qint64 uid = 0;
    int errorType = 0;
    QDateTime entryDate;
    QString message;
    qint64 serverUid = 0;
    QString name; // friendly name, else server, else "[SYSTEM]" for a system event
};

// The statement and its values: the search, or every event when search is null.
struct LogStatement {
    QString sql;
    QVariantList binds;
};
LogStatement BuildLogStatement(const LogSearch *search);

// Runs the statement; ok tells a failed query from an empty one.
QList<LogEntry> ReadLog(Database &db, const LogSearch *search, bool *ok = nullptr);

// The events of the statement written to path in the export format (UTF-8,
// lines ended by CR LF). The file appears complete or not at all; false with
// a reason when the statement or the file fails.
bool ExportLog(Database &db, const LogSearch *search, const QString &path, const QDateTime &createdOn, QString *error);
// The text of one exported event.
QString ExportLine(const LogEntry &entry);

// The date and time of an event as the log viewer shows and exports it.
QString LogDateTimeText(const QDateTime &t);

// Removes the events of one monitor, or the system events for uid 0, and
// records that it did so.
bool ClearEventsOf(KorvaneData &data, qint64 monitorUid, QString *error);

} // namespace kv
