#include "PrivateFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// The group is a courtesy for administrators in it: a file that cannot take it
// (not our file, no such group) stays in the group it has.
void giveKorvaneGroup(int fd)
{
    const group *g = ::getgrnam(kKorvaneGroup);
    if (g && ::fchown(fd, uid_t(-1), g->gr_gid) != 0)
        return;
}

} // namespace

bool CreatePrivateFile(const QString &path, unsigned mode)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return errno == EEXIST;
    // The process umask may have taken bits away; the mode is meant as it stands.
    const bool ok = ::fchmod(fd, mode) == 0;
    giveKorvaneGroup(fd);
    ::close(fd);
    return ok;
}

bool MakeFilePrivate(const QString &path, unsigned mode)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    giveKorvaneGroup(fd);
    const bool ok = ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
}

} // namespace kv
