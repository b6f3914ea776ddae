/*
 * Measures free space and lists disk mount points, either locally through statvfs and
 * /proc/self/mounts or on another host through its remote session. Path-based lookups first split
 * a host off the path. A host that is this computer is served locally, using only the path part.
 * Failures come back as -1 or as an empty list.
 */
#include "DiskFree.h"

#include "RemoteSession.h"

#include <QFile>
#include <QSet>

#include <sys/statvfs.h>

namespace kv {

namespace {

double LocalFreeBytes(const QString &path)
{
    struct statvfs st;
    if (path.isEmpty() || statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    // f_bfree also counts blocks reserved for privileged users. Multiplying as doubles keeps large
    // disks from overflowing: for example, 1000 blocks of 4096 bytes give 4096000.
    return double(st.f_bfree) * double(st.f_frsize);
}

double RemoteFreeBytes(const QString &server, const QString &path)
{
    RemoteSession *s = RemoteSessionFor(server);
    return s ? s->FreeBytes(path) : -1;
}

// Octal escapes of /proc/self/mounts (\040 for a blank, ...).
QString Unescape(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Each escape is a backslash followed by three octal digits, so my\040disk becomes "my
        // disk".
        if (field[i] == '\\' && i + 3 < field.size()) {
            out += char(field.mid(i + 1, 3).toInt(nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return QString::fromUtf8(out);
}

QStringList DiskMountPoints(const QByteArray &mounts)
{
    static const QSet<QByteArray> pseudo = {
        "proc", "sysfs",      "devtmpfs", "devpts", "tmpfs",     "cgroup",   "cgroup2",         "securityfs", "pstore",
        "bpf",  "debugfs",    "tracefs",  "mqueue", "hugetlbfs", "configfs", "fusectl",         "autofs",     "binfmt_misc",
        "nsfs", "rpc_pipefs", "efivarfs", "ramfs",  "selinuxfs", "squashfs", "fuse.gvfsd-fuse", "fuse.portal"};
    QStringList points;
    for (const QByteArray &line : mounts.split('\n')) {
        // The fields are device, mount point and type. simplified() collapses runs of blanks, and
        // the empty piece after the last newline has fewer than three fields, so it is skipped.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() < 3 || pseudo.contains(f[2]))
            continue;
        const QString point = Unescape(f[1]);
        // A point mounted over more than once is listed once, in the order it was first seen.
        if (!points.contains(point))
            points << point;
    }
    return points;
}

} // namespace

double GetDiskFreeBytes(const QString &path)
{
    const RemotePath where = SplitRemotePath(path);
    if (!where.isRemote())
        return LocalFreeBytes(path);
    return IsLocalServer(where.host) ? LocalFreeBytes(where.path) : RemoteFreeBytes(where.host, where.path);
}

double GetDiskFreeBytes(const QString &server, const QString &path)
{
    return IsLocalServer(server) ? LocalFreeBytes(path) : RemoteFreeBytes(server, path);
}

QStringList ListMountPoints(const QString &server, QString *error)
{
    QByteArray mounts;
    if (IsLocalServer(server)) {
        QFile f(QStringLiteral("/proc/self/mounts"));
        if (!f.open(QIODevice::ReadOnly)) {
            if (error)
                *error = f.errorString();
            return {};
        }
        mounts = f.readAll();
    } else {
        RemoteSession *s = RemoteSessionFor(server, error);
        if (!s)
            return {};
        if (s->ReadFile(QStringLiteral("/proc/self/mounts"), &mounts) != RemoteSession::FileStatus::Ok) {
            if (error)
                *error = QStringLiteral("Cannot read the mount table of %1").arg(server);
            return {};
        }
    }
    return DiskMountPoints(mounts);
}

} // namespace kv
