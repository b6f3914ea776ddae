#include "CheckSkeleton.h"
#include "Checks.h"
#include "MonitorShare.h"
#include "ServiceControl.h"

namespace kv {

namespace {

// How long a restart may take before it counts as failed. systemd reports no
// progress while a unit starts, so the wait has a fixed bound; the cycle is
// held up for at most this long.
constexpr int kServiceStartWaitMs = 30000;

} // namespace

ProbeRun::Work ServiceStateWork(const Record &row)
{
    const QString server = row.text(QStringLiteral("Server"));
    const QString name = row.text(QStringLiteral("Send"));
    const bool restartAllowed = row.boolean(QStringLiteral("ReStartService"));
    return [server, name, restartAllowed](const std::function<void()> &) {
        ProbeFindings f;
        f.serviceState = QueryServiceState(server, name);
        if (f.serviceState == ServiceStopped && restartAllowed)
            f.restart = StartServiceAndWait(server, name, kServiceStartWaitMs) ? ProbeFindings::Restart::Started
                                                                               : ProbeFindings::Restart::Failed;
        return f;
    };
}

int CheckService(CheckContext &ctx)
{
    MonitorShareScope share(ctx);
    Record &r = ctx.row;
    const double uid = ctx.uid();
    const QString server = r.text(QStringLiteral("Server"));
    const QString name = r.text(QStringLiteral("Send"));
    const bool restartAllowed = r.boolean(QStringLiteral("ReStartService"));
    BeginCheck(ctx, QStringLiteral(" Checking for service ") + name + QStringLiteral(" on: ") + server);

    // The state text goes into LastStatus before the budget is looked at.
    const ProbeFindings found = TakeProbeFindings(ctx, ServiceStateWork(r));
    int state = found.serviceState;
    QString stateText;
    switch (state) {
    case ServicePending: stateText = QStringLiteral("Service ") + name + QStringLiteral(" not found!"); break;
    case ServiceStopped:
        if (!restartAllowed) {
            stateText = QStringLiteral("Service ") + name + QStringLiteral(" stopped!");
        } else if (found.restart == ProbeFindings::Restart::Started) {
            stateText = QStringLiteral("Service ") + name + QStringLiteral(" restarted");
            if (r.boolean(QStringLiteral("NotifyRestart")))
                ctx.alerts.SendRestartMail(ctx, uid);
            ctx.data.RecordEvent(EventType::Warning, uid, stateText); // after the mail, which quotes the older events
            state = ServiceRunning;
        } else {
            stateText = QStringLiteral("Failed to start service: ") + name + QLatin1Char('!');
            ctx.data.RecordEvent(EventType::Failure, uid, stateText);
        }
        break;
    case ServicePaused: stateText = QStringLiteral("Service ") + name + QStringLiteral(" paused"); break;
    case ServiceRunning: stateText = QStringLiteral("Service ") + name + QStringLiteral(" running"); break;
    default:
        state = ServiceUnreachable;
        stateText = QStringLiteral("Server [") + server + QStringLiteral("] and/or service [") + name
            + QStringLiteral("] not found!");
        break;
    }
    r.set(QStringLiteral("LastStatus"), stateText);

    const int errorCount = r.integer(QStringLiteral("ErrorCount"));
    CheckOutcome o;
    o.good = state == ServiceRunning;
    o.recoveryText = QStringLiteral("Service ") + name + QStringLiteral(" went up");
    o.steadyText = stateText; // a healthy monitor keeps the state text
    // Every bad state is called "stopped" here, paused and not found included.
    o.retryText = QStringLiteral("Service ") + name + QStringLiteral(" is stopped, checks until failure: ");
    o.retryErrorText = stateText;
    if (restartAllowed)
        o.failureDetail = QStringLiteral("Failed to restart ") + name + QStringLiteral(" service with ")
            + QString::number(errorCount) + QStringLiteral(" attempts");
    else
        o.failureDetail = stateText;
    o.failureText = QStringLiteral("Service ") + name + QStringLiteral(" failed!");

    const int left = r.integer(QStringLiteral("ErrorCountLeft"));
    if (state == ServiceUnreachable && left >= 1) {
        // A server or service that cannot be reached raises the failure alerts
        // at once and leaves the budget at 0, so that the next bad outcome is
        // the regular failure.
        o.failureDetail = stateText;
        o.failureText = QStringLiteral("Server ") + server + QStringLiteral(" not found!");
        RaiseFailure(ctx, o);
        r.set(QStringLiteral("ErrorCountLeft"), 0);
        return CheckFailure;
    }
    return ApplyOutcome(ctx, o);
}

} // namespace kv
