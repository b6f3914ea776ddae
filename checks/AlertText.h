#pragma once
#include <QDateTime>
#include <QString>

namespace kv {

// Dates and times as the alerts show them (mail subjects and bodies, network
// messages): "yyyy-MM-dd HH:mm:ss" in local time, the empty text for no date.
QString AlertTimeText(const QDateTime &t);

} // namespace kv
