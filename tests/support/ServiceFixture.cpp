/*
 * Helpers for tests that drive the running service. SlotRecorder collects messages that arrive on
 * a named slot, ServiceProcess starts and ends the service binary, sendToService and
 * AskServiceStatus send requests to the slot KVCORE, and Seed writes and reads rows through the
 * data layer. Messages reach a SlotRecorder only while the event loop runs, so its waits and
 * pump() keep turning the loop. FloodFromLoopback sends UDP envelopes to a port for as long as its
 * callback says to go on.
 */
#include "ServiceFixture.h"
#include "EventLoop.h"
#include "KorvaneEnv.h"

#include <QThread>
#include <QTimer>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SlotRecorder::SlotRecorder(const QString &name)
{
    const QString err = m_slot.open(name);
    // An open failure only warns; the recorder then simply records nothing.
    if (!err.isEmpty())
        qWarning("slot %s: %s", qPrintable(name), qPrintable(err));
    // Every message is appended in arrival order; the second argument is ignored.
    QObject::connect(&m_slot, &kv::Mailslot::messageReceived, [this](const kv::SlotMessage &m, bool) { messages << m; });
}

bool SlotRecorder::waitFor(const std::function<bool(const kv::SlotMessage &)> &match, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    // seen makes each message tested once. Messages that arrive during processEvents are tested on
    // the next turn.
    int seen = 0;
    QTimer wake; // bounds each wait for events, so the deadline is looked at
    wake.start(20);
    while (t.elapsed() < timeoutMs) {
        for (; seen < messages.size(); ++seen)
            if (match(messages[seen]))
                return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    // A last pass after the deadline catches messages taken in during the final turn.
    for (; seen < messages.size(); ++seen)
        if (match(messages[seen]))
            return true;
    return false;
}

QList<kv::SlotMessage> SlotRecorder::having(int code, int value) const
{
    QList<kv::SlotMessage> out;
    for (const kv::SlotMessage &m : messages)
        if (m.Code == code && (value < 0 || m.Value == value))
            out << m;
    return out;
}

void pump(int ms)
{
    // The condition never holds, so the loop runs for the full ms.
    kvtest::PumpUntil([] { return false; }, ms);
}

ServiceProcess::~ServiceProcess()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        m_proc.waitForFinished(5000);
    }
}

bool ServiceProcess::start()
{
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    m_proc.start(QStringLiteral(KV_SERVICE_BINARY), {QStringLiteral("--foreground")});
    if (!m_proc.waitForStarted(5000))
        return false;
    // Ready when the slot KVCORE exists.
    QElapsedTimer t;
    t.start();
    // The service counts as ready once the socket file of its slot KVCORE exists.
    const QString socket = kv::SlotDirectory() + QStringLiteral("/kvcore");
    while (t.elapsed() < 10000) {
        if (QFile::exists(socket))
            return true;
        QThread::msleep(20);
    }
    return false;
}

void ServiceProcess::terminate()
{
    ::kill(pid_t(m_proc.processId()), SIGTERM);
}

bool ServiceProcess::waitForExit(int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        // Each turn waits at most 20 ms for the process. processEvents between turns lets QProcess
        // take in an end it reports through the event loop.
        if (kvtest::ProcessEnds(m_proc, 20))
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}

QString ServiceProcess::output()
{
    return QString::fromLocal8Bit(m_proc.readAll());
}

bool sendToService(int code, int value, const QString &text1, const QString &text2)
{
    kv::SlotMessage m;
    m.Code = code;
    m.Value = value;
    m.Text1 = text1;
    m.Text2 = text2;
    return kv::SendSlotMessage(QStringLiteral("."), QStringLiteral("KVCORE"), m);
}

QStringList AskServiceStatus(SlotRecorder &console, int timeoutMs, double *elapsedMs)
{
    auto isAnswerEnd = [](const kv::SlotMessage &m) { return m.Code == 513 && m.Value == 85; };
    // Clearing first keeps earlier messages from ending or filling this answer.
    console.messages.clear();
    QElapsedTimer took;
    took.start();
    // An empty list means the send failed or no end message came in time; elapsedMs is then left
    // unwritten.
    if (!sendToService(3, 84) || !console.waitFor(isAnswerEnd, timeoutMs))
        return {};
    if (elapsedMs)
        *elapsedMs = double(took.nsecsElapsed()) / 1e6;
    QStringList answer;
    for (const kv::SlotMessage &m : console.messages) {
        if (m.Code != 513)
            continue;
        // A matching waiting message restarts the list, so only the lines from it onward form the
        // answer. Each line reads Value:Param1:Text1:Text2, and the end message is included.
        if (m.Value == 595 && m.Text1 == QLatin1String("Communication")
            && m.Text2 == QLatin1String("Waiting for service to respond."))
            answer.clear(); // the answer begins here
        answer << QStringLiteral("%1:%2:%3:%4").arg(m.Value).arg(m.Param1).arg(m.Text1, m.Text2);
        if (isAnswerEnd(m))
            break;
    }
    return answer;
}

Seed::Seed()
{
    data.PrepareDatabase();
}

qint64 Seed::addMonitor(const QVariantMap &fields)
{
    kv::Record r;
    r.setBool("Monitor", true);
    // Defaults give a monitored row with zero intervals and counters; the given fields then
    // override them.
    r.set("MonitorInterval", 0);
    r.set("ErrorInterval", 0);
    r.set("MonitorCount", 0);
    r.set("Server", "127.0.0.1");
    r.set("ServiceType", 0);
    r.set("StatusIcon", 0);
    r.set("LastIcon", 0);
    r.set("ErrorCount", 0);
    r.set("ErrorCountLeft", 0);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        r.set(it.key(), it.value());
    data.EnsureConnected();
    return data.db().insert("Monitors", r);
}

void Seed::setSettings(const QVariantMap &fields)
{
    data.EnsureConnected();
    // Settings is emptied first, so it holds exactly the one row inserted below.
    data.db().exec("DELETE FROM Settings");
    kv::Record r;
    r.setBool("LOGDB", true);
    r.setBool("LOGMESS", true);
    r.set("SECONDWAIT", 3600);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        r.set(it.key(), it.value());
    data.db().insert("Settings", r);
}

kv::Record Seed::monitor(qint64 uid)
{
    data.EnsureConnected();
    const QList<kv::Record> rows = data.db().select("Monitors", "WHERE UID=?", {uid});
    // An unknown uid gives an empty Record.
    return rows.isEmpty() ? kv::Record() : rows.first();
}

QStringList Seed::events(qint64 serverUid)
{
    QStringList out;
    data.EnsureConnected();
    for (const kv::Record &r :
         data.db().query("SELECT ErrorType, Message FROM Eventlog WHERE ServerUID=? ORDER BY UID", {serverUid}))
        out << QString("%1 %2").arg(r.integer("ErrorType")).arg(r.text("Message"));
    return out;
}

QList<int> Seed::stats(qint64 serverUid)
{
    QList<int> out;
    data.EnsureConnected();
    for (const kv::Record &r : data.db().query("SELECT State FROM Stats WHERE ServerUID=? ORDER BY UID", {serverUid}))
        out << r.integer("State");
    return out;
}

quint64 FloodFromLoopback(int port, int request, const std::function<bool(quint64)> &goOn)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    kv::SlotMessage registration;
    registration.Code = 17;
    registration.Text2 = QStringLiteral("FLOOD\\Monitor1");
    kv::SlotMessage asked;
    asked.Code = 3;
    asked.Value = request;
    quint64 taken = 0;
    for (quint64 i = 0; goOn(i); ++i) {
        // Odd i sends the registration and even i the request. The sequence number is i cut to 16
        // bits, so i = 65537 sends 1.
        const QByteArray envelope = kv::WrapEnvelope(i % 2 ? registration : asked, uint16_t(i));
        // taken counts datagrams the kernel accepted, not datagrams the service received.
        if (::sendto(fd, envelope.constData(), size_t(envelope.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) > 0)
            ++taken;
    }
    ::close(fd);
    return taken;
}
