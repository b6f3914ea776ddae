#include "KorvaneEnv.h"
#include "Mailslot.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QPair>

#include <algorithm>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace kv {

namespace {

// How long a program trusts what it learned about a user's groups.
constexpr qint64 GroupLookupLifetimeMs = 60 * 1000;

// Whether the user (with its primary group from its passwd entry) belongs to the group.
bool UserInGroup(uid_t uid, gid_t group)
{
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    if (found->pw_gid == group)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(size_t(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(size_t(count));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

} // namespace

bool SenderMayCommand(const SlotSender &sender)
{
    if (sender.fromNetwork || !sender.credentialsKnown)
        return false;
    if (sender.uid == 0 || sender.uid == geteuid())
        return true;
    const long group = KorvaneGroupId();
    if (group < 0)
        return false;
    if (sender.gid == gid_t(group))
        return true;
    // Whether a user is a member, looked up once per user and a while.
    static QMutex lock;
    static QElapsedTimer clock;
    static QHash<uid_t, QPair<bool, qint64>> members;
    QMutexLocker locked(&lock);
    if (!clock.isValid())
        clock.start();
    const qint64 now = clock.elapsed();
    const auto known = members.constFind(sender.uid);
    if (known != members.cend() && now - known->second < GroupLookupLifetimeMs)
        return known->first;
    const bool member = UserInGroup(sender.uid, gid_t(group));
    members.insert(sender.uid, {member, now});
    return member;
}

} // namespace kv
