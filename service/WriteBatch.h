#pragma once
#include "Alerts.h"
#include "Mailslot.h"
#include "Transaction.h"

#include <QElapsedTimer>

#include <optional>

namespace kv {

class KorvaneData;

// The walk's writes go into the database in batches, one transaction each: a
// batch holds the write lock for at most kBatchMs, so that a console write
// waits no longer than that. A batch is committed before anything leaves the
// process that tells of what it holds (board messages, alerts) and before the
// walk waits for a probe, so that the lock is never held over a wait. The
// walk's datagrams, held to leave several at a time, go at every commit too.
// Main thread.
class WriteBatch {
public:
    static constexpr qint64 kBatchMs = 50;

    WriteBatch(KorvaneData &data, HeldSlotSends &sends) : m_data(data), m_sends(sends) {}
    ~WriteBatch() { commit(); }

    // Opens a batch unless one is open; without one every statement commits itself.
    // Right after a commit the walk goes on without a batch for a moment, so
    // that a writer waiting for the lock (trying every millisecond) gets it.
    void open();

    void commit();

    bool isOpen() const { return m_transaction.has_value(); }

    // Commits a batch that has been open for its time.
    void commitWhenDue();

private:
    KorvaneData &m_data;
    HeldSlotSends &m_sends;
    static constexpr qint64 kGapNs = 2000000;
    std::optional<Transaction> m_transaction; // the batch, while one is open
    QElapsedTimer m_age;
    QElapsedTimer m_sinceCommit;
};

// The alert actions with the walk's batch committed first: the event rows an
// alert tells of are in the database before the alert leaves.
class AlertsAfterCommit : public AlertActions {
public:
    AlertsAfterCommit(AlertActions &alerts, WriteBatch &batch) : m_alerts(alerts), m_batch(batch) {}
    void PlayAlertSound(const QString &waveFile) override
    {
        const SlotSendsNow now = committed();
        m_alerts.PlayAlertSound(waveFile);
    }
    void NotifyNetSend(CheckContext &ctx, int kind) override
    {
        const SlotSendsNow now = committed();
        m_alerts.NotifyNetSend(ctx, kind);
    }
    void SendUpMail(CheckContext &ctx, double uid) override
    {
        const SlotSendsNow now = committed();
        m_alerts.SendUpMail(ctx, uid);
    }
    void SendDownMail(CheckContext &ctx, double uid) override
    {
        const SlotSendsNow now = committed();
        m_alerts.SendDownMail(ctx, uid);
    }
    void SendRestartMail(CheckContext &ctx, double uid) override
    {
        const SlotSendsNow now = committed();
        m_alerts.SendRestartMail(ctx, uid);
    }
    bool RunAlertCommand(const QString &path) override
    {
        const SlotSendsNow now = committed();
        return m_alerts.RunAlertCommand(path);
    }

private:
    // An alert may wait (on a mail server, a command): the batch goes first, and
    // what the alert says leaves as it is said.
    SlotSendsNow committed()
    {
        m_batch.commit();
        return SlotSendsNow();
    }

    AlertActions &m_alerts;
    WriteBatch &m_batch;
};

} // namespace kv
