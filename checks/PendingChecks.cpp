// Check types whose probes are not built yet: they report so on the monitor
// row and return a failure without touching the budget or raising alerts.
#include "CheckSkeleton.h"
#include "Checks.h"

namespace kv {

static int CheckNotBuilt(CheckContext &ctx, int type)
{
    BeginCheck(ctx, QStringLiteral(" Checking ") + TADOData::MonitorTypeName(type) + QStringLiteral(": ")
                        + ctx.row.text(QStringLiteral("Server")));
    ctx.row.set(QStringLiteral("LastStatus"), QStringLiteral("Check type not available yet"));
    return CheckFailure;
}

int CheckService(CheckContext &ctx) { return CheckNotBuilt(ctx, 1); }
int CheckServiceCounter(CheckContext &ctx) { return CheckNotBuilt(ctx, 2); }
int CheckFileIntegrity(CheckContext &ctx) { return CheckNotBuilt(ctx, 3); }
int CheckEventLogItem(CheckContext &ctx) { return CheckNotBuilt(ctx, 4); }
int CheckEventLogError(CheckContext &ctx) { return CheckNotBuilt(ctx, 5); }
int CheckPing(CheckContext &ctx) { return CheckNotBuilt(ctx, 6); }
int CheckDiskFree(CheckContext &ctx) { return CheckNotBuilt(ctx, 7); }

} // namespace kv
