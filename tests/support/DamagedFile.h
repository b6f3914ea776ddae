#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>

namespace kvtest {

// What a failing disk or an intruder does to a SQLite file under the programs
// that have it open. Each returns false when the file could not be changed.

// The page in the middle of the file written over with bytes no page starts with.
inline bool OverwriteMiddlePage(const QString &path, int pageSize = 4096)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || f.size() < 3 * pageSize)
        return false;
    return f.seek(f.size() / pageSize / 2 * pageSize) && f.write(QByteArray(pageSize, '\xff')) == pageSize;
}

// The second half of the file cut off.
inline bool TruncateToHalf(const QString &path)
{
    QFile f(path);
    return f.size() > 0 && f.resize(f.size() / 2);
}

// The file's header written over: it no longer says it is a database.
inline bool OverwriteHeader(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.write(QByteArray(100, 'x')) == 100;
}

} // namespace kvtest
