#include "MonitorShare.h"

#include "ProgramNotices.h"
#include "RemoteSession.h"
#include "Trace.h"

namespace kv {

void ConnectMonitorShare(CheckContext &ctx)
{
    ShowStatus(QStringLiteral("Verifying"), QStringLiteral(" IPC$ User Account"), ctx.rowNumber, ctx.rowCount);
    const QString server = ctx.row.text(QStringLiteral("Server"));
    IpcResult r;
    if (ctx.probe) {
        const ProbeFindings found = ctx.probe->await({}, ctx.whileWaiting);
        r.ok = found.shareOk;
        r.detail = found.shareFailure;
        r.failure = found.shareFailureKind;
    } else {
        r = ConnectIpcShare(DecodeSecret(ctx.row.text(QStringLiteral("UserName"))),
                            DecodeSecret(ctx.row.text(QStringLiteral("UserPassword"))), server);
    }
    if (r.ok)
        return;
    // The reason never carries the password.
    TraceCycle(QStringLiteral("IPC$ connection to ") + server + QStringLiteral(" failed: ") + r.detail);
    ctx.data.RecordEvent(EventType::Failure, ctx.uid(),
                         QStringLiteral("SSH logon to %1 failed: %2")
                             .arg(server, LogonFailureText(r.failure == LogonFailure::None ? LogonFailure::Other : r.failure)));
}

void DisconnectMonitorShare(CheckContext &ctx)
{
    if (ctx.probe)
        return; // the work closed its sessions on its own thread
    DisconnectIpcShare(ctx.row.text(QStringLiteral("Server")));
    // A check may reach a host other than its Server (a file at "//host/path"):
    // no session outlives the check, so none can go stale between checks.
    DisconnectAllRemoteSessions();
}

ProbeRun::Work WithMonitorShare(const Record &row, const KorvaneData &data, ProbeRun::Work work)
{
    const QString server = row.text(QStringLiteral("Server"));
    const QString user = DecodeSecret(row.text(QStringLiteral("UserName")));
    const QString password = DecodeSecret(row.text(QStringLiteral("UserPassword")));
    return [server, user, password, work = std::move(work)](const std::function<void()> &exchangeBegins) {
        // The sessions of this work are its thread's alone, and all closed when it ends.
        ThreadOwnRemoteSessions own;
        const IpcResult share = ConnectIpcShare(user, password, server);
        ProbeFindings found = work(exchangeBegins);
        found.shareOk = share.ok;
        found.shareFailure = share.detail;
        found.shareFailureKind = share.failure;
        return found;
    };
}

} // namespace kv
