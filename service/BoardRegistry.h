#pragma once
#include "Mailslot.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace kv {

// The boards the service sends to, each as computer + "\" + slot. Boards that came
// over UDP and boards registered through the local socket are counted apart: the
// UDP ones can never crowd out a board of this computer. When the UDP boards are at
// their cap, the one silent longest makes room for a new one. Main thread.
class BoardRegistry {
public:
    enum class Via { Local, Network };
    enum class Outcome { Listed, Renewed, Refused };

    static constexpr int MaxNetworkBoards = 64;
    static constexpr int MaxLocalBoards = 64;
    // A board that has not registered again for this long is dropped (live boards
    // register on their watchdog).
    static constexpr qint64 LifetimeMs = 5 * 60 * 1000;

    // Lists a board or renews it; times are milliseconds on one monotonic clock.
    // evicted receives the UDP board dropped to make room, if any.
    Outcome add(const QString &address, Via via, qint64 now, QString *evicted = nullptr);
    void remove(const QString &address);
    void dropExpired(qint64 now);
    void clear();

    QStringList addresses() const { return m_order; }
    int count(Via via) const;

    // Sends the message to every board listed, in the order listed, after dropping
    // the boards that expired by now.
    void sendToAll(const SlotMessage &m, qint64 now);
    // Sends the message to one board address (computer + "\" + slot).
    static void Send(const QString &address, const SlotMessage &m);

private:
    struct Entry {
        Via via;
        qint64 seen;
    };
    void erase(const QString &key);

    QStringList m_order;             // addresses as registered, in the order listed
    QHash<QString, Entry> m_entries; // by address in lower case
};

} // namespace kv
