#pragma once
#include <QString>
#include <QStringList>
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

} // namespace kv
