#pragma once
#include <QString>

namespace kv {

// One running copy of a program per user session: an exclusive lock on a file in
// the slot directory named after the program, the user and the session. The lock
// goes with the process, so a crashed copy never blocks the next start.
class SingleInstance {
public:
    explicit SingleInstance(const QString &program);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // False when another copy holds the lock; true when this process holds it now, or
    // when no lock file can be made at all (the program then runs unguarded).
    bool acquire();
    void release();
    QString lockPath() const { return m_path; }

    // The login session of this process: $XDG_SESSION_ID, else the kernel's audit
    // session, else "0".
    static QString SessionId();

private:
    QString m_path;
    int m_fd = -1;
};

} // namespace kv
