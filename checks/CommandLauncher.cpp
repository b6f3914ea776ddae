#include "CommandLauncher.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace kv {

bool RunAlertCommand(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    // An absolute path never reads as an option of the opener.
    const QString file = info.absoluteFilePath();
    if (info.isFile() && info.isExecutable())
        return QProcess::startDetached(file, {});
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return false;
    return QProcess::startDetached(opener, {file});
}

} // namespace kv
