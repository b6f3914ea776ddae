#pragma once
#include "ApiAnswers.h"
#include "ApiData.h"
#include "CycleFigures.h"

#include <QByteArray>
#include <QList>

namespace kv {

class Database;

// The two text expositions a scraper may ask for: the Prometheus text format
// 0.0.4 (the default) and OpenMetrics 1.0 (by its media type in Accept).
enum class MetricsFormat { Prometheus, OpenMetrics };
MetricsFormat MetricsFormatFor(const QByteArray &acceptHeader);
QByteArray MetricsContentType(MetricsFormat format);

// A label value as both formats require: backslash, double quote and line feed escaped.
void AppendLabelValue(QByteArray &out, const QString &value);

struct MetricsInput {
    QList<ApiMonitor> monitors;
    QHash<qint64, CycleFigures::Check> checks;
    std::optional<CycleFigures::Cycle> cycle;
    CycleFigures::Totals totals;
};
QByteArray RenderMetrics(const MetricsInput &input, MetricsFormat format);

// Reads the monitors and renders; 503 (as text) when the database cannot be read.
ApiAnswer MetricsAnswer(Database &db, const CycleFigures *figures, MetricsFormat format);

} // namespace kv
