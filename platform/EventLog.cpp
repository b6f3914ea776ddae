/*
 * Reads journal entries, newest first, as event records. Local entries come through sd-journal;
 * entries on another host come from journalctl export output streamed over its remote session. A
 * log name selects either a fixed name, which filters by a class derived from each entry, or a
 * journal namespace found as a directory under the journal roots. Both readers build
 * JournalFields, and Walker turns them into EventRecords, applies the time limit and counts what
 * reaches the caller's visitor. ReadEventLog returns -1 for a log that cannot be read, and the
 * counting and error-collecting functions build on it.
 */
#include "EventLog.h"

#include "RemoteSession.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>

#include <systemd/sd-journal.h>

#include <pwd.h>
#include <unistd.h>

namespace kv {

namespace {

const QStringList kFixedLogs = {QStringLiteral("Application"), QStringLiteral("Security"), QStringLiteral("System"),
                                QStringLiteral("Kernel")};
const QStringList kJournalRoots = {QStringLiteral("/var/log/journal"), QStringLiteral("/run/log/journal")};

QString Text(const QByteArray &b)
{
    return QString::fromUtf8(b);
}

QString UserNameOf(uid_t uid)
{
    struct passwd pw;
    struct passwd *found = nullptr;
    // getpwuid_r fills pw from this buffer. A failed or missing lookup gives an empty name, which
    // EventRecordFromJournal turns into "Unknown".
    char buf[4096];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

quint64 SeqnumOf(const JournalFields &f)
{
    // __SEQNUM is used when present and numeric. Otherwise the number comes from the cursor, and
    // it is 0 if neither has one.
    bool ok = false;
    const quint64 seq = f.value("__SEQNUM").toULongLong(&ok);
    if (ok)
        return seq;
    // The cursor carries it as i=<hex>.
    for (const QByteArray &part : f.value("__CURSOR").split(';')) {
        if (part.startsWith("i="))
            return part.mid(2).toULongLong(&ok, 16);
    }
    return 0;
}

bool IsAuditFailure(const JournalFields &f)
{
    // Trims, lowercases and strips one pair of surrounding quotes, so "Failed" in quotes compares
    // equal to failed.
    auto unquoted = [](QByteArray v) {
        v = v.trimmed().toLower();
        if (v.size() >= 2 && (v.startsWith('"') || v.startsWith('\'')))
            v = v.mid(1, v.size() - 2);
        return v;
    };
    const QByteArray res = unquoted(f.value("AUDIT_FIELD_RES"));
    // The structured audit fields are checked first. The MESSAGE text is searched only when they
    // do not already show a failure.
    if (res == "failed" || res == "fail" || res == "failure" || res == "0")
        return true;
    if (unquoted(f.value("AUDIT_FIELD_SUCCESS")) == "no")
        return true;
    static const QRegularExpression failed(QStringLiteral("\\b(res=(failed|fail|failure)|success=no)\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    return failed.match(Text(f.value("MESSAGE"))).hasMatch();
}

// Kernel transport takes precedence. Audit transport or syslog facility 4 or 10 gives Security,
// and everything else, including entries without a facility, gives Application.
QString ClassOf(const JournalFields &f)
{
    const QByteArray transport = f.value("_TRANSPORT");
    if (transport == "kernel")
        return QStringLiteral("Kernel");
    const QByteArray facility = f.value("SYSLOG_FACILITY");
    if (transport == "audit" || facility == "4" || facility == "10")
        return QStringLiteral("Security");
    return QStringLiteral("Application");
}

// Which journal and which of its entries a log name stands for.
struct LogSelection {
    QString logClass;  // empty: every entry
    QString nameSpace; // empty: the default journal
};

// Fixed names match case-insensitively and take precedence over a namespace with the same
// spelling, while namespaces must match exactly. On false, sel is untouched and the readers return
// -1.
bool SelectLog(const QString &logName, const QStringList &namespaces, LogSelection *sel)
{
    for (const QString &fixed : kFixedLogs) {
        if (logName.compare(fixed, Qt::CaseInsensitive) == 0) {
            sel->logClass = fixed == QLatin1String("System") ? QString() : fixed;
            return true;
        }
    }
    for (const QString &ns : namespaces) {
        if (logName == ns) {
            sel->nameSpace = ns;
            return true;
        }
    }
    return false;
}

bool IsFixedLog(const QString &logName)
{
    for (const QString &fixed : kFixedLogs) {
        if (logName.compare(fixed, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// A namespace's journal directory is "<machine id>.<namespace>".
QString NamespaceOfDirectory(const QString &dirName)
{
    // The 32 lowercase hex digits are the machine id. A directory name without a dot suffix yields
    // an empty name, which callers skip.
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{32}\\.(.+)$"));
    const auto m = re.match(dirName);
    return m.hasMatch() ? m.captured(1) : QString();
}

QStringList LocalJournalRoots()
{
    const QString root = qEnvironmentVariable("KORVANE_JOURNAL_DIR");
    return root.isEmpty() ? kJournalRoots : QStringList{root};
}

QStringList LocalNamespaces()
{
    QStringList names;
    for (const QString &root : LocalJournalRoots()) {
        for (const QString &d : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString ns = NamespaceOfDirectory(d);
            if (!ns.isEmpty() && !names.contains(ns))
                names << ns;
        }
    }
    names.sort();
    return names;
}

QStringList RemoteNamespaces(RemoteSession *s)
{
    QStringList names;
    for (const QString &root : kJournalRoots) {
        QStringList entries;
        if (!s->ListDirectory(root, &entries))
            continue;
        for (const QString &d : entries) {
            const QString ns = NamespaceOfDirectory(d);
            if (!ns.isEmpty() && !names.contains(ns))
                names << ns;
        }
    }
    names.sort();
    return names;
}

// Feeds the records of the walk to visit and applies the time limit;
// returns false once the walk is to stop.
class Walker {
public:
    Walker(const LogSelection &sel, const QDateTime &since, const std::function<bool(const EventRecord &)> &visit)
        : sel_(sel), visit_(visit)
    {
        if (since.isValid() && since.toSecsSinceEpoch() > 0)
            sinceSecs_ = since.toSecsSinceEpoch();
    }
    // Returns true to keep walking. Both readers go newest first, so the first entry older than
    // the limit ends the walk; entries of another class are skipped without ending it.
    bool take(const JournalFields &fields)
    {
        // Set for every entry read, even one past the time limit, so a log holding only old
        // entries still counts as having entries.
        any_ = true;
        // With a limit of 100 s, an entry at 99.9 s truncates to 99 and ends the walk, while one
        // at 100.5 s is kept.
        const EventRecord rec = EventRecordFromJournal(fields, &userNames_);
        // Event times count in whole seconds.
        if (sinceSecs_ > 0 && rec.realtimeUsec / 1000000 < sinceSecs_)
            return false;
        if (!sel_.logClass.isEmpty() && rec.logClass != sel_.logClass)
            return true;
        ++walked_;
        return visit_(rec);
    }
    int walked() const { return walked_; }
    bool any() const { return any_; }

private:
    LogSelection sel_;
    // Held by reference, so the Walker must not outlive the visitor given to the reader.
    const std::function<bool(const EventRecord &)> &visit_;
    qint64 sinceSecs_ = 0;
    QHash<uint, QString> userNames_;
    int walked_ = 0;
    bool any_ = false;
};

int ReadLocal(const QString &logName, const QDateTime &since, const std::function<bool(const EventRecord &)> &visit,
              bool *logHasEntries)
{
    LogSelection sel;
    const QString root = qEnvironmentVariable("KORVANE_JOURNAL_DIR");
    // Fixed names need no namespace lookup, so the journal directories are scanned only for other
    // names.
    if (!SelectLog(logName, IsFixedLog(logName) ? QStringList() : LocalNamespaces(), &sel))
        return -1;

    sd_journal *j = nullptr;
    int rc;
    if (!root.isEmpty()) {
        QString dir = root;
        if (!sel.nameSpace.isEmpty()) {
            // With the directory override, a namespace is the first subdirectory ending in "."
            // plus its name. If there is none, the log does not exist.
            const QStringList matches = QDir(root).entryList({QStringLiteral("*.") + sel.nameSpace}, QDir::Dirs);
            if (matches.isEmpty())
                return -1;
            dir = root + QLatin1Char('/') + matches.first();
        }
        rc = sd_journal_open_directory(&j, QFile::encodeName(dir).constData(), 0);
    } else if (!sel.nameSpace.isEmpty()) {
        rc = sd_journal_open_namespace(&j, sel.nameSpace.toUtf8().constData(), SD_JOURNAL_LOCAL_ONLY);
    } else {
        rc = sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY);
    }
    if (rc < 0 || !j)
        return -1;
    // sd-journal opens a place without journal files as an empty journal;
    // that is no log at all, not a clean one.
    uint64_t usage = 0;
    if (sd_journal_get_usage(j, &usage) < 0 || usage == 0) {
        sd_journal_close(j);
        return -1;
    }

    Walker walker(sel, since, visit);
    // Seeking to the tail and stepping back with sd_journal_previous gives newest-first order,
    // which the time limit in Walker relies on.
    sd_journal_seek_tail(j);
    while (sd_journal_previous(j) > 0) {
        JournalFields fields;
        const void *data;
        size_t length;
        SD_JOURNAL_FOREACH_DATA(j, data, length)
        {
            const QByteArray field(static_cast<const char *>(data), qsizetype(length));
            // Each data item is NAME=value, and values may contain '=', so only the first '='
            // splits. Items with no name are dropped.
            const qsizetype eq = field.indexOf('=');
            if (eq > 0)
                fields.add(field.left(eq), field.mid(eq + 1));
        }
        uint64_t usec = 0;
        // sd-journal keeps timestamp and cursor outside the data fields. They are added under the
        // names export output uses, so EventRecordFromJournal handles both readers alike.
        if (sd_journal_get_realtime_usec(j, &usec) >= 0)
            fields.add("__REALTIME_TIMESTAMP", QByteArray::number(quint64(usec)));
        char *cursor = nullptr;
        if (sd_journal_get_cursor(j, &cursor) >= 0) {
            fields.add("__CURSOR", cursor);
            free(cursor);
        }
        if (!walker.take(fields))
            break;
    }
    sd_journal_close(j);
    if (logHasEntries)
        *logHasEntries = walker.any();
    return walker.walked();
}

int ReadRemote(const QString &server, const QString &logName, const QDateTime &since,
               const std::function<bool(const EventRecord &)> &visit, bool *logHasEntries)
{
    RemoteSession *s = RemoteSessionFor(server);
    if (!s)
        return -1;
    LogSelection sel;
    if (!SelectLog(logName, IsFixedLog(logName) ? QStringList() : RemoteNamespaces(s), &sel))
        return -1;
    // --reverse gives newest-first order, matching the local reader.
    QStringList argv = {QStringLiteral("journalctl"), QStringLiteral("-o"), QStringLiteral("export"),
                        QStringLiteral("--reverse"), QStringLiteral("--no-pager")};
    if (!sel.nameSpace.isEmpty())
        argv << QStringLiteral("--namespace=") + sel.nameSpace;

    Walker walker(sel, since, visit);
    JournalExportParser parser;
    bool stopped = false;
    // The chunk callback returns false to end the stream, either when the Walker stops or once the
    // parser reports malformed input.
    const bool ok = s->RunStreaming(
        argv,
        [&](const QByteArray &chunk) {
            parser.feed(chunk);
            JournalFields fields;
            while (parser.next(&fields)) {
                if (!walker.take(fields)) {
                    stopped = true;
                    return false;
                }
            }
            return !parser.malformed();
        },
        nullptr);
    // A failed command or malformed output fails the whole read with -1, even if some records were
    // already visited.
    if (!ok || parser.malformed())
        return -1;
    // The exit status is consulted only after a complete stream. finish() then hands back any
    // record the parser still holds.
    if (!stopped) {
        if (s->lastExitStatus() != 0)
            return -1;
        JournalFields last;
        if (parser.finish(&last))
            walker.take(last);
    }
    if (logHasEntries)
        *logHasEntries = walker.any();
    return walker.walked();
}

} // namespace

EventRecord EventRecordFromJournal(const JournalFields &f, QHash<uint, QString> *userNames)
{
    EventRecord r;
    // Only the low 16 bits are kept: sequence number 70000 gives 4464.
    r.recordNumber = quint16(SeqnumOf(f) & 0xFFFF);
    r.realtimeUsec = f.value("__REALTIME_TIMESTAMP").toLongLong();
    r.source = Text(f.has("SYSLOG_IDENTIFIER") ? f.value("SYSLOG_IDENTIFIER") : f.value("_COMM"));
    bool ok = false;
    r.eventId = f.value("EVENT_ID").trimmed().toUInt(&ok);
    if (!ok)
        r.eventId = f.value("_AUDIT_TYPE").toUInt(&ok);
    if (!ok)
        r.eventId = 0;

    const bool audit = f.value("_TRANSPORT") == "audit";
    // Only audit-transport entries can be AuditFailure. Other entries take their type from
    // PRIORITY: values below 4 give Error, 4 gives Warning, and anything higher or unparsable
    // gives Information.
    if (audit && IsAuditFailure(f)) {
        r.type = EventRecordType::AuditFailure;
    } else {
        const int priority = f.value("PRIORITY").toInt(&ok);
        if (!ok || priority > 4)
            r.type = EventRecordType::Information;
        else
            r.type = priority == 4 ? EventRecordType::Warning : EventRecordType::Error;
    }
    r.computer = Text(f.value("_HOSTNAME"));
    // With no _UID, user and domain are both N/A. An unparsable uid, or one without a passwd
    // entry, gives Unknown. A named user takes the computer name as its domain.
    if (!f.has("_UID")) {
        r.user = r.domain = QStringLiteral("N/A");
    } else {
        const uint uid = f.value("_UID").toUInt(&ok);
        if (!ok)
            r.user.clear();
        else if (!userNames)
            r.user = UserNameOf(uid_t(uid));
        else if (const auto known = userNames->constFind(uid); known != userNames->cend())
            r.user = *known;
        else
            r.user = userNames->insert(uid, UserNameOf(uid_t(uid))).value();
        if (r.user.isEmpty())
            r.user = r.domain = QStringLiteral("Unknown");
        else
            r.domain = r.computer;
    }
    for (const QByteArray &m : f.values("MESSAGE"))
        r.insertionStrings << Text(m);
    r.logClass = ClassOf(f);
    return r;
}

QString EventDateTimeText(const QDateTime &time)
{
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // Removes time-zone tokens (runs of t) and the blanks before them from the long time format,
    // so "HH:mm:ss t" becomes "HH:mm:ss".
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    timeFormat.remove(zone);
    return locale.toString(time.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(time.time(), timeFormat.trimmed());
}

QStringList EventBlockLines(const EventRecord &r, const QString &typeWord)
{
    QStringList lines;
    lines << QStringLiteral("[%1] \t\t%2").arg(r.recordNumber).arg(r.source) << QStringLiteral("Type:\t\t") + typeWord
          << QStringLiteral("ID:\t\t%1").arg(r.eventId & 0xFFFF) << QStringLiteral("Computer:\t") + r.computer
          << QStringLiteral("Account:\t") + r.user + QLatin1Char('@') + r.domain
          << QStringLiteral("Date/Time:\t") + EventDateTimeText(r.timeGenerated());
    if (!r.insertionStrings.isEmpty()) {
        lines << QStringLiteral("< Details >");
        for (const QString &s : r.insertionStrings)
            lines << s.trimmed();
    }
    lines << QString();
    return lines;
}

QStringList ListEventLogNames(const QString &server, QString *error)
{
    // The fixed names always come first, followed by the sorted namespaces. A remote host without
    // a session gives an empty list.
    QStringList names = kFixedLogs;
    if (IsLocalServer(server)) {
        names << LocalNamespaces();
        return names;
    }
    RemoteSession *s = RemoteSessionFor(server, error);
    if (!s)
        return {};
    names << RemoteNamespaces(s);
    return names;
}

int ReadEventLog(const QString &server, const QString &logName, const QDateTime &since,
                 const std::function<bool(const EventRecord &)> &visit, bool *logHasEntries)
{
    if (logHasEntries)
        *logHasEntries = false;
    if (IsLocalServer(server))
        return ReadLocal(logName, since, visit, logHasEntries);
    return ReadRemote(server, logName, since, visit, logHasEntries);
}

// The source matches case-insensitively and the id is compared on its low 16 bits. The result is
// -1 only for an unreadable log; otherwise it is the count, which may be 0.
int CountEventLogItems(const QString &server, const QString &logName, int eventId, const QString &source, const QDateTime &since)
{
    int count = 0;
    const int walked = ReadEventLog(server, logName, since, [&](const EventRecord &r) {
        if (r.source.compare(source, Qt::CaseInsensitive) == 0 && int(r.eventId & 0xFFFF) == eventId)
            ++count;
        return true;
    });
    return walked < 0 ? -1 : count;
}

int CollectEventLogErrors(int selector, const QString &server, const QString &logName, QStringList &lines,
                          const QDateTime &since, const std::function<void(const QString &)> &trace)
{
    lines.clear();
    const bool limited = since.isValid() && since.toSecsSinceEpoch() > 0;
    const QString sinceText = limited ? EventDateTimeText(since) : QStringLiteral("0");
    QStringList traceLines;
    int count = 0;
    bool hasEntries = false;
    const int walked = ReadEventLog(
        server, logName, since,
        [&](const EventRecord &r) {
            const QString when = EventDateTimeText(r.timeGenerated());
            traceLines << QStringLiteral("Record date ") + when;
            if (limited)
                traceLines << QStringLiteral("Record date ") + when + QStringLiteral(" is newer than ") + sinceText;
            const bool error = r.type == EventRecordType::Error || r.type == EventRecordType::AuditFailure;
            const bool warning = r.type == EventRecordType::Warning;
            QString word;
            // Selector 0 takes errors, 1 takes warnings and 2 takes both. Audit failures count as
            // errors, and any other selector matches nothing.
            if (error && (selector == 0 || selector == 2))
                word = QStringLiteral("Error");
            else if (warning && (selector == 1 || selector == 2))
                word = QStringLiteral("Warning");
            if (!word.isEmpty()) {
                ++count;
                lines << EventBlockLines(r, word);
            }
            traceLines << QStringLiteral("Check Record End");
            return true;
        },
        &hasEntries);
    if (trace) {
        trace(QStringLiteral("Found %1 Event entries on:%2\\%3").arg(walked).arg(server, logName));
        trace(QStringLiteral("Select all not newer than ") + sinceText);
        for (const QString &l : traceLines)
            trace(l);
    }
    // A log that opens but has no entries at all returns -1, the same as an unreadable one, rather
    // than 0 errors.
    if (walked < 0 || !hasEntries)
        return -1;
    return count;
}

} // namespace kv
