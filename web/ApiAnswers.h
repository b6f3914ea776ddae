#pragma once
#include "ApiData.h"
#include "CycleFigures.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

namespace kv {

class Database;
struct GroupListRow;

// One answer of the web API: HTTP status, media type and body.
struct ApiAnswer {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

inline constexpr const char *kJsonType = "application/json";

// Words of the stable API for the stored numbers.
QString StateName(int state);    // StatusIcon: "unchecked", "ok", "warning", "failure"
QString EventTypeName(int type); // ErrorType 0..8, "unknown" beyond

// Limits of /api/v1/events.
inline constexpr int kDefaultEventLimit = 100;
inline constexpr int kMaxEventLimit = 1000;
// Newest events of one monitor in its detail.
inline constexpr int kMonitorDetailEvents = 20;

// Reads since and limit; any other, repeated or malformed parameter is an error
// (false, with what is wrong in *error).
bool ParseEventQuery(const QUrlQuery &params, EventQuery &query, QString *error);

// The documents (see docs/api): rendering alone, for tests and benchmarks.
QByteArray StatusJson(const QList<GroupListRow> &groups, const QList<ApiMonitor> &monitors,
                      const QHash<qint64, CycleFigures::Check> &checks, const std::optional<CycleFigures::Cycle> &cycle,
                      const QDateTime &generated);
QByteArray EventsJson(const QList<ApiEvent> &events, qint64 nextSince);
QByteArray MonitorJson(const ApiMonitor &monitor, const std::optional<CycleFigures::Check> &check,
                       const QList<ApiEvent> &recentEvents);
QByteArray ErrorJson(int status, const QString &message);

// The answers, read from the database as they are asked for. A database that
// cannot be read gives 503; figures may be null (no cycle has told any).
ApiAnswer StatusAnswer(Database &db, const CycleFigures *figures);
ApiAnswer EventsAnswer(Database &db, const QUrlQuery &params);
ApiAnswer MonitorAnswer(Database &db, const QString &uidText, const CycleFigures *figures);
ApiAnswer ErrorAnswer(int status, const QString &message);

} // namespace kv
