#pragma once
#include <QString>
#include <QTemporaryDir>

namespace kvtest {

// A fresh Korvane home (INI file, database, traces) and slot directory for one
// test; the environment points at them while the object lives.
class TestHome {
public:
    TestHome();
    ~TestHome();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    QString runtimeDir() const { return file(QStringLiteral("run")); }
    void writeIni(const QString &text) const;
    QString readFile(const QString &name) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldRuntime;
};

} // namespace kvtest
