#pragma once
#include "JournalExport.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

// Event logs are read from the systemd journal: sd-journal on this computer
// ($KORVANE_JOURNAL_DIR replaces the journal directory), `journalctl -o
// export` over the host's SSH session elsewhere. Log names: "System" (every
// entry), "Kernel", "Security" (audit records and the auth facilities),
// "Application" (the rest), and each journal namespace of the host.
namespace kv {

enum class EventRecordType { Information, Warning, Error, AuditFailure };

// One journal entry seen as an event record.
struct EventRecord {
    quint16 recordNumber = 0; // low 16 bits of the journal sequence number
    qint64 realtimeUsec = 0;  // __REALTIME_TIMESTAMP
    QString source;           // SYSLOG_IDENTIFIER, else _COMM
    quint32 eventId = 0;      // EVENT_ID, else the audit record type, else 0
    EventRecordType type = EventRecordType::Information;
    QString computer;             // _HOSTNAME
    QString user;                 // name of _UID; "Unknown" without one, "N/A" without _UID
    QString domain;               // the computer; "Unknown" / "N/A" as for user
    QStringList insertionStrings; // every MESSAGE
    QString logClass;             // "Kernel", "Security" or "Application"

    QDateTime timeGenerated() const { return QDateTime::fromMSecsSinceEpoch(realtimeUsec / 1000); }
};

// userNames, when given, keeps the names of the uids already looked up (one
// reading of a log asks for the same few uids again and again).
EventRecord EventRecordFromJournal(const JournalFields &fields, QHash<uint, QString> *userNames = nullptr);

// Date and time in this system's short date format and with seconds.
QString EventDateTimeText(const QDateTime &time);

// The lines of one entry in a collected list, from "[n] \t\tsource" to the
// closing empty line.
QStringList EventBlockLines(const EventRecord &record, const QString &typeWord);

// Log names of server: the four fixed ones and its journal namespaces.
// Empty (with a reason) when the host cannot be reached.
QStringList ListEventLogNames(const QString &server, QString *error = nullptr);

// Walks the entries of a log from the newest backwards and stops at the first
// one generated before `since` (an invalid or zero time: no limit) or when
// visit returns false. Returns the number of entries walked, or -1 when the
// log cannot be opened (as when no journal file lies behind it).
// *logHasEntries tells whether the journal behind the log holds any entry at
// all.
int ReadEventLog(const QString &server, const QString &logName, const QDateTime &since,
                 const std::function<bool(const EventRecord &)> &visit, bool *logHasEntries = nullptr);

// Entries since `since` whose source equals `source` (any case) and whose
// event identifier (low 16 bits) equals eventId; -1 when the log cannot be
// opened.
int CountEventLogItems(const QString &server, const QString &logName, int eventId, const QString &source,
                       const QDateTime &since);

// Clears lines, then counts the entries since `since` that the selector picks
// (0 errors and audit failures, 1 warnings, 2 both, anything else none) and
// appends their blocks to lines. -1 when the log cannot be opened or holds no
// entries. trace, when given, receives the reading's trace lines.
int CollectEventLogErrors(int selector, const QString &server, const QString &logName, QStringList &lines,
                          const QDateTime &since, const std::function<void(const QString &)> &trace = {});

} // namespace kv
