#pragma once
#include "CheckContext.h"
#include "ProbeRun.h"

namespace kv {

// The check routines, one per ServiceType; each works on ctx.row and returns a CheckResult.
int CheckConnection(CheckContext &ctx);     // 0
int CheckService(CheckContext &ctx);        // 1
int CheckServiceCounter(CheckContext &ctx); // 2
int CheckFileIntegrity(CheckContext &ctx);  // 3
int CheckEventLogItem(CheckContext &ctx);   // 4
int CheckEventLogError(CheckContext &ctx);  // 5
int CheckPing(CheckContext &ctx);           // 6
int CheckDiskFree(CheckContext &ctx);       // 7

// The network work of the connection and ping checks of a row, apart from what the checks record.
ProbeRun::Work ConnectionWork(const Record &row);
ProbeRun::Work PingWork(const Record &row);
// The read of a file's checksum, or of a volume's free bytes (here or over
// the thread's session to another host).
ProbeRun::Work FileChecksumWork(const Record &row);
ProbeRun::Work DiskFreeWork(const Record &row);
// The state of a service, and its start when it is stopped and the monitor
// may restart it.
ProbeRun::Work ServiceStateWork(const Record &row);
// Both counts of the service counter.
ProbeRun::Work ServiceCountWork(const Record &row);
// The read of the event log since the row's LastCheck: the matching items, or
// the errors (collected with their lines); traceLines filled when tracing.
// Empty when the row has no LastCheck yet (nothing is read on a first run).
ProbeRun::Work EventLogWork(const Record &row, bool errors, bool tracing);

} // namespace kv
