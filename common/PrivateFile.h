#pragma once
#include <QString>

namespace kv {

// Files that can hold secrets (the database and its -wal/-shm files, the trace
// files, the INI file with the secret key) are for their owner and group only,
// group "korvane" when that group exists. The database and the INI file are
// written by the desktop programs of the group's members too (0660); traces and
// backups only by the service (0640).
inline constexpr unsigned kPrivateFileMode = 0640;
inline constexpr unsigned kSharedFileMode = 0660;
inline constexpr const char *kKorvaneGroup = "korvane";

// Creates path as an empty private file when it does not exist yet. True when
// the file exists afterwards; an existing file is left as it is.
bool CreatePrivateFile(const QString &path, unsigned mode = kPrivateFileMode);

// Gives an existing file the mode and, when it exists, the korvane group.
bool MakeFilePrivate(const QString &path, unsigned mode = kPrivateFileMode);

} // namespace kv
