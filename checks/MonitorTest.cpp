/*
 * Runs one monitor check on demand from the values typed in the monitor dialog, and turns the
 * check primitive's answer into a kind, a message and, for some types, a viewable response. A
 * Connection test is handled first through ProbePort and opens no remote session. Every other type
 * first builds a RemoteTestSession and then reaches a switch, so the session's destructor runs
 * after the outcome is built, on every return. Field and Number read the record's text by name,
 * FixedTwo formats gigabytes, and Said packs a kind and a message.
 */
#include "MonitorTest.h"

#include "CheckSkeleton.h"
#include "DiskFree.h"
#include "EventLog.h"
#include "FileChecksum.h"
#include "KorvaneData.h"
#include "Ping.h"
#include "ProbePort.h"
#include "Record.h"
#include "RemoteSession.h"
#include "ServiceControl.h"

#include <QLocale>

namespace kv {

namespace {

// 1024^3 bytes, so the GB shown are binary gigabytes: 5368709120 free bytes give 5.00.
constexpr double kBytesPerGB = 1073741824.0;

QString Field(const Record &values, const char *name)
{
    return values.text(QLatin1String(name));
}
// The checks below treat a result of 0 as "not given": a zero port is refused, and a zero expected
// count is ignored.
int Number(const Record &values, const char *name)
{
    return ReadLeadingInteger(Field(values, name));
}

// Uses the system locale's decimal separator without grouping, so 1234.5 becomes "1234.50" rather
// than "1,234.50" in an English locale.
QString FixedTwo(double value)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', 2);
}

// The question and response stay empty, so only the branches that set them explicitly offer a view
// of the response.
MonitorTestOutcome Said(MonitorTestOutcome::Kind kind, const QString &text)
{
    MonitorTestOutcome o;
    o.kind = kind;
    o.text = text;
    return o;
}

} // namespace

// The server is kept so that the destructor disconnects the same share the constructor connected.
// The account is passed in plain text.
RemoteTestSession::RemoteTestSession(const Record &values, bool needed) : m_server(Field(values, "Server")), m_needed(needed)
{
    if (m_needed)
        ConnectIpcShare(Field(values, "UserName"), Field(values, "UserPassword"), m_server);
}

RemoteTestSession::~RemoteTestSession()
{
    // Mirrors the constructor: a session that never connected disconnects nothing.
    if (!m_needed)
        return;
    DisconnectIpcShare(m_server);
    DisconnectAllRemoteSessions();
}

bool TestUsesRemoteAccount(int type)
{
    // Only these two types skip the session; every other value, including an unknown type, opens
    // one.
    return MonitorType(type) != MonitorType::Connection && MonitorType(type) != MonitorType::Ping;
}

MonitorTestOutcome RunMonitorTest(KorvaneData &data, const Record &values, int connectionTimeoutMs)
{
    using K = MonitorTestOutcome;
    const int type = Number(values, "ServiceType");
    const QString server = Field(values, "Server");
    const QString send = Field(values, "Send");
    const QString recieve = Field(values, "Recieve");
    // Cleared first, so a response offered below comes from this run only.
    data.ResponseLines.clear();

    if (MonitorType(type) == MonitorType::Connection) {
        const int port = Number(values, "Port");
        // Refused before any connection is tried.
        if (port == 0)
            return Said(K::Error, QStringLiteral("Please supply a valid port number!"));
        int result;
        try {
            // uid 0 makes ProbePort leave the lower-cased reply in data.ResponseLines.
            // connectionTimeoutMs bounds both the connect and the silence while reading.
            result = ProbePort(data, 0, server, recieve, send, connectionTimeoutMs, port, 0, 0, connectionTimeoutMs);
        } catch (const ProbeError &) {
            // A socket error after connecting counts as a failure, the same as no connection. A
            // reply that lacks the expected text (result 0) also reads "Connection failed!".
            result = -1;
        }
        MonitorTestOutcome o = Said(result == 1 ? K::Confirmation : K::Error,
                                    result == 1 ? QStringLiteral("Connection is up") : QStringLiteral("Connection failed!"));
        // A response is offered only when something was sent or expected. The question repeats the
        // message followed by "\r".
        if (!send.isEmpty() || !recieve.isEmpty()) {
            o.question = o.text + QStringLiteral("\rShow server response?");
            o.response = data.ResponseLines;
        }
        return o;
    }

    // Declared before the switch, so the session is still open while the primitive runs and closes
    // on whichever return ends the test.
    RemoteTestSession session(values, TestUsesRemoteAccount(type));
    switch (MonitorType(type)) {
    case MonitorType::Service:
        // Send holds the service name. Any state other than the three listed, such as a failed
        // lookup, is reported as not found.
        switch (QueryServiceState(server, send)) {
        case ServiceStopped: return Said(K::Warning, QStringLiteral("Service is stopped"));
        case ServicePaused: return Said(K::Warning, QStringLiteral("Service is paused"));
        case ServiceRunning: return Said(K::Confirmation, QStringLiteral("Service is running"));
        default: return Said(K::Error, QStringLiteral("Service or Server not found!"));
        }
    case MonitorType::ServiceCounter: {
        // For this type, Send and Recieve hold the expected total and running counts. Example:
        // expected 0 total, 40 running, with 120 found and 38 active gives "120 found\r38 active -
        // 40 expected!" as an Error.
        const int expectedTotal = Number(values, "Send");
        const int expectedRunning = Number(values, "Recieve");
        const int all = CountServices(server, ServiceClass::All);
        // The active count is queried only when the total succeeded.
        const int active = all < 0 ? -1 : CountServices(server, ServiceClass::Active);
        if (all < 0 || active < 0)
            return Said(K::Error, QStringLiteral("Service count failed!"));
        const bool wrong = (expectedRunning != 0 && active != expectedRunning) || (expectedTotal != 0 && all != expectedTotal);
        auto ignored = [](int expected) { return expected == 0 ? QStringLiteral(" - (Ignored)") : QString(); };
        if (wrong) {
            QString text = QStringLiteral("Service counters incorrect!\r\r") + QString::number(all) + QStringLiteral(" found");
            if (expectedTotal != 0)
                text += QStringLiteral(" - ") + QString::number(expectedTotal) + QStringLiteral(" expected!");
            text += QStringLiteral("\r") + QString::number(active) + QStringLiteral(" active");
            if (expectedRunning != 0)
                text += QStringLiteral(" - ") + QString::number(expectedRunning) + QStringLiteral(" expected!");
            return Said(K::Error, text);
        }
        return Said(K::Confirmation,
                    QStringLiteral("Service counters correct\r\r") + QString::number(all) + QStringLiteral(" found")
                        + ignored(expectedTotal) + QStringLiteral("\r") + QString::number(active) + QStringLiteral(" active")
                        + ignored(expectedRunning));
    }
    case MonitorType::FileIntegrity:
        // Send names the file, and Recieve holds the checksum it must equal.
        if (FileChecksum(send) == Number(values, "Recieve"))
            return Said(K::Confirmation, QStringLiteral("File CRC is intact."));
        return Said(K::Error, QStringLiteral("File has been changed!"));
    case MonitorType::EventLogItem: {
        // The Port field supplies the numeric argument, and the empty QDateTime sets no time
        // bound.
        const int found = CountEventLogItems(server, send, Number(values, "Port"), recieve, QDateTime());
        if (found < 0)
            return Said(K::Error, QStringLiteral("Unable to read eventlog!"));
        if (found == 0)
            return Said(K::Confirmation, QStringLiteral("No matches found in eventlog!"));
        return Said(K::Confirmation, QString::number(found) + QStringLiteral(" events found in eventlog!"));
    }
    case MonitorType::EventLogError: {
        QStringList lines;
        // Here Recieve holds the index of what the check watches for.
        const int found =
            CollectEventLogErrors(Number(values, "Recieve"), NormalizeUncServer(server), send, lines, QDateTime());
        if (found < 0)
            return Said(K::Error, QStringLiteral("Unable to read eventlog!"));
        if (found == 0)
            return Said(K::Confirmation, QStringLiteral("No matches found in eventlog!"));
        MonitorTestOutcome o = Said(K::Confirmation, QString::number(found) + QStringLiteral(" events found in eventlog!"));
        o.question = o.text + QStringLiteral(" View Results?");
        o.response = lines;
        return o;
    }
    case MonitorType::Ping: {
        const PingResult result = PingHost(server, Number(values, "Recieve"), Number(values, "Send"));
        // The comparison ignores case. Any other text from PingHost is shown as the error itself.
        if (result.text.toUpper() == QLatin1String("NO ERROR"))
            return Said(K::Confirmation, QStringLiteral("Server responded to ping!"));
        return Said(K::Error, result.text);
    }
    case MonitorType::DiskFree: {
        const double freeBytes = GetDiskFreeBytes(NormalizeUncServer(server), send);
        if (freeBytes < 0)
            return Said(K::Error, QStringLiteral("Unable to check disk!"));
        const double gb = freeBytes / kBytesPerGB;
        // The threshold in whole GB is inclusive: with Recieve 10, a disk with exactly 10.00 GB
        // free gets the warning.
        if (gb <= Number(values, "Recieve"))
            return Said(K::Warning, QStringLiteral("Disk has only ") + FixedTwo(gb) + QStringLiteral("GB Free"));
        return Said(K::Information, QStringLiteral("Disk has ") + FixedTwo(gb) + QStringLiteral("GB Free, and withing limits"));
    }
    // Reached only after the remote session was opened, because an unknown type counts as using
    // the account.
    default: return Said(K::Error, QStringLiteral("unknown monitor type %1").arg(type));
    }
}

} // namespace kv
