#pragma once
#include <QString>
#include <QStringList>

namespace kv {

class KorvaneData;
class Record;

// The remote session of one test under the account of values (UserName and
// UserPassword in plain text) on its Server: connected when made when needed,
// and every session the test opened closed when it goes, whichever way the
// test ends.
class RemoteTestSession {
public:
    RemoteTestSession(const Record &values, bool needed);
    ~RemoteTestSession();
    RemoteTestSession(const RemoteTestSession &) = delete;
    RemoteTestSession &operator=(const RemoteTestSession &) = delete;

private:
    QString m_server;
    bool m_needed;
};

// Connection and Ping speak plain TCP and ICMP: no remote account is involved.
bool TestUsesRemoteAccount(int type);

// What a monitor's check run once said, as the monitor dialog's "&Test" shows it.
struct MonitorTestOutcome {
    enum Kind { Confirmation, Information, Warning, Error };
    Kind kind = Error;
    QString text;         // the message, e.g. "Connection is up", "Server responded to ping!"
    QString question;     // when the response may be viewed: the question that offers it, else empty
    QStringList response; // the server's response (Connection) or the events found (EventLog[Error])
    bool success() const { return kind == Confirmation || kind == Information; }
};

// "&Test": runs the check of values' ServiceType once with the check primitives
// of the service, on values as typed (Monitors field names, the account in plain
// text; EventLog[Error]'s Recieve the index of what it watches for). Nothing is
// stored. data only lends its ResponseLines to the connection probe.
MonitorTestOutcome RunMonitorTest(KorvaneData &data, const Record &values, int connectionTimeoutMs = 5000);

} // namespace kv
