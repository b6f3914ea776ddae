#pragma once
#include <QDateTime>

#include <functional>

namespace kv {

// The local time to the second (what the database keeps).
QDateTime CurrentLocalTime();
// Seconds since 1970 (UTC) as local time.
QDateTime UnixTimeToLocal(qint64 seconds);

// One clock for everything a program stamps or compares times with: the local
// time to the second, or what a test sets.
class Clock {
public:
    QDateTime Now() const { return m_clock ? m_clock() : CurrentLocalTime(); }
    // An empty function gives the real time back.
    void SetClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

private:
    std::function<QDateTime()> m_clock;
};

} // namespace kv
