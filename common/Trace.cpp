/*
 * Appends timestamped lines to the two trace files in the Korvane home while the process-wide
 * switch is on. Every line opens, appends to and closes its file, so tracing needs no setup
 * besides SetTracing.
 */
#include "Trace.h"

#include "KorvaneEnv.h"
#include "PrivateFile.h"

#include <QDateTime>
#include <QFile>

#include <atomic>

namespace kv {

namespace {
// Atomic because any thread may read or set the switch.
std::atomic<bool> tracing{false};

void appendTraceLine(const QString &path, const QString &text)
{
    // Creating the file first gives it the private mode and group before QFile opens it; after
    // that QFile only appends.
    CreatePrivateFile(path); // traces name hosts and accounts: owner and group only
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return; // a lost trace line must not disturb the caller
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(':')
        + text + QLatin1Char('\n');
    f.write(line.toUtf8());
}
} // namespace

void SetTracing(bool on)
{
    tracing = on;
}

bool Tracing()
{
    return tracing;
}

QString TrackTracePath()
{
    return KorvaneHome() + QStringLiteral("/Korvane-TRACK.log");
}

QString CycleTracePath()
{
    return KorvaneHome() + QStringLiteral("/Korvane-Cycle.log");
}

void TraceTrack(const QString &text)
{
    if (tracing)
        appendTraceLine(TrackTracePath(), text);
}

void TraceCycle(const QString &text, bool restart)
{
    if (!tracing)
        return;
    // After removal, appendTraceLine creates the file anew with the private mode.
    if (restart)
        QFile::remove(CycleTracePath());
    appendTraceLine(CycleTracePath(), text);
}

void EditError(const QString &message)
{
    // appendTraceLine adds its own timestamp in front of this text.
    TraceTrack(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
               + QStringLiteral(" DB EDIT ERROR ") + message);
}

} // namespace kv
