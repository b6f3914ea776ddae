#include "Clock.h"

namespace kv {

QDateTime CurrentLocalTime()
{
    // Working out the local time reads the zone file each time; the times kept
    // are whole seconds, so once a second (per thread) is enough.
    thread_local qint64 second = -1;
    thread_local QDateTime atSecond;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        atSecond = QDateTime::fromSecsSinceEpoch(now);
        second = now;
    }
    return atSecond;
}

QDateTime UnixTimeToLocal(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toLocalTime();
}

} // namespace kv
