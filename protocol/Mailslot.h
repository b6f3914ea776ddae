#pragma once
#include "SlotMessage.h"

#include <QObject>
#include <QString>
#include <memory>

namespace kv {

// Sends one message to the slot NAME on computer SERVER:
//  "." or the local computer name: the local socket <slot dir>/<name lower-cased>;
//  "*": UDP broadcast on every interface and the local socket;
//  any other name: UDP to the address that name resolves to.
// Only KVCORE (base port) and "Monitor" + n (base port + n) are reachable over UDP;
// other slots on other computers report false.
// True only when the whole 272-byte envelope was handed over. Thread-safe.
bool SendSlotMessage(const QString &server, const QString &slot, const SlotMessage &msg);

// A slot this program owns and reads. Datagrams are read on the thread that owns
// the object (the main thread), one at a time, and handed on by messageReceived.
class Mailslot : public QObject {
    Q_OBJECT
public:
    explicit Mailslot(QObject *parent = nullptr);
    ~Mailslot() override;

    // Creates the slot; returns an empty string on success, else "Bad mailslot name",
    // "Mailslot already exists" (a live owner holds it) or "Cannot open mailslot".
    // KVCORE and "Monitor" + n also listen on UDP (see SendSlotMessage).
    QString open(const QString &name);
    void close();
    bool isOpen() const;
    QString name() const;

signals:
    // fromNetwork is true for a datagram that came over UDP (not the local socket).
    void messageReceived(const kv::SlotMessage &msg, bool fromNetwork);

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
