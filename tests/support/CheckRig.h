#pragma once
// What the check tests share: a monitor row in a real database, the check
// routine run on it as the cycle runs it, the alerts it asked for and the
// event rows it wrote. Also the peers several suites need (the shared ones are
// in TestPeers.h).
#include "CheckContext.h"
#include "Printers.h"
#include "RecordingAlerts.h"
#include "ServiceFixture.h"
#include "TestHome.h"
#include "TestPeers.h"

#include <QStringList>
#include <QVariantMap>

namespace kvtest {

using CheckRoutine = int (*)(kv::CheckContext &);

class CheckRig {
public:
    CheckRig();
    // A monitor with every alert switched on (sounds ok/warn/fail.wav, network
    // messages, mails; no commands) and the given fields.
    qint64 addMonitor(const QVariantMap &fields);
    // Reads the monitor's row; run() then works on it as the cycle's row.
    kv::Record &load(qint64 uid);
    int run(CheckRoutine check);
    QStringList events(); // "type message" of the loaded monitor, oldest first
    QString storedSecret(const QString &plain) const { return kv::EncodeSecret(plain, seed.data.Now()); }
    kv::KorvaneData &data() { return seed.data; }

    TestHome home;
    Seed seed;
    RecordingAlerts alerts;
    kv::Record row;
    qint64 uid = 0;
};

// One row of expectations after a check.
struct Expected {
    int result;
    QString status;     // LastStatus
    QString errStatus;  // LastErrStatus ("" = not written)
    QStringList events; // "type message"
    QStringList alerts; // RecordingAlerts::calls, with UID standing for the monitor's UID
    int leftAfter;      // ErrorCountLeft
};
void ExpectOutcome(CheckRig &rig, int result, const Expected &e);

// The alerts CheckRig's monitors ask for on a warning, a failure and a
// recovery after a failure.
inline const QStringList kWarnAlerts = {"sound warn.wav", "netsend 2"};
inline const QStringList kFailAlerts = {"sound fail.wav", "netsend 3", "downmail UID"};
inline const QStringList kUpAlerts = {"sound ok.wav", "netsend 1", "upmail UID"};

// The current thread in another network namespace for as long as the object lives.
class InNamespace {
public:
    explicit InNamespace(const NetNamespace &ns);
    ~InNamespace();
    bool ok() const { return m_ok; }

private:
    int m_home = -1;
    bool m_ok = false;
};

// The current thread without CAP_NET_RAW in its effective set for as long as
// the object lives (capabilities are per thread).
class WithoutRawSockets {
public:
    WithoutRawSockets();
    ~WithoutRawSockets();
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

// A tmpfs of a given size on a temporary directory: its free space is exactly
// that size. Needs root.
class SizedVolume {
public:
    explicit SizedVolume(const QString &size);
    ~SizedVolume();
    bool ok() const { return m_ok; }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

} // namespace kvtest
