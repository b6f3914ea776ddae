#pragma once
#include <QObject>
#include <QString>

class QLocalServer;

namespace kv {

// One running copy of a program per user session. The first copy holds an
// exclusive lock on a file in the slot directory and listens on a local
// socket beside it; a later copy finds the lock taken and knocks on the socket.
// The files are named after the program, the user and the session
// (XDG_SESSION_ID, else the display).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString &program, QObject *parent = nullptr);
    ~SingleInstance() override;

    enum Result { First, AlreadyRunning, Failed };
    // First: this is the first copy and now listens for later ones.
    // Failed: the lock file cannot be made (*error says why).
    Result acquire(QString *error = nullptr);
    // From a later copy: asks the first one to come forward. False when it cannot be reached.
    bool notifyFirst();

    QString lockPath() const { return m_base + QStringLiteral(".lock"); }
    QString socketPath() const { return m_base + QStringLiteral(".sock"); }

signals:
    void activationRequested();

private:
    QString m_base;
    int m_lockFd = -1;
    QLocalServer *m_server = nullptr;
};

} // namespace kv
