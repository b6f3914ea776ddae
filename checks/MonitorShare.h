#pragma once
#include "CheckContext.h"

namespace kv {

// The remote session of one check under the monitor's own account (decoded
// UserName and UserPassword). A failure is logged as a type 3 event and the
// check goes on with the service's own rights.
void ConnectMonitorShare(CheckContext &ctx);
// Drops the session to the monitor's Server, whoever opened it, and every
// other session the check opened with the service's own keys.
void DisconnectMonitorShare(CheckContext &ctx);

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
