/*
 * Works out where the program keeps its files and settings and what the host is called: the home
 * directory, the INI path and the [Network] settings read from it, the computer name, the runtime
 * slot directory and the group that shares files. Each settings function reads Korvane.ini afresh
 * through IniFile, so it sees the file's current contents.
 */
#include "KorvaneEnv.h"
#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

// The marker stays in the binary so the version can be read from the file itself.
extern "C" {
__attribute__((used)) const char korvane_version_marker[] = "KORVANE_VERSION=" KORVANE_VERSION_STRING;
}

// Order of choice: the environment variable, the program directory when it holds Korvane.ini, the
// installed home when it is a directory, else the program directory.
QString ChooseKorvaneHome(const QString &homeVariable, const QString &programDir, const QString &installedHome)
{
    if (!homeVariable.isEmpty())
        return QDir::cleanPath(homeVariable);
    if (QFileInfo(programDir + QStringLiteral("/Korvane.ini")).isFile())
        return programDir;
    if (QFileInfo(installedHome).isDir())
        return installedHome;
    return programDir;
}

QString KorvaneHome()
{
    // Without a QCoreApplication the directory comes from the resolved /proc/self/exe, less its
    // last path part.
    const QString programDir = QCoreApplication::instance()
        ? QCoreApplication::applicationDirPath()
        : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    return ChooseKorvaneHome(QString::fromLocal8Bit(qgetenv("KORVANE_HOME")), programDir, QString::fromLatin1(InstalledHome));
}

QString KorvaneIniPath()
{
    return KorvaneHome() + QStringLiteral("/Korvane.ini");
}

QString ComputerName()
{
    QString name = QString::fromLocal8Bit(qgetenv("KORVANE_COMPUTERNAME"));
    if (name.isEmpty()) {
        char buf[256] = {};
        // Reading one byte less than the buffer keeps it zero-terminated; the domain part is then
        // cut, so "web1.lan" gives "web1".
        if (gethostname(buf, sizeof buf - 1) == 0)
            name = QString::fromLocal8Bit(buf);
        name = name.section(QLatin1Char('.'), 0, 0);
    }
    // The 15-character limit applies to a name from the environment too.
    return name.left(15);
}

bool IsLocalComputer(const QString &name)
{
    // An empty name and "." count as this computer.
    return name.isEmpty() || name == QLatin1String(".") || name.compare(ComputerName(), Qt::CaseInsensitive) == 0;
}

QString SlotDirectory()
{
    QString dir = QString::fromLocal8Bit(qgetenv("KORVANE_RUNTIME_DIR"));
    if (dir.isEmpty())
        dir = QFileInfo(QStringLiteral("/run/korvane")).isDir() ? QStringLiteral("/run/korvane")
                                                                : KorvaneHome() + QStringLiteral("/run");
    // Only a directory made here gets mode 0770 and the group; an existing one is left as it is.
    if (!QFileInfo(dir).isDir()) {
        QDir().mkpath(QFileInfo(dir).absolutePath());
        const QByteArray path = QFile::encodeName(dir);
        if (mkdir(path.constData(), 0770) == 0) {
            // Owner and group both write their sockets there, whatever the umask took away.
            chmod(path.constData(), 0770);
            RestrictToKorvaneGroup(dir);
        }
    }
    return dir;
}

long KorvaneGroupId()
{
    group entry{};
    group *found = nullptr;
    char buf[4096];
    if (getgrnam_r("korvane", &entry, buf, sizeof buf, &found) != 0 || !found)
        return -1;
    return long(found->gr_gid);
}

void RestrictToKorvaneGroup(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    // Only paths owned by the effective user are changed; lstat and lchown act on a link itself,
    // not its target.
    if (lstat(p.constData(), &st) != 0 || st.st_uid != geteuid())
        return;
    const long gid = KorvaneGroupId();
    if (gid >= 0 && st.st_gid != gid_t(gid) && lchown(p.constData(), uid_t(-1), gid_t(gid)) != 0) {
        // Only root or a member of the group may hand it over; the owner's group stays.
    }
    // Clears the bits for others and keeps the special, owner and group bits, even when the group
    // change failed.
    if (st.st_mode & S_IRWXO)
        chmod(p.constData(), st.st_mode & 07770);
}

int SlotBasePort()
{
    // 7137 when the key is absent or not a number.
    return IniFile(KorvaneIniPath()).readInteger(QStringLiteral("Network"), QStringLiteral("SlotPort"), 7137);
}

QString SlotListenSetting()
{
    return IniFile(KorvaneIniPath()).readString(QStringLiteral("Network"), QStringLiteral("SlotListen")).trimmed();
}

QString BoardNetworksSetting()
{
    return IniFile(KorvaneIniPath()).readString(QStringLiteral("Network"), QStringLiteral("BoardNetworks"));
}

int BoardRegistrationsPerMinute(int def)
{
    return IniFile(KorvaneIniPath()).readInteger(QStringLiteral("Network"), QStringLiteral("BoardRegistrationsPerMinute"), def);
}

QString KorvaneVersion()
{
    return QStringLiteral(KORVANE_VERSION_STRING);
}

} // namespace kv
