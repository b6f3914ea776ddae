/*
 * Points KORVANE_HOME and KORVANE_RUNTIME_DIR at a temporary directory and its run subdirectory
 * for the object's lifetime, and reads and writes files there.
 */
#include "TestHome.h"

#include <QDir>
#include <QFile>

namespace kvtest {

// The previous values are captured before the constructor overwrites them, and the destructor
// writes them back.
TestHome::TestHome() : m_oldHome(qgetenv("KORVANE_HOME")), m_oldRuntime(qgetenv("KORVANE_RUNTIME_DIR"))
{
    QDir().mkpath(runtimeDir());
    qputenv("KORVANE_HOME", path().toLocal8Bit());
    qputenv("KORVANE_RUNTIME_DIR", runtimeDir().toLocal8Bit());
}

TestHome::~TestHome()
{
    qputenv("KORVANE_HOME", m_oldHome);
    qputenv("KORVANE_RUNTIME_DIR", m_oldRuntime);
}

void TestHome::writeIni(const QString &text) const
{
    QFile f(file(QStringLiteral("Korvane.ini")));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toUtf8());
}

QString TestHome::readFile(const QString &name) const
{
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace kvtest
