/*
 * Writes administrator messages to stderr as single lines, with a journal priority prefix when
 * stderr is the systemd journal and a level word otherwise. Every entry goes through writeLocked
 * under one mutex, so lines from different threads never interleave. writeLimited keeps one timer
 * per topic in a shared hash to throttle a fault that keeps recurring, and resetLimit clears a
 * topic's timer.
 */
#include "ServiceLog.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>

#include <cstdio>
#include <sys/stat.h>

namespace kv::ServiceLog {

namespace {

// Guards g_lastWritten and the stderr writes; writeLocked expects it to be held.
QMutex g_mutex; // the web endpoint's thread writes too
// Per topic: the time of the topic's last written line. An entry whose timer was never started
// does not suppress a line.
QHash<QString, QElapsedTimer> g_lastWritten;

bool stderrIsJournal()
{
    // systemd sets JOURNAL_STREAM to "device:inode" of the stream it connected.
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    if (stream.isEmpty())
        return false;
    struct stat st {};
    if (fstat(fileno(stderr), &st) != 0)
        return false;
    // The decimal "device:inode" of our stderr, the same form as JOURNAL_STREAM, so a match means
    // the journal's stream was inherited unchanged.
    const QByteArray mine = QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino));
    return stream == mine;
}

const char *levelWord(Level level)
{
    switch (level) {
    case Level::Error: return "error: ";
    case Level::Warning: return "warning: ";
    default: return "";
    }
}

void writeLocked(Level level, const QString &text)
{
    QByteArray line;
    // The journal reads "<n>" as the priority, so Level's values (3, 4, 5, 6) are used directly.
    if (toJournal())
        line = '<' + QByteArray::number(int(level)) + '>';
    else
        line = levelWord(level);
    // One entry is one line, whatever the text holds.
    QString flat = text;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    line += flat.toUtf8();
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

bool toJournal()
{
    // Worked out once per process; stderr is not expected to change its target during a run.
    static const bool journal = stderrIsJournal();
    return journal;
}

void write(Level level, const QString &text)
{
    QMutexLocker lock(&g_mutex);
    writeLocked(level, text);
}

bool writeLimited(Level level, const QString &topic, const QString &text, int intervalSeconds)
{
    QMutexLocker lock(&g_mutex);
    auto it = g_lastWritten.find(topic);
    // The product is widened to 64 bits before comparing. With an interval of 60, a line at t=0 is
    // written, one at t=30 s is dropped, and one at t=61 s is written.
    if (it != g_lastWritten.end() && it->isValid() && it->elapsed() < qint64(intervalSeconds) * 1000)
        return false;
    writeLocked(level, text);
    // The timer restarts only when a line is actually written, so dropped lines do not push the
    // next one back.
    g_lastWritten[topic].start();
    return true;
}

void resetLimit(const QString &topic)
{
    QMutexLocker lock(&g_mutex);
    g_lastWritten.remove(topic);
}

} // namespace kv::ServiceLog
