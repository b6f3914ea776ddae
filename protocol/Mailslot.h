#pragma once
#include "SlotCodes.h"
#include "SlotMessage.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>

#include <sys/types.h>

namespace kv {

// Sends one message to the slot NAME on computer SERVER:
//  "." or the local computer name: the local socket <slot dir>/<name lower-cased>;
//  "*": UDP broadcast on every interface and the local socket;
//  any other name: UDP to the address that name resolves to.
// Only KVCORE (base port) and "Monitor" + n (base port + n) are reachable over UDP;
// other slots on other computers report false.
// True only when the whole 272-byte envelope was handed over. A local reader that is
// alive but behind makes the send wait for room; one that stays full for seconds is
// skipped until it has room again, and a slot without an owner fails at once.
// Thread-safe.
bool SendSlotMessage(const QString &server, const QString &slot, const SlotMessage &msg);

// While one lives on a thread, that thread's messages to local slots wait in it and
// leave together, several to one system call, in the order they were sent: a busy
// sender then wakes its readers once for many messages. What waits leaves when a
// message goes to another slot or computer, when eight wait or the first has waited
// 20 ms (looked at when the next is sent), on flush() and at the end. Before anything
// that may wait, call flush() or open a SlotSendsNow, so that no message is held over
// a wait. A message held counts as handed over; a slot without an owner still fails
// at once.
class HeldSlotSends {
public:
    HeldSlotSends();
    ~HeldSlotSends();
    HeldSlotSends(const HeldSlotSends &) = delete;
    HeldSlotSends &operator=(const HeldSlotSends &) = delete;

    void flush();

private:
    friend bool SendSlotMessage(const QString &server, const QString &slot, const SlotMessage &msg);
    bool hold(const QString &slot, const QByteArray &envelope);

    static constexpr int MaxHeld = 8;
    static constexpr qint64 MaxHoldMs = 20;
    HeldSlotSends *m_outer;
    QString m_slot;
    QByteArray m_socketPath;
    QList<QByteArray> m_envelopes;
    QElapsedTimer m_since;
};

// Within its scope this thread's messages leave at once again, after what it held.
class SlotSendsNow {
public:
    SlotSendsNow();
    ~SlotSendsNow();
    SlotSendsNow(const SlotSendsNow &) = delete;
    SlotSendsNow &operator=(const SlotSendsNow &) = delete;

private:
    HeldSlotSends *m_held;
};

// True when a live program owns the local slot NAME (its socket accepts datagrams).
// Sends nothing.
bool SlotIsListening(const QString &slot);

// Who sent a message. Local datagrams carry the sending process's credentials as the
// kernel saw them; UDP ones the source address.
struct SlotSender {
    bool fromNetwork = false;
    quint32 address = 0; // IPv4, host order (UDP only)
    bool credentialsKnown = false;
    pid_t pid = 0; // local only
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
};

// Whether a sender may command this program: only from this computer, and there only
// root, this program's own user and the members of group korvane. Group membership is
// looked up once per user and a while. Thread-safe.
bool SenderMayCommand(const SlotSender &sender);

// Board registration over UDP: the service answers a registration (RegisterBoard, Text2
// the board's address) with BoardCookie, its cookie in Text1; the board is listed once
// it registers again with that cookie in Text1, from the same address. This sends that
// second registration to the address the cookie came from.
bool EchoBoardCookie(const SlotMessage &cookie, const SlotSender &from, const QString &boardAddress);

// A slot this program owns. A reader thread of its own drains the sockets into a
// queue as datagrams arrive, so senders never wait on this program's main thread;
// the thread that owns the object (the main thread) takes them from the queue in
// arrival order, one at a time, and hands them on by messageReceived.
class Mailslot : public QObject {
    Q_OBJECT
public:
    explicit Mailslot(QObject *parent = nullptr);
    ~Mailslot() override;

    // Creates the slot; returns an empty string on success, else "Bad mailslot name",
    // "Mailslot already exists" (a live owner holds it) or "Cannot open mailslot".
    // KVCORE and "Monitor" + n also listen on UDP (see SendSlotMessage); when the UDP
    // port cannot be had the slot still opens locally and networkError() says why.
    // udpAddress is the IPv4 address the UDP port is bound to; empty for every address.
    QString open(const QString &name, const QString &udpAddress = QString());
    void close();
    bool isOpen() const;
    QString name() const;
    QString networkError() const;

    // What the reader thread does with a message it has read.
    enum class Intake { Queue, Taken };
    using IntakeFilter = std::function<Intake(const SlotMessage &msg, const SlotSender &sender)>;
    // Runs on the reader thread for every message read, before it is queued: a message
    // it answers or drops itself (Taken) never reaches the owning thread, so that the
    // owner may answer what needs no waiting while its own thread is busy. Set it
    // before open().
    void setIntakeFilter(IntakeFilter filter);
    // For the intake filter, on the reader thread: waits at most timeoutMs until the
    // owning thread has handled every message queued before; true when it has. While
    // the owning thread has handled nothing since such a wait ran out, it does not wait.
    bool waitForEarlierMessages(int timeoutMs);
    // With a limit, datagrams from the network that find that many of theirs waiting
    // for the owning thread are dropped, never waited for: a flood then costs the
    // owning thread little and never holds up the reader. Without one (0, the
    // default) they wait for room as local ones do. Set it before open().
    void setNetworkQueueLimit(size_t maxWaiting);

signals:
    // fromNetwork is true for a datagram that came over UDP (not the local socket);
    // sender tells who sent it.
    void messageReceived(const kv::SlotMessage &msg, bool fromNetwork, const kv::SlotSender &sender);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// UDP port of a slot name, or 0 when it has none.
int SlotUdpPort(const QString &slot);

// The socket file of a slot on this computer: <slot dir>/<name lower-cased>; empty when
// the name is not a valid slot name (empty, a path, "." or "..", ending in ".lock", or
// too long for a socket address).
QString SlotSocketPath(const QString &slot);

} // namespace kv
