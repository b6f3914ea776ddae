/*
 * Computes the integrity-monitor checksum of a file's bytes with a CRC-32 table built at compile
 * time. Local files are read directly and //host/path names through that host's SSH session, and
 * both routes end in ChecksumOfBytes. A missing file gives -1 and an unreadable one gives 0.
 */
#include "FileChecksum.h"

#include "RemoteSession.h"

#include <QFile>

#include <array>
#include <climits>
#include <sys/stat.h>

namespace kv {

namespace {

// Reflected CRC-32 table: each entry is its index shifted right through eight steps, with
// 0xEDB88320 xored in whenever a 1 bit falls out.
constexpr std::array<quint32, 256> MakeCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<quint32, 256> kCrcTable = MakeCrcTable();

} // namespace

qint32 ChecksumOfBytes(QByteArrayView content)
{
    quint32 r = 0xFFFFFFFFu;
    // Starting at index 1 leaves the first byte out. With 0 or 1 bytes the register stays
    // 0xFFFFFFFF, which is -1 when signed and comes back as 1.
    for (qsizetype i = 1; i < content.size(); ++i)
        r = kCrcTable[(r ^ quint8(content[i])) & 0xFF] ^ (r >> 8);
    const qint32 v = qint32(r);
    // 0x80000000 has no positive counterpart and stays as it is.
    return v < 0 && v != INT_MIN ? -v : v;
}

qint32 FileChecksum(const QString &path)
{
    const RemotePath where = SplitRemotePath(path);
    if (where.isRemote() && IsLocalServer(where.host))
        return FileChecksum(where.path); // "//localhost/etc/hosts" is a file here
    if (where.isRemote()) {
        RemoteSession *s = RemoteSessionFor(where.host);
        if (!s)
            return -1;
        QByteArray content;
        switch (s->ReadFile(where.path, &content)) {
        case RemoteSession::FileStatus::Ok: return ChecksumOfBytes(content);
        case RemoteSession::FileStatus::NoAccess: return 0;
        case RemoteSession::FileStatus::NotFound:
        case RemoteSession::FileStatus::Failed: return -1;
        }
        return -1;
    }
    // A failing stat means the file is missing (-1). A directory, or a file that will not open or
    // read, exists but is unreadable (0).
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    QFile file(path);
    if (S_ISDIR(st.st_mode) || !file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray content = file.readAll();
    if (file.error() != QFile::NoError)
        return 0;
    return ChecksumOfBytes(content);
}

} // namespace kv
