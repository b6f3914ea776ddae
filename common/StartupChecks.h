#pragma once
#include <QString>
#include <QStringList>

namespace kv {

// An INI file that holds a secret (SecretKey of section Security, PasswordHash of
// section Web) and that every user may read loses the bits of the other users;
// its owner and group stay, so 0644 becomes 0640 and 0664 stays writable for the
// group's desktop programs as 0660. Returns the lines to warn with on stderr:
// none when the file was private already, holds no secret or does not exist.
QStringList ProtectIniSecrets(const QString &iniPath);

} // namespace kv
