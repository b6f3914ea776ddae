#pragma once
#include <QByteArrayView>
#include <QString>

namespace kv {

// The checksum kept in file integrity monitors: the CRC-32 register
// (polynomial 0xEDB88320, start 0xFFFFFFFF, no final inversion) over every
// byte but the first, read as a signed 32-bit number and made positive.
// Content of 0 or 1 bytes gives 1.
qint32 ChecksumOfBytes(QByteArrayView content);

// Checksum of the file at path: -1 when no such file exists (or its host or
// directory cannot be reached), 0 when it exists but cannot be read.
// "//host/absolute/path" (or "\\host\path") is read over that host's SSH
// session (SFTP).
qint32 FileChecksum(const QString &path);

} // namespace kv
