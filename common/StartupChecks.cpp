/*
 * Checks at startup whether the INI file exposes secrets to every user and, if so, removes the
 * other users' rights. The stat call decides whether the file needs checking at all, IniFile looks
 * for the two secret keys, and the warning lines are built from both results for the caller to
 * log.
 */
#include "StartupChecks.h"
#include "IniFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace kv {

namespace {

QString modeText(mode_t mode)
{
    // Four octal digits of the permission bits: 0100644 gives "0644".
    return QStringLiteral("%1").arg(unsigned(mode & 07777), 4, 8, QLatin1Char('0'));
}

} // namespace

QStringList ProtectIniSecrets(const QString &iniPath)
{
    const QByteArray name = QFile::encodeName(iniPath);
    struct stat st {};
    // Only a regular file that others can read needs the check; a missing file gives no warning.
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IROTH))
        return {};
    const IniFile ini(iniPath);
    QStringList secrets;
    if (ini.hasKey(QStringLiteral("Security"), QStringLiteral("SecretKey")))
        secrets << QStringLiteral("SecretKey of [Security]");
    if (ini.hasKey(QStringLiteral("Web"), QStringLiteral("PasswordHash")))
        secrets << QStringLiteral("PasswordHash of [Web]");
    if (secrets.isEmpty())
        return {};

    const QString what = QStringLiteral("INI file %1 holds %2 and every user may read it (mode %3)")
                             .arg(iniPath, secrets.join(QStringLiteral(" and ")), modeText(st.st_mode));
    // Keeps the owner, group and special bits and removes only the other users' bits: 0644 becomes
    // 0640 and 0664 becomes 0660.
    const mode_t wanted = st.st_mode & 07770;
    // chmod changes the mode alone: owner and group stay as the administrator set them.
    if (::chmod(name.constData(), wanted) != 0)
        return {what
                + QStringLiteral("; its mode cannot be changed (%1): make it private with chmod o-rwx")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)))};
    // Always returns one line, so the administrator learns about the exposure even after the mode
    // has been corrected.
    return {what + QStringLiteral("; mode changed to ") + modeText(wanted)};
}

} // namespace kv
