/*
 * Turns the monitor rows read from the database and the in-memory cycle figures into a Prometheus
 * or OpenMetrics text exposition. MetricsAnswer gathers the input. RenderMetrics builds every
 * monitor's label block once and reuses it across the per-monitor families. The local Exposition
 * class writes each family's HELP and TYPE lines and then its samples, names counters as each
 * format wants, and closes OpenMetrics output with its end marker.
 */
#include "MetricsText.h"
#include "Database.h"
#include "KorvaneData.h"

#include <cmath>

namespace kv {

MetricsFormat MetricsFormatFor(const QByteArray &acceptHeader)
{
    // A plain substring match: an Accept header naming the OpenMetrics type anywhere, at any
    // quality, selects it. Anything else, an empty header included, gets the older format.
    return acceptHeader.contains("application/openmetrics-text") ? MetricsFormat::OpenMetrics : MetricsFormat::Prometheus;
}

QByteArray MetricsContentType(MetricsFormat format)
{
    return format == MetricsFormat::OpenMetrics
        ? QByteArrayLiteral("application/openmetrics-text; version=1.0.0; charset=utf-8")
        : QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8");
}

void AppendLabelValue(QByteArray &out, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    out.append('"');
    for (const char c : utf8) {
        // Works byte by byte on the UTF-8 text; the three escaped characters are ASCII, so
        // multibyte sequences pass through intact.
        switch (c) {
        case '\\': out.append("\\\\"); break;
        case '"': out.append("\\\""); break;
        case '\n': out.append("\\n"); break;
        default: out.append(c);
        }
    }
    out.append('"');
}

namespace {

// One metric family at a time: its header, then its samples.
class Exposition {
public:
    explicit Exposition(MetricsFormat format) : m_format(format) {}

    // name without "_total"; counters get the suffix on their samples, and in the
    // older format on the family too.
    void family(const char *name, const char *type, const char *help)
    {
        // Example: family("korvane_cycles", "counter", ...) names the header and the samples
        // korvane_cycles_total in the Prometheus format. In OpenMetrics the header says
        // korvane_cycles and only the samples carry _total.
        m_counter = qstrcmp(type, "counter") == 0;
        m_name = name;
        if (m_counter && m_format == MetricsFormat::Prometheus)
            m_name += "_total";
        m_out.append("# HELP ").append(m_name).append(' ').append(help).append('\n');
        m_out.append("# TYPE ").append(m_name).append(' ').append(type).append('\n');
        m_sample = m_counter && m_format == MetricsFormat::OpenMetrics ? m_name + "_total" : m_name;
    }
    // labels: the whole brace block, or empty.
    void sample(const QByteArray &labels, double value)
    {
        m_out.append(m_sample).append(labels).append(' ');
        appendNumber(value);
        m_out.append('\n');
    }
    void sample(const QByteArray &labels, qint64 value)
    {
        m_out.append(m_sample).append(labels).append(' ').append(QByteArray::number(value)).append('\n');
    }
    QByteArray finish()
    {
        // OpenMetrics requires the exposition to end with this line; the Prometheus text format
        // has no terminator.
        if (m_format == MetricsFormat::OpenMetrics)
            m_out.append("# EOF\n");
        return std::move(m_out);
    }
    void reserve(qsizetype n) { m_out.reserve(n); }

private:
    void appendNumber(double v)
    {
        // NaN and signed infinities are spelled as both formats expect; every other value gets 12
        // significant digits.
        if (std::isnan(v))
            m_out.append("NaN");
        else if (std::isinf(v))
            m_out.append(v > 0 ? "+Inf" : "-Inf");
        else
            m_out.append(QByteArray::number(v, 'g', 12));
    }

    MetricsFormat m_format;
    QByteArray m_out, m_name, m_sample;
    bool m_counter = false;
};

QByteArray monitorLabels(const ApiMonitor &m)
{
    QByteArray l;
    // Only an estimate to spare regrowth; appends grow the array past it when needed.
    l.reserve(96 + m.groupName.size() + m.name.size() + m.server.size());
    // The uid is a number, so unlike the other label values it needs no escaping.
    l.append("{uid=\"").append(QByteArray::number(m.uid)).append("\",group=");
    AppendLabelValue(l, m.groupName);
    l.append(",monitor=");
    AppendLabelValue(l, m.name);
    l.append(",type=");
    AppendLabelValue(l, MonitorTypeName(m.type));
    l.append(",server=");
    AppendLabelValue(l, m.server);
    l.append('}');
    return l;
}

} // namespace

QByteArray RenderMetrics(const MetricsInput &in, MetricsFormat format)
{
    Exposition x(format);
    const qsizetype n = in.monitors.size();
    // One label block per monitor, in input order, so index i matches in.monitors[i] in every loop
    // below.
    QVector<QByteArray> labels;
    labels.reserve(n);
    qsizetype labelBytes = 0;
    for (const ApiMonitor &m : in.monitors) {
        labels << monitorLabels(m);
        labelBytes += labels.back().size();
    }
    // A size estimate only: the label blocks repeat across the per-monitor families, each sample
    // adds room for its name and number, and 4096 covers headers and the cycle families.
    x.reserve(4096 + 7 * (labelBytes + n * 48));

    x.family("korvane_monitor_state", "gauge",
             "State of the monitor: 0 unchecked (or dependency failed), 1 ok, 2 warning, 3 failure.");
    for (qsizetype i = 0; i < n; ++i)
        x.sample(labels[i], qint64(in.monitors[i].state));
    x.family("korvane_monitor_enabled", "gauge", "1 when the monitor takes part in the cycle, else 0.");
    for (qsizetype i = 0; i < n; ++i)
        x.sample(labels[i], qint64(in.monitors[i].enabled ? 1 : 0));
    x.family("korvane_monitor_last_check_timestamp_seconds", "gauge",
             "Time of the monitor's last check, seconds since 1970 (UTC); absent when never checked.");
    // A never-checked monitor has an invalid time and gets no sample, so the family may end up
    // with only its header.
    for (qsizetype i = 0; i < n; ++i)
        if (in.monitors[i].lastCheck.isValid())
            x.sample(labels[i], in.monitors[i].lastCheck.toSecsSinceEpoch());
    x.family("korvane_monitor_check_duration_seconds", "gauge",
             "How long the monitor's last check since the service started took; absent before it.");
    for (qsizetype i = 0; i < n; ++i) {
        // Durations come from the in-memory figures keyed by uid; a monitor not checked since the
        // service started has no sample here.
        const auto it = in.checks.constFind(in.monitors[i].uid);
        if (it != in.checks.constEnd())
            x.sample(labels[i], it->seconds);
    }
    x.family("korvane_monitor_error_budget", "gauge", "Bad outcomes reported as warnings before a failure.");
    for (qsizetype i = 0; i < n; ++i)
        x.sample(labels[i], qint64(in.monitors[i].errorCount));
    x.family("korvane_monitor_error_budget_left", "gauge",
             "Error budget left: equal to the budget when healthy, -1 once failed.");
    for (qsizetype i = 0; i < n; ++i)
        x.sample(labels[i], qint64(in.monitors[i].errorCountLeft));

    // Before the first cycle these gauges are left out entirely rather than written as zero.
    if (in.cycle) {
        const CycleFigures::Cycle &c = *in.cycle;
        x.family("korvane_cycle_duration_seconds", "gauge", "How long the last monitor cycle took.");
        x.sample({}, c.seconds);
        x.family("korvane_cycle_end_timestamp_seconds", "gauge", "When the last monitor cycle ended, seconds since 1970 (UTC).");
        x.sample({}, c.finishedAt.toSecsSinceEpoch());
        x.family("korvane_cycle_ended_early", "gauge", "1 when an error ended the last cycle before its end.");
        x.sample({}, qint64(c.endedEarly ? 1 : 0));
        x.family("korvane_cycle_monitors_walked", "gauge", "Enabled monitors the last cycle walked.");
        x.sample({}, qint64(c.monitors));
        x.family("korvane_cycle_monitors_checked", "gauge", "Monitors the last cycle checked.");
        x.sample({}, qint64(c.checked));
        x.family("korvane_cycle_monitors", "gauge", "Monitors walked by the last cycle, by their state after it.");
        // One family, three samples told apart by the state label.
        x.sample(QByteArrayLiteral("{state=\"ok\"}"), qint64(c.ok));
        x.sample(QByteArrayLiteral("{state=\"warning\"}"), qint64(c.warning));
        x.sample(QByteArrayLiteral("{state=\"failure\"}"), qint64(c.failed));
    }
    // Counter names are given without _total; family() adds the suffix as the format requires.
    x.family("korvane_cycles", "counter", "Monitor cycles run since the service started.");
    x.sample({}, in.totals.cycles);
    x.family("korvane_cycles_ended_early", "counter", "Monitor cycles that an error ended early since the service started.");
    x.sample({}, in.totals.endedEarly);
    x.family("korvane_checks", "counter", "Checks run since the service started.");
    x.sample({}, in.totals.checks);
    return x.finish();
}

ApiAnswer MetricsAnswer(Database &db, const CycleFigures *figures, MetricsFormat format)
{
    MetricsInput in;
    // On a read failure the body carries the database's error text, and the cycle figures are
    // never read.
    if (!ReadApiMonitors(db, in.monitors))
        return {503, QByteArrayLiteral("text/plain; charset=utf-8"),
                "the database cannot be read: " + db.lastError().toUtf8() + '\n'};
    // Without figures the checks, cycle and totals keep their defaults: duration and cycle
    // families are absent and the counters read 0.
    if (figures) {
        in.checks = figures->checks();
        in.cycle = figures->lastCycle();
        in.totals = figures->totals();
    }
    return {200, MetricsContentType(format), RenderMetrics(in, format)};
}

} // namespace kv
