#pragma once
#include "ProbeRun.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kv {

class KorvaneData;

// A socket error while exchanging data with the peer (after the connect).
struct ProbeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Connects to server:port, optionally writes request ("~" = CR, "^" = LF) and
// reads the reply until the peer closes or stays silent for timeoutMs.
// -1 no connection, 0 the reply lacks expected, 1 connected and nothing to
// exchange or the reply contains expected (compared without regard to case).
// uid > 0 sends the progress line; uid <= 0 (the console's test) leaves the
// lower-cased reply in data.ResponseLines. Throws ProbeError on a socket error
// after connecting. The connect itself is bounded by connectTimeoutMs.
int ProbePort(KorvaneData &data, double uid, const QString &server, const QString &expected, const QString &request,
              int timeoutMs, int port, int rowNumber = 0, int rowCount = 0, int connectTimeoutMs = 10000);

// The probe of a connection monitor (its ProbeRun::Work). A bare connection
// (nothing to send, nothing expected) to an address written out may begin on
// the thread that starts the probe: on loopback and the local network it
// stands, or is refused, before connect() returns, and then no probe thread is
// needed for it. A connection still under way is finished by the probe's
// thread within the same bound.
class ConnectionProbe {
public:
    ConnectionProbe(const QString &server, const QString &expected, const QString &request, int port);
    ProbeFindings operator()(const std::function<void()> &exchangeBegins) const;
    // The findings when the probe ended at once, else nothing (the rest is left to operator()).
    std::optional<ProbeFindings> tryAtOnce() const;

private:
    struct Begun; // a connection begun by tryAtOnce
    QString m_server, m_expected, m_request;
    int m_port;
    std::shared_ptr<Begun> m_begun;
};

} // namespace kv
