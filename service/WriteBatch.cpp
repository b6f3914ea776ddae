#include "WriteBatch.h"
#include "KorvaneData.h"

namespace kv {

void WriteBatch::open()
{
    if (m_transaction || (m_sinceCommit.isValid() && m_sinceCommit.nsecsElapsed() < kGapNs) || !m_data.EnsureConnected())
        return;
    // IMMEDIATE: the lock is taken at once, so the rows read in the batch
    // are the ones its writes compare with.
    m_transaction.emplace(m_data.db(), Transaction::Lock::Immediate);
    if (!m_transaction->begun())
        m_transaction.reset();
    m_age.start();
}

void WriteBatch::commit()
{
    m_sends.flush();
    if (!m_transaction)
        return;
    if (!m_transaction->commit())
        m_transaction->rollback();
    m_transaction.reset();
    m_sinceCommit.start();
}

void WriteBatch::commitWhenDue()
{
    if (m_transaction && m_age.elapsed() >= kBatchMs)
        commit();
}

} // namespace kv
