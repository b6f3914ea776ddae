#pragma once
#include "KorvaneData.h"
#include "Mailslot.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <functional>
#include <memory>

// A slot of the test that keeps every message it receives.
class SlotRecorder {
public:
    explicit SlotRecorder(const QString &name);
    QList<kv::SlotMessage> messages;
    bool waitFor(const std::function<bool(const kv::SlotMessage &)> &match, int timeoutMs = 10000);
    QList<kv::SlotMessage> having(int code, int value = -1) const;
    bool isOpen() const { return m_slot.isOpen(); }
    QString name() const { return m_slot.name(); }

private:
    kv::Mailslot m_slot;
};

// Pumps the event loop for a while (slot messages arrive through it).
void pump(int ms);

// KVService as a process of its own, in the test's Korvane home.
class ServiceProcess {
public:
    ~ServiceProcess();
    bool start();
    void terminate(); // SIGTERM
    bool waitForExit(int timeoutMs);
    QString output();
    QProcess &process() { return m_proc; }

private:
    QProcess m_proc;
};

// Sends a request (code 3 with a letter) or any message to KVCORE.
bool sendToService(int code, int value, const QString &text1 = QString(), const QString &text2 = QString());

// Asks the service for its status (request 84) as kvctl does, and waits for the
// answer on the console's slot (its messages so far are cleared first). The answer's
// messages as "sub:param1:text1:text2", from its first line to the database (85);
// empty when no complete answer came in time. elapsedMs: from the request to the end
// of the answer, in milliseconds.
QStringList AskServiceStatus(SlotRecorder &console, int timeoutMs = 10000, double *elapsedMs = nullptr);
// Datagrams to a UDP port on loopback as fast as they go, alternately a board
// registration and service request `request` (never obeyed over the network),
// while goOn(index) holds. Returns how many the kernel took.
quint64 FloodFromLoopback(int port, int request, const std::function<bool(quint64)> &goOn);

// Builds the database of a home before the service starts.
class Seed {
public:
    Seed();
    kv::KorvaneData data;
    qint64 addMonitor(const QVariantMap &fields);
    void setSettings(const QVariantMap &fields);
    kv::Record monitor(qint64 uid);
    QStringList events(qint64 serverUid); // "type message", in order
    QList<int> stats(qint64 serverUid);
};
