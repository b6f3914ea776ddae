#pragma once
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

namespace kvtest {

// A small file system of the test's own, mounted for the test and gone after it.
class SmallDisk {
public:
    explicit SmallDisk(const char *size)
    {
        mounted = ::mount("tmpfs", qPrintable(dir.path()), "tmpfs", 0, qPrintable(QString("size=") + size)) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(qPrintable(dir.path()), MNT_DETACH);
    }
    QString file(const QString &name) const { return dir.path() + '/' + name; }
    // Writes a filler file until the disk takes no more.
    void fill()
    {
        QFile f(file("filler"));
        if (!f.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size() && f.flush()) {
        }
    }
    void free() { QFile::remove(file("filler")); }
    // Mounts the disk again read-only: its files can no longer be changed, not even by root.
    bool makeReadOnly()
    {
        return mounted && ::mount(nullptr, qPrintable(dir.path()), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    QTemporaryDir dir;
    bool mounted = false;
};

} // namespace kvtest
