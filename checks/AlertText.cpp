/*
 * Formats alert times in local time, and gives empty text for invalid dates.
 */
#include "AlertText.h"

namespace kv {

QString AlertTimeText(const QDateTime &t)
{
    if (!t.isValid())
        return QString();
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace kv
