#pragma once
#include <QString>

namespace kv {

// What a program says to its administrator on stderr: one line per entry. When
// stderr is the systemd journal (JOURNAL_STREAM names it) each line carries its
// level as the journal reads it ("<3>" error, "<4>" warning, "<6>" info);
// on a terminal the level is spelled out instead.
namespace ServiceLog {

enum class Level { Error = 3, Warning = 4, Notice = 5, Info = 6 };

void write(Level level, const QString &text);
inline void error(const QString &text)
{
    write(Level::Error, text);
}
inline void warning(const QString &text)
{
    write(Level::Warning, text);
}
inline void info(const QString &text)
{
    write(Level::Info, text);
}

// Writes the line unless a line of the same topic was written less than
// intervalSeconds ago; true when it was written. A lasting fault is thus said
// at once and then at most once per interval.
bool writeLimited(Level level, const QString &topic, const QString &text, int intervalSeconds = 60);
// The topic's fault is over: the next line of that topic is written at once.
void resetLimit(const QString &topic);

// True when stderr is the journal's stream.
bool toJournal();

} // namespace ServiceLog
} // namespace kv
