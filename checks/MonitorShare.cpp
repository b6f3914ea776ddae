#include "MonitorShare.h"

#include "RemoteSession.h"

namespace kv {

void ConnectMonitorShare(CheckContext &ctx)
{
    ctx.data.ShowStatus(QStringLiteral("Verifying"), QStringLiteral(" IPC$ User Account"), ctx.rowNumber, ctx.rowCount);
    const QString server = ctx.row.text(QStringLiteral("Server"));
    const IpcResult r = ConnectIpcShare(ctx.data.DecodeSecret(ctx.row.text(QStringLiteral("UserName"))),
                                        ctx.data.DecodeSecret(ctx.row.text(QStringLiteral("UserPassword"))), server);
    if (r.ok)
        return;
    // The reason never carries the password.
    ctx.data.TraceCycle(QStringLiteral("IPC$ connection to ") + server + QStringLiteral(" failed: ") + r.detail);
    ctx.data.RecordEvent(3, ctx.uid(), QStringLiteral("Connection to IPC$ failed"));
}

void DisconnectMonitorShare(CheckContext &ctx)
{
    DisconnectIpcShare(ctx.row.text(QStringLiteral("Server")));
    // A check may reach a host other than its Server (a file at "//host/path"):
    // no session outlives the check, so none can go stale between checks.
    DisconnectAllRemoteSessions();
}

} // namespace kv
