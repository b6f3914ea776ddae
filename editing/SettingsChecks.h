#pragma once
#include <QString>
#include <QTime>

namespace kv {

// What the settings dialog checks before it writes anything; no widgets.

// The database location typed for the console against the one in use.
enum class DatabaseLocation {
    Unchanged, // the same path, letter case aside: nothing to write
    Changed,   // a new path whose directory exists and that is no directory itself
    Invalid,   // refused: no such directory, a directory, or nothing typed
};
// A typed name without a slash lies in home, a relative path below home, as
// the data layer reads the INI file; a PostgreSQL address is taken as typed.
// inUse is the location as the dialog shows it (a server address without its
// password), so an untouched box leaves the INI key alone.
DatabaseLocation CheckDatabaseLocation(const QString &inUse, const QString &typed, const QString &home);

// A number box: empty gives fallback (the box is then filled with it), a
// decimal integer its value; anything else (pasted text, a number beyond 32
// bits) is no number: false.
bool NumberBoxValue(const QString &text, int fallback, int *value);

// The integer value of a box for the test buttons: "0" for text that is no number.
int NumberBoxOrZero(const QString &text);

// The cleanup time in its HH:MM box; a time that is not complete or not valid
// is 00:00.
QTime CleanupTimeFromBox(const QString &text);

// The service's database as it answers the status request: the directory
// (which ends with a slash) and the file name.
QString ServiceDatabaseText(const QString &fileName, const QString &directory);

} // namespace kv
