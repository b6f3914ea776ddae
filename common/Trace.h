#pragma once
#include <QString>

namespace kv {

// The trace files in the Korvane home, written while key Verbose of section
// Service is set: Korvane-TRACK.log for what a program does, Korvane-Cycle.log
// for the cycle's steps. One line each: "yyyy-MM-dd HH:mm:ss:" and the text.
// One switch per process, set where the database is located (the INI file is read
// there); any thread may trace.
void SetTracing(bool on);
bool Tracing();

void TraceTrack(const QString &text);
// restart: the cycle trace begins anew with this line.
void TraceCycle(const QString &text, bool restart = false);
// Where a dataset edit, post or delete fails: one trace line, the operation is abandoned.
void EditError(const QString &message);

QString TrackTracePath();
QString CycleTracePath();

} // namespace kv
