/*
 * Builds one monitor row in a seeded database, runs a check routine on that row with an alert sink
 * that only records, and compares what the routine left behind. It also holds scoped helpers that
 * move the thread into another network namespace, drop CAP_NET_RAW or mount a sized tmpfs. A test
 * calls addMonitor, then load with the returned UID, then run; ExpectOutcome reads row, alerts and
 * the event rows of uid, so load must come first. Each scoped helper keeps in m_ok whether its
 * change took, and its destructor undoes only a change that took.
 */
#include "CheckRig.h"

#include <QFile>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kvtest {

CheckRig::CheckRig()
{
    // Settings are written before LoadSettings, so the data layer reads the rows just seeded
    // rather than whatever the database held.
    seed.setSettings({});
    seed.data.LoadSettings();
}

qint64 CheckRig::addMonitor(const QVariantMap &fields)
{
    QVariantMap all = {{"SoundSuccess", -1},     {"SoundWarn", -1},        {"SoundFail", -1},      {"WaveSuccess", "ok.wav"},
                       {"WaveWarn", "warn.wav"}, {"WaveFail", "fail.wav"}, {"NetSendSuccess", -1}, {"NetSendWarn", -1},
                       {"NetSendFail", -1},      {"NotifyUP", -1},         {"NotifyDOWN", -1},     {"Server", ""}};
    // Given fields override the defaults key by key. For example, {"ErrorCount", 3} with no
    // ErrorCountLeft ends with ErrorCountLeft 3.
    for (auto it = fields.begin(); it != fields.end(); ++it)
        all[it.key()] = it.value();
    if (!all.contains("ErrorCountLeft"))
        all["ErrorCountLeft"] = all.value("ErrorCount", 0);
    return seed.addMonitor(all);
}

kv::Record &CheckRig::load(qint64 monitorUid)
{
    uid = monitorUid;
    row = seed.monitor(monitorUid);
    return row;
}

int CheckRig::run(CheckRoutine check)
{
    kv::CheckContext ctx{seed.data, row, alerts, 1, 1};
    return check(ctx);
}

QStringList CheckRig::events()
{
    return seed.events(uid);
}

void ExpectOutcome(CheckRig &rig, int result, const Expected &e)
{
    EXPECT_EQ(result, e.result);
    EXPECT_EQ(rig.row.text("LastStatus"), e.status);
    EXPECT_EQ(rig.row.text("LastErrStatus"), e.errStatus);
    EXPECT_EQ(rig.events(), e.events);
    // UID in the expected alerts becomes the loaded monitor's number, so "downmail UID" turns into
    // "downmail 7" when uid is 7.
    QStringList alerts = e.alerts;
    for (QString &a : alerts)
        a.replace("UID", QString::number(rig.uid));
    EXPECT_EQ(rig.alerts.calls, alerts);
    EXPECT_EQ(rig.row.integer("ErrorCountLeft"), e.leftAfter);
    EXPECT_FALSE(rig.row.isNull("LastCheck"));
}

InNamespace::InNamespace(const NetNamespace &ns)
{
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(QByteArray("/run/netns/" + ns.name().toUtf8()).constData(), O_RDONLY | O_CLOEXEC);
    // setns runs only when both descriptors opened; a false m_ok leaves the thread where it was,
    // and the destructor then does not switch back.
    m_ok = m_home >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
}

InNamespace::~InNamespace()
{
    if (m_ok && setns(m_home, CLONE_NEWNET) != 0)
        ADD_FAILURE() << "cannot return to the test's own network namespace";
    if (m_home >= 0)
        ::close(m_home);
}

namespace {

bool setRawSocketCapability(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, caps) != 0)
        return false;
    // The capability index picks its 32-bit word and the bit inside it. Only the effective set
    // changes, so the permitted set still allows raising it again in the destructor.
    const unsigned bit = 1u << (CAP_NET_RAW % 32);
    if (on)
        caps[CAP_NET_RAW / 32].effective |= bit;
    else
        caps[CAP_NET_RAW / 32].effective &= ~bit;
    return syscall(SYS_capset, &header, caps) == 0;
}

} // namespace

WithoutRawSockets::WithoutRawSockets() : m_ok(setRawSocketCapability(false))
{
}

WithoutRawSockets::~WithoutRawSockets()
{
    if (m_ok && !setRawSocketCapability(true))
        ADD_FAILURE() << "cannot take CAP_NET_RAW back";
}

SizedVolume::SizedVolume(const QString &size)
{
    const QByteArray options = "size=" + size.toLatin1() + ",mode=0755";
    m_ok = m_dir.isValid()
        && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
}

SizedVolume::~SizedVolume()
{
    if (m_ok)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

} // namespace kvtest
