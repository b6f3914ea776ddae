/*
 * Stands in for alert delivery: each AlertActions override writes one track-trace line that names
 * the alert it would have delivered, and sends nothing.
 */
#include "PendingAlerts.h"
#include "CheckContext.h"

namespace kv {

void PendingAlerts::PlayAlertSound(const QString &waveFile)
{
    m_data.TraceTrack(QStringLiteral("ALERT not delivered (sound): ") + waveFile);
}

void PendingAlerts::NotifyNetSend(CheckContext &ctx, int kind)
{
    m_data.TraceTrack(QStringLiteral("ALERT not delivered (network message kind %1) for UID#").arg(kind) + ctx.uidText());
}

void PendingAlerts::SendUpMail(CheckContext &, double uid)
{
    // The uid is truncated to a whole number for the trace text.
    m_data.TraceTrack(QStringLiteral("ALERT not delivered (recovery mail) for UID#") + QString::number(qint64(uid)));
}

void PendingAlerts::SendDownMail(CheckContext &, double uid)
{
    m_data.TraceTrack(QStringLiteral("ALERT not delivered (failure mail) for UID#") + QString::number(qint64(uid)));
}

bool PendingAlerts::RunAlertCommand(const QString &path)
{
    m_data.TraceTrack(QStringLiteral("ALERT not delivered (command): ") + path);
    // Reports success even though no command was run.
    return true;
}

} // namespace kv
