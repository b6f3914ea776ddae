#pragma once
// The real kvctl (KV_KVCTL_BINARY, set by the test's build) run as a user runs it,
// and the database file as it lies on the disk, for tests that must see that a
// refused command wrote nothing.
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace kvtest {

struct KvctlRun {
    int exitCode = -1; // -1: it crashed or did not finish
    QString out, err;
};

inline KvctlRun RunKvctl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(KV_KVCTL_BINARY), args);
    KvctlRun r;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("kvctl did not finish");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A digest of the SQLite file and its write-ahead log: while the service holds
// the database open, a write lands in the log first.
inline QByteArray DatabaseDigest(const QString &databaseFile)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &path : {databaseFile, databaseFile + QStringLiteral("-wal")}) {
        QFile f(path);
        hash.addData(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
        hash.addData("|");
    }
    return hash.result();
}

} // namespace kvtest
