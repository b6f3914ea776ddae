#pragma once
#include "Record.h"
#include "RowPosts.h"

#include <functional>
#include <vector>

namespace kv {

class KorvaneData;
class WriteBatch;

// The walk's posts of monitor rows. On PostgreSQL, where every statement is a
// round trip to the server, the posts made while a write batch is open are held
// and written together (RowPosts) before the next other statement of the
// connection runs, the batch's commit included: every read sees them and every
// write comes after them, as if each had been written at once. On SQLite, and
// outside a batch, each row is posted at once.
//
// A post that fails is handled alike either way, in the walk's order: the edit
// error traced, the row back to what was read, event 7 recorded. Then
// "Posted: UID#" is traced and done is told of the row as it stands.
// Main thread, for one walk.
class MonitorPosts {
public:
    MonitorPosts(KorvaneData &data, const WriteBatch &batch, std::function<void(const Record &)> done);
    ~MonitorPosts();
    MonitorPosts(const MonitorPosts &) = delete;
    MonitorPosts &operator=(const MonitorPosts &) = delete;

    // Writes the walk's changes to a row read after othersMarkAtRead (see Database::post).
    void post(Record &&row, qint64 othersMarkAtRead);

    // Writes the rows held.
    void flush();

private:
    struct Held {
        Record row;
        double uid;
    };
    void finish(Record &row, double uid, bool posted, const QString &error);

    KorvaneData &m_data;
    const WriteBatch &m_batch;
    std::function<void(const Record &)> m_done;
    RowPosts m_rows;
    std::vector<Held> m_held;
    bool m_flushing = false;
};

} // namespace kv
