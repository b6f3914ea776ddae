#pragma once
#include <QString>
#include <QStringList>

namespace kv {

// All free bytes (f_bfree * f_frsize, not only those available to an
// unprivileged caller) of the file system that holds path; -1 when it cannot
// be read. A path "//host/absolute/path" (or "\\host\path") is read on that
// host through its SSH session (SFTP statvfs@openssh.com).
double GetDiskFreeBytes(const QString &path);
// The same for a path on server; a local server reads the local path.
double GetDiskFreeBytes(const QString &server, const QString &path);

// Mount points of server that hold disk file systems (pseudo file systems
// left out), for the console's drive list. Empty when they cannot be read.
QStringList ListMountPoints(const QString &server, QString *error = nullptr);

} // namespace kv
