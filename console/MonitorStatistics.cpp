/*
 * Turns a monitor's Stats history into time spent per state, and formats durations and percentages
 * for display. ReadMonitorHistory returns the state changes oldest first, and DurationsOf charges
 * each gap between consecutive changes to the state that began the gap. The last state runs up to
 * the given lastPass time. GetFloat and DaysText format the resulting day fractions.
 */
#include "MonitorStatistics.h"
#include "Database.h"

#include <QLocale>

#include <cmath>

namespace kv {

namespace {

constexpr double MsecsPerDay = 86400000.0;

void AddStretch(StateDurations &d, int state, const QDateTime &from, const QDateTime &to)
{
    // States outside 0–3 and invalid times add nothing. This also covers the initial state -1 that
    // DurationsOf starts with.
    if (state < 0 || state > 3 || !from.isValid() || !to.isValid())
        return;
    const double days = from.msecsTo(to) / MsecsPerDay;
    // Stretches of zero or negative length, from equal or out-of-order timestamps, are skipped.
    if (days > 0)
        d.days[state] += days;
}

} // namespace

StateDurations &StateDurations::operator+=(const StateDurations &other)
{
    for (int i = 0; i < 4; ++i)
        days[i] += other.days[i];
    return *this;
}

// Example: state 1 at day 0, state 3 at day 1 and lastPass at day 1.5 give 1 day of success and
// 0.5 of failure. An empty history adds nothing.
StateDurations DurationsOf(const QList<StateChange> &history, const QDateTime &lastPass)
{
    StateDurations d;
    int previousState = -1;
    QDateTime previousAt;
    for (const StateChange &change : history) {
        AddStretch(d, previousState, previousAt, change.at);
        previousState = change.state;
        previousAt = change.at;
    }
    AddStretch(d, previousState, previousAt, lastPass);
    return d;
}

MonitorHistory ReadMonitorHistory(Database &db, qint64 monitorUid)
{
    MonitorHistory h;
    const QList<Record> rows = db.query(
        QStringLiteral("SELECT Stats.EntryDate AS EntryDate, Stats.State AS State, Monitors.Server AS Server, "
                       "Monitors.FriendlyName AS FriendlyName FROM Stats LEFT JOIN Monitors ON Stats.ServerUID = Monitors.UID "
                       "WHERE Stats.ServerUID=? ORDER BY Stats.EntryDate, Stats.UID"),
        {double(monitorUid)}, &h.ok);
    for (const Record &r : rows) {
        h.changes << StateChange{r.dateTime(QStringLiteral("EntryDate")), r.integer(QStringLiteral("State"))};
        // The name and server are overwritten on each row, so the last row's values stand; they
        // stay empty when there are no rows.
        h.friendlyName = r.text(QStringLiteral("FriendlyName"));
        h.server = r.text(QStringLiteral("Server"));
    }
    return h;
}

QString GetFloat(double total, double part)
{
    // This is a fixed literal, not formatted through the system locale.
    if (total == 0 || part == 0)
        return QStringLiteral("0,00%");
    // The sign is dropped. Example: total 4 and part 1 give 25, shown with two decimals in the
    // system locale's notation.
    const double percent = std::fabs(part * 100 / total);
    if (!std::isfinite(percent))
        return QStringLiteral("N/A");
    return QLocale::system().toString(percent, 'f', 2) + QLatin1Char('%');
}

QString DaysText(double days)
{
    // Negative input is clamped to zero and the value is rounded to whole seconds. Example: 1.5
    // days is 129600 s, which prints as "1 Days / 12:00:00".
    const qint64 seconds = std::llround(std::max(0.0, days) * 86400);
    const qint64 rest = seconds % 86400;
    return QString::number(seconds / 86400) + QStringLiteral(" Days / ")
        + QStringLiteral("%1:%2:%3")
              .arg(rest / 3600, 2, 10, QLatin1Char('0'))
              .arg(rest / 60 % 60, 2, 10, QLatin1Char('0'))
              .arg(rest % 60, 2, 10, QLatin1Char('0'));
}

} // namespace kv
