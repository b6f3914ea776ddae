/*
 * Keeps two structures that must agree. m_order holds the addresses as registered and gives the
 * send order. m_entries holds the same boards keyed by lower-cased address, each with how it came
 * and when it was last heard. Every removal goes through erase, which drops a board from both. add
 * first drops the boards that expired, then renews a known board, refuses a local one over its
 * cap, or erases the longest-silent UDP board before listing a new one.
 */
#include "BoardRegistry.h"

namespace kv {

BoardRegistry::Outcome BoardRegistry::add(const QString &address, Via via, qint64 now, QString *evicted)
{
    dropExpired(now);
    // Lower-casing makes "PC\slot" and "pc\SLOT" one board; a renewal keeps the spelling first
    // registered in m_order.
    const QString key = address.toLower();
    const auto known = m_entries.find(key);
    if (known != m_entries.end()) {
        known->seen = now;
        return Outcome::Renewed;
    }
    if (via == Via::Local && count(Via::Local) >= MaxLocalBoards)
        return Outcome::Refused;
    // At the cap of 64 UDP boards, the one with the smallest seen is erased, so the count is 64
    // again after the insert below.
    if (via == Via::Network && count(Via::Network) >= MaxNetworkBoards) {
        QString silentKey;
        qint64 silentSince = 0;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
            if (it->via == Via::Network && (silentKey.isEmpty() || it->seen < silentSince)) {
                silentKey = it.key();
                silentSince = it->seen;
            }
        // silentKey is lower case, so the spelling as registered is taken from m_order for the
        // caller.
        if (evicted) {
            for (const QString &listed : std::as_const(m_order))
                if (listed.toLower() == silentKey)
                    *evicted = listed;
        }
        erase(silentKey);
    }
    m_entries.insert(key, {via, now});
    m_order << address;
    return Outcome::Listed;
}

void BoardRegistry::remove(const QString &address)
{
    erase(address.toLower());
}

void BoardRegistry::dropExpired(qint64 now)
{
    QStringList expired;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        if (now - it->seen >= LifetimeMs)
            expired << it.key();
    for (const QString &key : std::as_const(expired))
        erase(key);
}

void BoardRegistry::clear()
{
    m_order.clear();
    m_entries.clear();
}

void BoardRegistry::sendToAll(const SlotMessage &m, qint64 now)
{
    dropExpired(now);
    for (const QString &address : addresses())
        Send(address, m);
}

void BoardRegistry::Send(const QString &address, const SlotMessage &m)
{
    // An address without a backslash has no slot part and is not sent to.
    const int cut = int(address.indexOf(QLatin1Char('\\')));
    if (cut >= 0)
        SendSlotMessage(address.left(cut), address.mid(cut + 1), m);
}

int BoardRegistry::count(Via via) const
{
    int n = 0;
    for (const Entry &e : m_entries)
        n += e.via == via ? 1 : 0;
    return n;
}

void BoardRegistry::erase(const QString &key)
{
    if (!m_entries.remove(key))
        return;
    // Walks backwards so that removeAt does not skip the element that moves into place, and
    // removes every spelling that lowers to key.
    for (qsizetype i = m_order.size() - 1; i >= 0; --i)
        if (m_order[i].toLower() == key)
            m_order.removeAt(i);
}

} // namespace kv
