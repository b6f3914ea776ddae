/*
 * Creates the shared test group and users with the system tools when they are absent. It also
 * sends slot datagrams from a forked child that switches to another account's uid, gid and groups
 * before it opens its socket, so the datagrams come from a process running as that account.
 */
#include "TestAccounts.h"
#include "Mailslot.h"

#include <QFile>
#include <QProcess>

#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvtest {

namespace {

bool run(const QString &program, const QStringList &args)
{
    return QProcess::execute(program, args) == 0;
}

} // namespace

// The accounts stay once made: tests that run at the same time share them, and one
// that removed them would pull them from under another. They have no password and
// no login shell.
TestAccounts::TestAccounts()
{
    if (!getgrnam("korvane"))
        run("groupadd", {"korvane"});
    for (const char *user : {Member, Outsider})
        if (!getpwnam(user))
            run("useradd", {"-M", "-s", "/usr/sbin/nologin", user});
    // Runs on every construction, even when the user already existed; -a adds the group without
    // dropping the member's other groups.
    run("usermod", {"-a", "-G", "korvane", Member});
}

bool TestAccounts::ready() const
{
    return getgrnam("korvane") && getpwnam(Member) && getpwnam(Outsider);
}

bool SendAsUser(const char *user, const QString &slot, const QList<kv::SlotMessage> &messages)
{
    QList<QByteArray> envelopes;
    for (const kv::SlotMessage &m : messages)
        envelopes << kv::WrapEnvelope(m);
    const QByteArray path = QFile::encodeName(kv::SlotSocketPath(slot));
    const passwd *pw = getpwnam(user);
    if (!pw)
        return false;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const pid_t child = fork();
    if (child == 0) {
        // Groups and gid are set before the uid, since after setuid to an unprivileged user the
        // child could no longer change them. Exit code 3 marks this failure, and 1 a datagram that
        // was not taken whole.
        if (initgroups(user, gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(3);
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        memcpy(to.sun_path, path.constData(), size_t(path.size()));
        for (const QByteArray &e : envelopes)
            if (sendto(fd, e.constData(), size_t(e.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) != e.size())
                _exit(1);
        _exit(0);
    }
    int status = 0;
    // True only when the child was forked, reaped and exited with code 0.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace kvtest
