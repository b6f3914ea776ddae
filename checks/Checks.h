#pragma once
#include "CheckContext.h"
#include "ProbeRun.h"

namespace kv {

// The check routines, one per ServiceType; each works on ctx.row and returns a CheckResult.
int CheckConnection(CheckContext &ctx);      // 0
int CheckService(CheckContext &ctx);         // 1
int CheckServiceCounter(CheckContext &ctx);  // 2
int CheckFileIntegrity(CheckContext &ctx);   // 3
int CheckEventLogItem(CheckContext &ctx);    // 4
int CheckEventLogError(CheckContext &ctx);   // 5
int CheckPing(CheckContext &ctx);            // 6
int CheckDiskFree(CheckContext &ctx);        // 7


// The network work of the connection and ping checks of a row, apart from what the checks record.
ProbeRun::Work ConnectionWork(const Record &row);
ProbeRun::Work PingWork(const Record &row);
// The read of a file's checksum, or of a volume's free bytes; empty when
// onlyHere and the read needs a session (another host, the monitor's account).
ProbeRun::Work FileChecksumWork(const Record &row, bool onlyHere = false);
ProbeRun::Work DiskFreeWork(const Record &row, bool onlyHere = false);

} // namespace kv
