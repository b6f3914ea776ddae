/*
 * Posts the walk's monitor rows, either one at a time or, on PostgreSQL inside an open batch, held
 * and written together by m_rows. Both paths end in finish, in the walk's order.
 */
#include "MonitorPosts.h"
#include "CycleQueries.h"
#include "KorvaneData.h"
#include "MonitorCodes.h"
#include "Trace.h"
#include "WriteBatch.h"

namespace kv {

MonitorPosts::MonitorPosts(KorvaneData &data, const WriteBatch &batch, std::function<void(const Record &)> done)
    : m_data(data), m_batch(batch), m_done(std::move(done)), m_rows(data.db(), QStringLiteral("Monitors"))
{
    // The connection calls flush before each of its statements, so held rows reach the server
    // before any later read or write. The destructor clears this hook because it captures this.
    if (m_data.db().isPostgres())
        m_data.db().setBeforeStatement([this] { flush(); });
}

MonitorPosts::~MonitorPosts()
{
    flush();
    if (m_data.db().isPostgres())
        m_data.db().setBeforeStatement({});
}

void MonitorPosts::post(Record &&row, qint64 othersMarkAtRead)
{
    const double uid = row.real(QStringLiteral("UID"));
    if (!m_data.db().isPostgres() || !m_batch.isOpen()) {
        // Rows held earlier go first, so that posts keep the walk's order.
        flush();
        const bool posted = CycleQueries(m_data).postMonitor(row, othersMarkAtRead);
        finish(row, uid, posted, m_data.db().lastError());
        return;
    }
    m_held.push_back({std::move(row), uid});
    if (int(m_held.size()) >= RowPosts::kMaxRows)
        flush();
}

void MonitorPosts::flush()
{
    // m_rows.post runs statements, which fire the before-statement hook and call flush again. The
    // guard blocks that re-entry and is reset even if post throws.
    if (m_flushing || m_held.empty())
        return;
    struct Flushing {
        bool &flag;
        explicit Flushing(bool &f) : flag(f) { flag = true; }
        ~Flushing() { flag = false; }
    } flushing(m_flushing);
    std::vector<Held> held;
    held.swap(m_held);
    std::vector<Record *> rows;
    rows.reserve(held.size());
    for (Held &h : held)
        rows.push_back(&h.row);
    // outcomes is read by the same index as held, one outcome per row.
    const std::vector<RowPosts::Outcome> outcomes = m_rows.post(rows);
    for (size_t i = 0; i < held.size(); ++i)
        finish(held[i].row, held[i].uid, outcomes[i].posted, outcomes[i].error);
}

void MonitorPosts::finish(Record &row, double uid, bool posted, const QString &error)
{
    if (!posted) {
        EditError(error);
        // The row goes back to what was read, so done counts it as read.
        row.cancel();
        m_data.RecordEvent(EventType::DatabaseError, uid,
                           QStringLiteral("Failed to update record, another session has updated it!"));
    }
    TraceCycle(QStringLiteral("Posted: UID#") + QString::number(qint64(uid)));
    if (m_done)
        m_done(row);
}

} // namespace kv
