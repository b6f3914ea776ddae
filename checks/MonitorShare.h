#pragma once
#include "CheckContext.h"
#include "ProbeRun.h"

namespace kv {

// The remote session of one check under the monitor's own account (decoded
// UserName and UserPassword). A failure is logged as a type 3 event and the
// check goes on with the service's own rights. When the check's work ran ahead
// of the walk, the session was opened and closed inside that work (on its own
// thread): the walk then says and records from its findings what it would
// have said and recorded when opening the session itself.
void ConnectMonitorShare(CheckContext &ctx);
// Drops the session to the monitor's Server, whoever opened it, and every
// other session the check opened with the service's own keys.
void DisconnectMonitorShare(CheckContext &ctx);

// The work of a check as it runs ahead of the walk: the monitor's session
// opened first, the work, then every session of the work's thread closed.
// The secrets are decoded now, on the caller's thread.
ProbeRun::Work WithMonitorShare(const Record &row, const KorvaneData &data, ProbeRun::Work work);

// Connects when made and disconnects when it goes, so that every way out of
// a check closes the session.
class MonitorShareScope {
public:
    explicit MonitorShareScope(CheckContext &ctx) : m_ctx(ctx) { ConnectMonitorShare(m_ctx); }
    ~MonitorShareScope() { DisconnectMonitorShare(m_ctx); }
    MonitorShareScope(const MonitorShareScope &) = delete;
    MonitorShareScope &operator=(const MonitorShareScope &) = delete;

private:
    CheckContext &m_ctx;
};

} // namespace kv
