#pragma once
#include <QString>

namespace kv {

// Lower-cases the letters A to Z only, as SQLite's NOCASE and the reply match
// of the connection check do; every other character stays as it is.
inline QString AsciiLower(const QString &s)
{
    QString out = s;
    for (QChar &c : out)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return out;
}

} // namespace kv
