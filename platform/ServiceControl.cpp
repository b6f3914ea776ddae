/*
 * Answers questions about systemd services, and starts or stops them: on this computer through
 * systemd's manager interface on the D-Bus system bus, and on other hosts by running systemctl
 * over the SSH session that RemoteSessionFor gives for the server. Each public function first
 * turns the given name into a unit name with SystemdUnitName, then lets IsLocalServer choose the
 * local or the remote path. Both paths map systemd's state strings through
 * ServiceStateFromSystemd, so callers see the same Service* values either way. Listing and
 * counting merge loaded units with installed unit files, so services that were never loaded still
 * appear. Local D-Bus calls run one at a time under a single mutex.
 */
#include "ServiceControl.h"

#include "RemoteSession.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QVariantMap>

#include <algorithm>
#include <map>

namespace kv {

namespace {

const QString kBusName = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManagerIface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnitIface = QStringLiteral("org.freedesktop.systemd1.Unit");
// Bounds each D-Bus call and each remote systemctl query or listing; a start or stop uses the
// caller's maxWaitMs instead.
constexpr int kCallTimeoutMs = 10000;
// Pause between state reads while waiting on a job; it is clipped to the time left before the
// deadline.
constexpr int kPollIntervalMs = 200;

// A template such as "foo@.service" has an empty instance; such names are left out of counts and
// lists.
bool IsTemplate(const QString &unit)
{
    return unit.contains(QLatin1String("@."));
}

bool IsServiceUnit(const QString &unit)
{
    return unit.endsWith(QLatin1String(".service")) && !IsTemplate(unit);
}

// ---- local: systemd over D-Bus -----------------------------------------

QDBusMessage Call(const QString &path, const QString &iface, const QString &method, const QVariantList &args)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kBusName, path, iface, method);
    msg.setArguments(args);
    // One call at a time: blocking calls on the shared connection from many
    // plain threads at once (checks ahead of the walk) once corrupted the heap
    // while the bus peer was not answering (Qt 6.4). A call is short; the waits
    // between the calls of a start or stop hold no lock.
    static QMutex oneCallAtATime;
    // The lock is held for the whole blocking call, so a bus peer that does not answer can hold up
    // other threads for up to kCallTimeoutMs each.
    QMutexLocker lock(&oneCallAtATime);
    return QDBusConnection::systemBus().call(msg, QDBus::Block, kCallTimeoutMs);
}

bool Ok(const QDBusMessage &reply)
{
    // Error and time-out replies are not ReplyMessage; the check on empty arguments protects the
    // arguments().first() calls that follow.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

// LoadUnit gives a path also for units that are not loaded yet; their
// LoadState then tells whether systemd knows them.
QString UnitPath(const QString &unit)
{
    const QDBusMessage reply = Call(kManagerPath, kManagerIface, QStringLiteral("LoadUnit"), {unit});
    if (!Ok(reply))
        return {};
    // LoadUnit answers with one object path (signature o).
    return reply.arguments().first().value<QDBusObjectPath>().path();
}

bool UnitProperties(const QString &path, QVariantMap *props)
{
    // GetAll with the Unit interface returns an a{sv} of that interface's properties, unpacked
    // into *props.
    const QDBusMessage reply =
        Call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"), {kUnitIface});
    if (!Ok(reply))
        return false;
    *props = qdbus_cast<QVariantMap>(reply.arguments().first());
    return true;
}

int StateFromProperties(const QVariantMap &p)
{
    // An empty FreezerState, as when the property is absent, counts as not frozen.
    return ServiceStateFromSystemd(p.value(QStringLiteral("LoadState")).toString(),
                                   p.value(QStringLiteral("ActiveState")).toString(),
                                   p.value(QStringLiteral("FreezerState")).toString());
}

// The Job property, (uo): id 0 when no job is queued for the unit.
quint32 PendingJobId(const QVariantMap &p)
{
    const QVariant v = p.value(QStringLiteral("Job"));
    // A Job value that is not a D-Bus struct is treated as no queued job; only the id of the (uo)
    // pair is kept.
    if (!v.canConvert<QDBusArgument>())
        return 0;
    const QDBusArgument arg = v.value<QDBusArgument>();
    quint32 id = 0;
    QDBusObjectPath path;
    arg.beginStructure();
    arg >> id >> path;
    arg.endStructure();
    return id;
}

struct UnitRow {
    QString name, description, loadState, activeState;
};

bool LocalListUnits(QList<UnitRow> *rows)
{
    const QDBusMessage reply = Call(kManagerPath, kManagerIface, QStringLiteral("ListUnits"), {});
    if (!Ok(reply))
        return false;
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        UnitRow r;
        QString sub, following, jobType;
        QDBusObjectPath unitPath, jobPath;
        quint32 jobId = 0;
        arg.beginStructure();
        // ListUnits yields a(ssssssouso); all ten fields must be read in order to move to the next
        // struct, even though only four are kept.
        arg >> r.name >> r.description >> r.loadState >> r.activeState >> sub >> following >> unitPath >> jobId >> jobType
            >> jobPath;
        arg.endStructure();
        rows->append(r);
    }
    arg.endArray();
    return true;
}

bool LocalListUnitFiles(QStringList *names)
{
    const QDBusMessage reply = Call(kManagerPath, kManagerIface, QStringLiteral("ListUnitFiles"), {});
    if (!Ok(reply))
        return false;
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString path, state;
        arg.beginStructure();
        arg >> path >> state;
        arg.endStructure();
        // ListUnitFiles yields a(ss) of full path and enablement state; only the file name is
        // kept, e.g. "/usr/lib/systemd/system/foo.service" becomes "foo.service".
        names->append(path.section(QLatin1Char('/'), -1));
    }
    arg.endArray();
    return true;
}

int LocalQueryState(const QString &unit)
{
    const QString path = UnitPath(unit);
    QVariantMap props;
    // An empty path means LoadUnit itself failed.
    if (path.isEmpty() || !UnitProperties(path, &props))
        return ServiceUnreachable;
    return StateFromProperties(props);
}

// Queues a start or stop job (StartUnit/StopUnit "replace") and waits until the
// unit reaches wanted, the job ends without it, or maxWaitMs pass.
bool LocalJobAndWait(const QString &unit, const QString &method, int wanted, int maxWaitMs)
{
    // Started before the job call, so the call and the UnitPath lookup also count against
    // maxWaitMs.
    QDeadlineTimer deadline(maxWaitMs);
    const QDBusMessage reply = Call(kManagerPath, kManagerIface, method, {unit, QStringLiteral("replace")});
    if (!Ok(reply))
        return false;
    const QString path = UnitPath(unit);
    if (path.isEmpty())
        return false;
    for (;;) {
        QVariantMap props;
        if (!UnitProperties(path, &props))
            return false;
        const int state = StateFromProperties(props);
        if (state == wanted)
            return true;
        // The job is over and the unit is not on its way anywhere.
        if (PendingJobId(props) == 0 && state != ServicePending)
            return false;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(std::min<qint64>(kPollIntervalMs, deadline.remainingTime()));
    }
}

// ---- remote: systemctl over SSH ------------------------------------------

RemoteSession *Session(const QString &server)
{
    // The error text from RemoteSessionFor is dropped here; a null session becomes
    // ServiceUnreachable or false at the callers.
    return RemoteSessionFor(server);
}

std::map<QString, QString> ParseShow(const QByteArray &out)
{
    std::map<QString, QString> values;
    // Each "Key=Value" line gives one entry: "ActiveState=active" becomes {ActiveState, active}.
    // Lines without '=' or starting with '=' are skipped; a repeated key keeps its last value.
    for (const QByteArray &line : out.split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1)).trimmed();
    }
    return values;
}

int RemoteQueryState(RemoteSession *s, const QString &unit)
{
    // "--" keeps a unit name that starts with '-' (SystemdUnitName allows it) from being read as
    // an option.
    const auto r = s->Run({QStringLiteral("systemctl"), QStringLiteral("show"), QStringLiteral("-p"),
                           QStringLiteral("LoadState,ActiveState,SubState,FreezerState"), QStringLiteral("--"), unit},
                          kCallTimeoutMs);
    if (!r.ok || r.exitStatus != 0)
        return ServiceUnreachable;
    auto v = ParseShow(r.out);
    // Output carrying neither state is taken as an unusable answer rather than a state.
    if (v[QStringLiteral("LoadState")].isEmpty() && v[QStringLiteral("ActiveState")].isEmpty())
        return ServiceUnreachable;
    return ServiceStateFromSystemd(v[QStringLiteral("LoadState")], v[QStringLiteral("ActiveState")],
                                   v[QStringLiteral("FreezerState")]);
}

bool RemoteListUnits(RemoteSession *s, QList<UnitRow> *rows)
{
    const auto r = s->Run({QStringLiteral("systemctl"), QStringLiteral("list-units"), QStringLiteral("--type=service"),
                           QStringLiteral("--all"), QStringLiteral("--plain"), QStringLiteral("--no-legend"),
                           QStringLiteral("--no-pager")},
                          kCallTimeoutMs);
    if (!r.ok || r.exitStatus != 0)
        return false;
    // With --plain and --no-legend each line is UNIT LOAD ACTIVE SUB DESCRIPTION: "foo.service
    // loaded active running Foo daemon" gives name foo.service, load loaded, active active and
    // description "Foo daemon"; SUB is dropped. Lines with fewer than four fields, such as the
    // empty last one, do not match.
    static const QRegularExpression row(QStringLiteral("^(\\S+)\\s+(\\S+)\\s+(\\S+)\\s+(\\S+)\\s*(.*)$"));
    for (const QByteArray &line : r.out.split('\n')) {
        const auto m = row.match(QString::fromUtf8(line).trimmed());
        if (m.hasMatch())
            rows->append({m.captured(1), m.captured(5).trimmed(), m.captured(2), m.captured(3)});
    }
    return true;
}

bool RemoteListUnitFiles(RemoteSession *s, QStringList *names)
{
    const auto r = s->Run({QStringLiteral("systemctl"), QStringLiteral("list-unit-files"), QStringLiteral("--type=service"),
                           QStringLiteral("--plain"), QStringLiteral("--no-legend"), QStringLiteral("--no-pager")},
                          kCallTimeoutMs);
    if (!r.ok || r.exitStatus != 0)
        return false;
    for (const QByteArray &line : r.out.split('\n')) {
        // Each line starts with the unit file name followed by its state, so the first
        // space-separated word is the name.
        const QString name = QString::fromUtf8(line).trimmed().section(QLatin1Char(' '), 0, 0);
        if (!name.isEmpty())
            names->append(name);
    }
    return true;
}

// Loaded units and unit files of server; false when either cannot be had.
bool ListAll(const QString &server, bool withFiles, QList<UnitRow> *units, QStringList *files, QString *error)
{
    if (IsLocalServer(server)) {
        if (!LocalListUnits(units) || (withFiles && !LocalListUnitFiles(files))) {
            // Every local failure collapses into this one message.
            if (error)
                *error = QStringLiteral("systemd cannot be asked over the system bus");
            return false;
        }
        return true;
    }
    // RemoteSessionFor fills *error when no session can be had.
    RemoteSession *s = RemoteSessionFor(server, error);
    if (!s)
        return false;
    if (!RemoteListUnits(s, units) || (withFiles && !RemoteListUnitFiles(s, files))) {
        if (error)
            *error = QStringLiteral("systemctl failed on %1").arg(server);
        return false;
    }
    return true;
}

} // namespace

QString SystemdUnitName(const QString &name)
{
    static const QStringList suffixes = {QStringLiteral(".service"), QStringLiteral(".socket"), QStringLiteral(".target"),
                                         QStringLiteral(".device"),  QStringLiteral(".mount"),  QStringLiteral(".automount"),
                                         QStringLiteral(".swap"),    QStringLiteral(".timer"),  QStringLiteral(".path"),
                                         QStringLiteral(".slice"),   QStringLiteral(".scope")};
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9:_.\\\\@-]+$"));
    const QString n = name.trimmed();
    // The character set keeps spaces, quotes and shell metacharacters out, and at most one '@' is
    // allowed.
    if (n.isEmpty() || !allowed.match(n).hasMatch() || n.count(QLatin1Char('@')) > 1)
        return {};
    bool typed = false;
    for (const QString &s : suffixes)
        typed = typed || (n.endsWith(s) && n.size() > s.size());
    const QString unit = typed ? n : n + QStringLiteral(".service");
    // An empty result marks the name as unusable; callers then report ServiceUnreachable or false.
    if (unit.size() > 255 || unit.startsWith(QLatin1Char('.')) || unit.startsWith(QLatin1Char('@')))
        return {};
    return unit;
}

int ServiceStateFromSystemd(const QString &loadState, const QString &activeState, const QString &freezerState)
{
    // The order of tests matters: unknown units come first, then the freezer, so a frozen unit
    // reads Paused whatever its ActiveState; any other ActiveState (activating, deactivating,
    // reloading ...) falls through to Pending.
    if (loadState == QLatin1String("not-found") || activeState.isEmpty())
        return ServiceUnreachable;
    if (freezerState == QLatin1String("frozen"))
        return ServicePaused;
    if (freezerState == QLatin1String("freezing") || freezerState == QLatin1String("thawing"))
        return ServicePending;
    if (activeState == QLatin1String("active"))
        return ServiceRunning;
    if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed"))
        return ServiceStopped;
    return ServicePending;
}

int QueryServiceState(const QString &server, const QString &name)
{
    const QString unit = SystemdUnitName(name);
    if (unit.isEmpty())
        return ServiceUnreachable;
    if (IsLocalServer(server))
        return LocalQueryState(unit);
    RemoteSession *s = Session(server);
    return s ? RemoteQueryState(s, unit) : ServiceUnreachable;
}

bool StartServiceAndWait(const QString &server, const QString &name, int maxWaitMs)
{
    const QString unit = SystemdUnitName(name);
    if (unit.isEmpty())
        return false;
    if (IsLocalServer(server))
        return LocalJobAndWait(unit, QStringLiteral("StartUnit"), ServiceRunning, maxWaitMs);
    RemoteSession *s = Session(server);
    if (!s)
        return false;
    // systemctl start itself waits for the start job; the time limit bounds it.
    QDeadlineTimer deadline(maxWaitMs);
    const auto r =
        s->Run({QStringLiteral("systemctl"), QStringLiteral("start"), QStringLiteral("--"), unit}, std::max(1, maxWaitMs));
    if (!r.ok || r.exitStatus != 0)
        return false;
    for (;;) {
        const int state = RemoteQueryState(s, unit);
        if (state == ServiceRunning)
            return true;
        // Stopped or unreachable ends the wait at once; only Pending keeps polling.
        if (state != ServicePending || deadline.hasExpired())
            return false;
        QThread::msleep(std::min<qint64>(kPollIntervalMs, deadline.remainingTime()));
    }
}

bool StopServiceAndWait(const QString &server, const QString &name, int maxWaitMs)
{
    const QString unit = SystemdUnitName(name);
    if (unit.isEmpty())
        return false;
    if (IsLocalServer(server))
        return LocalJobAndWait(unit, QStringLiteral("StopUnit"), ServiceStopped, maxWaitMs);
    RemoteSession *s = Session(server);
    if (!s)
        return false;
    // systemctl stop waits for the stop job; the time limit bounds it.
    const auto r =
        s->Run({QStringLiteral("systemctl"), QStringLiteral("stop"), QStringLiteral("--"), unit}, std::max(1, maxWaitMs));
    // There is no polling after stop: a unit still deactivating when queried reads Pending, and
    // the result is false.
    return r.ok && r.exitStatus == 0 && RemoteQueryState(s, unit) == ServiceStopped;
}

int CountServices(const QString &server, ServiceClass which)
{
    QList<UnitRow> units;
    QStringList files;
    // Unit files are fetched only for All; otherwise files stays empty and only active loaded
    // units count. With loaded a (active) and b (inactive) and files b and c, All gives 3
    // ({a,b,c}) and any other class gives 1 ({a}).
    const bool all = which == ServiceClass::All;
    // -1 tells a failed listing apart from zero services.
    if (!ListAll(server, all, &units, &files, nullptr))
        return -1;
    // The set counts a name that is both loaded and installed only once.
    QSet<QString> names;
    for (const UnitRow &u : units) {
        if (!IsServiceUnit(u.name) || u.loadState == QLatin1String("not-found"))
            continue;
        if (all || u.activeState == QLatin1String("active"))
            names.insert(u.name);
    }
    for (const QString &f : files) {
        if (IsServiceUnit(f))
            names.insert(f);
    }
    return int(names.size());
}

bool ListServices(const QString &server, QList<ServiceInfo> *services, QString *error)
{
    services->clear();
    QList<UnitRow> units;
    QStringList files;
    if (!ListAll(server, true, &units, &files, error))
        return false;
    std::map<QString, ServiceInfo> byName;
    for (const QString &f : files) {
        if (IsServiceUnit(f))
            byName[f] = ServiceInfo{f, f, ServiceStopped};
    }
    for (const UnitRow &u : units) {
        if (!IsServiceUnit(u.name) || u.loadState == QLatin1String("not-found"))
            continue;
        const QString display = u.description.isEmpty() ? u.name : u.description;
        // The listing carries no FreezerState, so a frozen unit shows its ActiveState-based state
        // here.
        byName[u.name] = ServiceInfo{u.name, display, ServiceStateFromSystemd(u.loadState, u.activeState, {})};
    }
    // std::map hands the services out sorted by unit name.
    for (auto &[name, info] : byName)
        services->append(info);
    return true;
}

} // namespace kv
